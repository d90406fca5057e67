/*
 * Tests the engine's file layer over PhysicsFS and SDL: whole-file writes and reads, splitting
 * text into lines, reading through an SDL_RWops stream, and telling archived files from loose
 * ones. Every test runs in VfsTest, which makes a fresh temporary folder both a search-path entry
 * and the write directory. That way a relative name given to the vfs functions and the same name
 * joined to dir_ for read_host_file or write_host_file reach the same bytes. A small read-only
 * archiver, registered at run time, serves a file whose length query fails, to show how each
 * reader copes when the size is unknown.
 */
#include "core/vfs.h"

#include <SDL_error.h>
#include <SDL_stdinc.h>
#include <gtest/gtest.h>
#include <physfs.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A temporary directory, first in the search path and the write directory,
// for the length of one test; whatever write directory was set before comes
// back afterwards.
class VfsTest : public ::testing::Test {
protected:
    // The old write directory is saved before the mount and PHYSFS_setWriteDir replace it, so
    // TearDown has something to put back.
    void SetUp() override {
        ASSERT_TRUE(physfs_started());
        saved_write_dir_.save();
        ASSERT_TRUE(mount_temp_folder("quovant-vfs", &dir_));
        ASSERT_NE(PHYSFS_setWriteDir(dir_.c_str()), 0);
    }

    // Undoes SetUp in reverse order: the saved write directory returns before the temporary folder
    // leaves the search path.
    void TearDown() override {
        saved_write_dir_.restore();
        unmount_temp_folder(dir_);
    }

    // Host path of the temporary folder; tests join file names to it to inspect on disk what the
    // vfs functions see by relative name.
    fs::path dir_;
    saved_write_dir saved_write_dir_;
};

// Built with an explicit length of 8 so the embedded NUL is kept; with a NUL, high bytes and CR
// LF, it shows that writes and reads neither translate line ends nor stop at a zero byte.
const std::string kBinary("a\0b\xff\r\n\x80z", 8);

TEST_F(VfsTest, WriteThenReadGivesExactBytesAndTerminator) {
    ASSERT_TRUE(vfs_write_file(false, "bin.dat", kBinary.data(), kBinary.size()));
    EXPECT_EQ(read_host_file(dir_ / "bin.dat"), kBinary);

    // Preset to 99 so the check below proves the read overwrote it.
    size_t length = 99;
    char *data = vfs_read_file("bin.dat", &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, kBinary.size());
    EXPECT_EQ(std::string(data, length), kBinary);
    // The buffer holds one byte past length, and that byte is a NUL, so callers can use text files
    // as C strings; the buffer is released with SDL_free.
    EXPECT_EQ(data[length], '\0');
    SDL_free(data);

    // The length is optional.
    data = vfs_read_file("bin.dat", nullptr);
    ASSERT_NE(data, nullptr);
    SDL_free(data);
}

// The second non-append write leaves "xy", not "xycdef", so the file is truncated; appending zero
// bytes succeeds and changes nothing.
TEST_F(VfsTest, WriteTruncatesAndAppendAppends) {
    ASSERT_TRUE(vfs_write_file(false, "t.txt", "abcdef", 6));
    ASSERT_TRUE(vfs_write_file(false, "t.txt", "xy", 2));
    EXPECT_EQ(read_host_file(dir_ / "t.txt"), "xy");
    ASSERT_TRUE(vfs_write_file(true, "t.txt", "123", 3));
    ASSERT_TRUE(vfs_write_file(true, "t.txt", "", 0));
    EXPECT_EQ(read_host_file(dir_ / "t.txt"), "xy123");
}

TEST_F(VfsTest, WriteCreatesParentDirectories) {
    // Appending to a file that does not exist yet creates it, along with the missing logs
    // directory.
    ASSERT_TRUE(vfs_write_file(true, "logs/x.txt", "one\r\n", 5));
    ASSERT_TRUE(vfs_write_file(true, "logs/x.txt", "two\r\n", 5));
    EXPECT_EQ(read_host_file(dir_ / "logs" / "x.txt"), "one\r\ntwo\r\n");

    ASSERT_TRUE(vfs_write_file(false, "deep/er/still/f.bin", "q", 1));
    EXPECT_EQ(read_host_file(dir_ / "deep" / "er" / "still" / "f.bin"), "q");
}

// Three refusals: a directory already sits at the name, the path climbs out of the write directory
// with "..", and a null buffer comes with a nonzero length.
TEST_F(VfsTest, WriteFailuresReportFalse) {
    fs::create_directory(dir_ / "taken");
    EXPECT_FALSE(vfs_write_file(false, "taken", "x", 1)); // a directory is in the way
    EXPECT_FALSE(vfs_write_file(false, "../escape.txt", "x", 1));
    EXPECT_FALSE(vfs_write_file(false, "nodata.txt", nullptr, 4));
    // The ".." write must not have left a file beside the temporary folder.
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.txt"));
}

TEST_F(VfsTest, EmptyAndMissingFiles) {
    // A null buffer is accepted when the length is 0 and gives an empty file.
    ASSERT_TRUE(vfs_write_file(false, "empty.txt", nullptr, 0));
    size_t length = 99;
    char *data = vfs_read_file("empty.txt", &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    // An empty file still reads as a non-null buffer that holds only the terminator.
    EXPECT_EQ(data[0], '\0');
    SDL_free(data);

    length = 99;
    // A missing file gives null and resets the length to 0, and so does a directory.
    EXPECT_EQ(vfs_read_file("missing.txt", &length), nullptr);
    EXPECT_EQ(length, 0u);

    length = 99;
    fs::create_directory(dir_ / "folder");
    EXPECT_EQ(vfs_read_file("folder", &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(VfsTest, SizeAndExistence) {
    // Written straight to disk, creating sub, so the vfs functions are checked against files they
    // did not write themselves.
    write_host_file(dir_ / "sub" / "five.txt", "12345");
    EXPECT_EQ(vfs_file_size("sub/five.txt"), 5);
    EXPECT_EQ(vfs_file_size("missing.txt"), -1);
    EXPECT_TRUE(vfs_exists("sub/five.txt"));
    // vfs_exists is true for a directory as well as for a file.
    EXPECT_TRUE(vfs_exists("sub"));
    EXPECT_FALSE(vfs_exists("sub/missing.txt"));
}

// One line-splitting case: a label for failure messages, the raw bytes written to disk, and the
// lines expected in order.
struct LinesCase {
    const char *label;
    std::string bytes;
    std::vector<std::string> lines;
};

class VfsLinesTest : public VfsTest, public ::testing::WithParamInterface<LinesCase> {};

// The result is a null-terminated array of count strings, released with lines_free. CR, LF and CR
// LF each end a line, and whatever follows the last end is a line even when empty: "one\ntwo\n"
// gives "one", "two", "". Only CR followed by LF pairs up, so LF then CR is two ends, and CR CR LF
// is a CR plus a CR LF.
TEST_P(VfsLinesTest, SplitsAtEveryLineEnd) {
    const LinesCase &c = GetParam();
    write_host_file(dir_ / "lines.txt", c.bytes);
    size_t count = 99;
    char **lines = vfs_read_lines("lines.txt", &count);
    ASSERT_NE(lines, nullptr) << c.label;
    ASSERT_EQ(count, c.lines.size()) << c.label;
    for (size_t i = 0; i < count; i++) EXPECT_EQ(lines[i], c.lines[i]) << c.label << " line " << i;
    EXPECT_EQ(lines[count], nullptr) << c.label;
    lines_free(lines);
}

INSTANTIATE_TEST_SUITE_P(
    VfsLinesCases, VfsLinesTest,
    ::testing::Values(LinesCase{"mixed endings", "a\r\nb\rc\n", {"a", "b", "c", ""}},
                      LinesCase{"lf", "one\ntwo\n", {"one", "two", ""}},
                      LinesCase{"crlf", "one\r\ntwo\r\n", {"one", "two", ""}},
                      LinesCase{"no final newline", "x\ny", {"x", "y"}},
                      LinesCase{"empty file", "", {""}},
                      LinesCase{"blank lines", "\r\n\r\n", {"", "", ""}},
                      LinesCase{"lf cr is two ends", "a\n\rb", {"a", "", "b"}},
                      LinesCase{"cr cr lf", "a\r\r\nb", {"a", "", "b"}}));

TEST_F(VfsTest, ReadLinesOfMissingFile) {
    size_t count = 99;
    EXPECT_EQ(vfs_read_lines("missing.txt", &count), nullptr);
    EXPECT_EQ(count, 0u);
    // lines_free is called with null here, and that call must do nothing harmful.
    lines_free(nullptr);
}

// Builds the text the stream functions are expected to leave in SDL's error: a fixed prefix plus
// PhysicsFS's message for code.
std::string physfs_error_text(PHYSFS_ErrorCode code) {
    return std::string("PhysicsFS error: ") + PHYSFS_getErrorByCode(code);
}

TEST_F(VfsTest, StreamReadSeekAndSize) {
    std::string bytes;
    // Byte i holds value i, so the first byte read shows the stream's position.
    for (int i = 0; i < 256; i++) bytes.push_back(static_cast<char>(i));
    write_host_file(dir_ / "stream.bin", bytes);

    SDL_RWops *stream = vfs_rwops_open_read("stream.bin");
    ASSERT_NE(stream, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_RWsize(stream), 256);

    unsigned char buffer[64];
    // Ten objects of 4 bytes: the call returns the object count, 10, and the position advances by
    // 40.
    EXPECT_EQ(SDL_RWread(stream, buffer, 4, 10), 10u);
    EXPECT_EQ(std::memcmp(buffer, bytes.data(), 40), 0);
    EXPECT_EQ(SDL_RWtell(stream), 40);

    EXPECT_EQ(SDL_RWseek(stream, 100, RW_SEEK_SET), 100);
    EXPECT_EQ(SDL_RWread(stream, buffer, 1, 3), 3u);
    EXPECT_EQ(buffer[0], 100);
    EXPECT_EQ(buffer[2], 102);
    // From 103 after the 3-byte read, -3 goes back to 100; from the end, 256 - 6 = 250.
    EXPECT_EQ(SDL_RWseek(stream, -3, RW_SEEK_CUR), 100);
    EXPECT_EQ(SDL_RWseek(stream, -6, RW_SEEK_END), 250);

    // A short read at the end of the file counts whole objects and is no error.
    SDL_ClearError();
    EXPECT_EQ(SDL_RWread(stream, buffer, 4, 4), 1u); // 6 bytes left
    EXPECT_EQ(buffer[0], 250);
    // Only one whole object is counted, yet all 6 remaining bytes were copied.
    EXPECT_EQ(buffer[5], 255);
    EXPECT_STREQ(SDL_GetError(), "");
    EXPECT_EQ(SDL_RWread(stream, buffer, 1, 8), 0u);
    // At end of file, and with an object size of 0, the count is 0.
    EXPECT_EQ(SDL_RWread(stream, buffer, 0, 8), 0u);

    EXPECT_EQ(SDL_RWclose(stream), 0);
}

TEST_F(VfsTest, StreamSeekErrors) {
    write_host_file(dir_ / "s.bin", "0123456789");
    SDL_RWops *stream = vfs_rwops_open_read("s.bin");
    ASSERT_NE(stream, nullptr);
    // Position 4 is set first, so each case can show that a failed seek keeps it.
    ASSERT_EQ(SDL_RWseek(stream, 4, RW_SEEK_SET), 4);

    struct {
        Sint64 offset;
        int whence;
        const char *error;
    } cases[] = {
        {-1, RW_SEEK_SET, "Attempt to seek past start of file."},
        {-5, RW_SEEK_CUR, "Attempt to seek past start of file."},
        {-11, RW_SEEK_END, "Attempt to seek past start of file."},
        {0, 7, "Invalid 'whence' parameter."},
        {INT64_MAX, RW_SEEK_END, nullptr}, // overflow: refused, text is PhysicsFS's
    };
    for (const auto &c : cases) {
        // Cleared before every seek so the error read afterwards belongs to that seek.
        SDL_ClearError();
        EXPECT_EQ(SDL_RWseek(stream, c.offset, c.whence), -1) << c.offset << " " << c.whence;
        if (c.error) EXPECT_STREQ(SDL_GetError(), c.error);
        else EXPECT_EQ(SDL_GetError(), physfs_error_text(PHYSFS_ERR_PAST_EOF));
        // A failed seek leaves the position alone.
        EXPECT_EQ(SDL_RWtell(stream), 4);
    }
    EXPECT_EQ(SDL_RWclose(stream), 0);
}

TEST_F(VfsTest, StreamIsReadOnly) {
    write_host_file(dir_ / "ro.bin", "abc");
    SDL_RWops *stream = vfs_rwops_open_read("ro.bin");
    ASSERT_NE(stream, nullptr);
    // Writing returns 0 objects, and the file on disk stays "abc".
    EXPECT_EQ(SDL_RWwrite(stream, "zz", 1, 2), 0u);
    EXPECT_EQ(SDL_GetError(), physfs_error_text(PHYSFS_ERR_OPEN_FOR_READING));
    EXPECT_EQ(SDL_RWclose(stream), 0);
    EXPECT_EQ(read_host_file(dir_ / "ro.bin"), "abc");
}

TEST_F(VfsTest, StreamOpenOfMissingFileSetsError) {
    SDL_ClearError();
    EXPECT_EQ(vfs_rwops_open_read("nothing/here.wav"), nullptr);
    EXPECT_EQ(SDL_GetError(), physfs_error_text(PHYSFS_ERR_NOT_FOUND));
}

// An archive type whose one file, "stream.bin", does not know its own size,
// as files of some archives and streamed sources do not.
namespace unknown_size {

// Five bytes of content; sizeof minus 1 drops the terminator.
const char kContent[] = "hello";

// Read position of one PHYSFS_Io, allocated in io_new and freed in io_destroy.
struct Cursor {
    PHYSFS_uint64 position;
};

// Copies at most what lies between the position and the end. At position 3 with len 16, left is 2
// and "lo" is copied; at or past the end, left is 0 and the call returns 0.
PHYSFS_sint64 io_read(PHYSFS_Io *io, void *buf, PHYSFS_uint64 len) {
    auto *cursor = static_cast<Cursor *>(io->opaque);
    const PHYSFS_uint64 size = sizeof kContent - 1;
    const PHYSFS_uint64 left = cursor->position < size ? size - cursor->position : 0;
    const PHYSFS_uint64 n = len < left ? len : left;
    std::memcpy(buf, kContent + cursor->position, static_cast<size_t>(n));
    cursor->position += n;
    return static_cast<PHYSFS_sint64>(n);
}
PHYSFS_sint64 io_write(PHYSFS_Io *, const void *, PHYSFS_uint64) { return -1; }
// Accepts any offset; io_read's clamp makes positions past the end read as empty.
int io_seek(PHYSFS_Io *io, PHYSFS_uint64 offset) {
    static_cast<Cursor *>(io->opaque)->position = offset;
    return 1;
}
PHYSFS_sint64 io_tell(PHYSFS_Io *io) {
    return static_cast<PHYSFS_sint64>(static_cast<Cursor *>(io->opaque)->position);
}
// Fails on every call; this is what leaves the size of stream.bin unknown.
PHYSFS_sint64 io_length(PHYSFS_Io *) {
    PHYSFS_setErrorCode(PHYSFS_ERR_UNSUPPORTED);
    return -1;
}
// Declared early because io_duplicate needs it.
PHYSFS_Io *io_new();
// A duplicate starts again at position 0 rather than copying the position.
PHYSFS_Io *io_duplicate(PHYSFS_Io *) { return io_new(); }
int io_flush(PHYSFS_Io *) { return 1; }
void io_destroy(PHYSFS_Io *io) {
    delete static_cast<Cursor *>(io->opaque);
    delete io;
}
// Fields in PHYSFS_Io order: version 0, the cursor as opaque, then the callbacks.
PHYSFS_Io *io_new() {
    return new PHYSFS_Io{0,          new Cursor{0}, io_read,      io_write, io_seek,
                         io_tell,    io_length,     io_duplicate, io_flush, io_destroy};
}

// Claims only names ending ".qvunk" (six characters); the length check keeps the comparison inside
// name. The Io itself serves as the archive handle that archive_close destroys.
void *archive_open(PHYSFS_Io *io, const char *name, int, int *claimed) {
    const size_t n = std::strlen(name);
    if (n < 6 || std::strcmp(name + n - 6, ".qvunk") != 0) return nullptr;
    *claimed = 1;
    return io;
}
PHYSFS_EnumerateCallbackResult archive_enumerate(void *, const char *, PHYSFS_EnumerateCallback, const char *,
                                                 void *) {
    return PHYSFS_ENUM_OK;
}
// Only stream.bin opens, and each open gets its own Io.
PHYSFS_Io *archive_open_read(void *, const char *name) {
    if (std::strcmp(name, "stream.bin") != 0) {
        PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
        return nullptr;
    }
    return io_new();
}
PHYSFS_Io *archive_open_write(void *, const char *) {
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return nullptr;
}
int archive_refuse(void *, const char *) {
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return 0;
}
// An empty name is the archive root, a directory; stream.bin is a regular file with filesize -1,
// meaning unknown; anything else is not found.
int archive_stat(void *, const char *name, PHYSFS_Stat *stat) {
    *stat = PHYSFS_Stat{};
    stat->readonly = 1;
    if (name[0] == '\0') {
        stat->filetype = PHYSFS_FILETYPE_DIRECTORY;
        stat->filesize = 0;
        return 1;
    }
    if (std::strcmp(name, "stream.bin") == 0) {
        stat->filetype = PHYSFS_FILETYPE_REGULAR;
        stat->filesize = -1;
        return 1;
    }
    PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
    return 0;
}
void archive_close(void *opaque) {
    auto *io = static_cast<PHYSFS_Io *>(opaque);
    io->destroy(io);
}

// Info is extension, description, author, url and symlink support; then open, enumerate, open for
// read, write and append, remove, mkdir, stat and close, in PHYSFS_Archiver order.
const PHYSFS_Archiver kArchiver = {
    0,
    {"QVUNK", "Files of unknown size", "tests", "", 0},
    archive_open,
    archive_enumerate,
    archive_open_read,
    archive_open_write,
    archive_open_write,
    archive_refuse,
    archive_refuse,
    archive_stat,
    archive_close,
};

} // namespace unknown_size

// Whether a file lies inside an archive follows the search path as it
// changes: no archive mounted, a zip mounted (its files archived, the
// folder's not), the zip unmounted again.
TEST_F(VfsTest, ArchivedFollowsTheMountedArchives) {
    ASSERT_TRUE(vfs_write_file(false, "loose.txt", "x", 1));
    ASSERT_TRUE(vfs_write_file(false, "packed.txt", "y", 1));
    EXPECT_FALSE(vfs_file_archived("loose.txt"));
    const std::string zip = (dir_ / "packed.zip").string();
    // packed.txt is zipped under the name inner/packed.txt, a name that exists only inside the
    // zip.
    ASSERT_TRUE(harness_zip_files(zip, {{(dir_ / "packed.txt").string(), "inner/packed.txt"}}, false, false));
    ASSERT_NE(PHYSFS_mount(zip.c_str(), nullptr, 1), 0);
    EXPECT_TRUE(vfs_file_archived("inner/packed.txt"));
    EXPECT_FALSE(vfs_file_archived("loose.txt"));
    // vfs_file_archived and the archived field of vfs_file_stamp must agree.
    EXPECT_EQ(vfs_file_archived("inner/packed.txt"), vfs_file_stamp("inner/packed.txt").archived);
    ASSERT_NE(PHYSFS_unmount(zip.c_str()), 0);
    EXPECT_FALSE(vfs_file_archived("inner/packed.txt"));
}

TEST_F(VfsTest, FileOfUnknownSizeFailsCleanly) {
    // Registered once and kept: PhysicsFS 3.0 leaks a little on deregistering.
    static const bool registered = PHYSFS_registerArchiver(&unknown_size::kArchiver) != 0;
    ASSERT_TRUE(registered);
    const fs::path archive = dir_ / "x.qvunk";
    write_host_file(archive, "archive");
    // Mounted at /unknown, so its file is reached as unknown/stream.bin.
    ASSERT_NE(PHYSFS_mount(archive.c_str(), "/unknown", 0), 0) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());

    EXPECT_TRUE(vfs_exists("unknown/stream.bin"));
    // Existence comes from stat, which succeeds; the size is -1.
    EXPECT_EQ(vfs_file_size("unknown/stream.bin"), -1);

    size_t length = 99;
    // Whole-file reads need the size, so they fail and reset length and count to 0.
    EXPECT_EQ(vfs_read_file("unknown/stream.bin", &length), nullptr);
    EXPECT_EQ(length, 0u);
    size_t count = 99;
    EXPECT_EQ(vfs_read_lines("unknown/stream.bin", &count), nullptr);
    EXPECT_EQ(count, 0u);

    // The stream still reads it; only the end cannot be found.
    SDL_RWops *stream = vfs_rwops_open_read("unknown/stream.bin");
    ASSERT_NE(stream, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_RWsize(stream), -1);
    EXPECT_EQ(SDL_RWseek(stream, 0, RW_SEEK_END), -1);
    // The stream's error joins its own prefix to PhysicsFS's text for the failed length query.
    EXPECT_EQ(std::string(SDL_GetError()), std::string("Can't find end of file: ") +
                                               PHYSFS_getErrorByCode(PHYSFS_ERR_UNSUPPORTED));
    char buffer[16] = {};
    // A 16-byte read stops at the 5 content bytes; the zeroed buffer supplies the terminator for
    // the comparison.
    EXPECT_EQ(SDL_RWread(stream, buffer, 1, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(SDL_RWclose(stream), 0);

    EXPECT_NE(PHYSFS_unmount(archive.c_str()), 0);
}

} // namespace

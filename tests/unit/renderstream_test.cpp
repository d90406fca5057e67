// The render stream file written by hand-fed buffers: header, records
// exactly as submitted, the decision of the first job and the cvar lock.
#include "render/renderstream.h"

#include <gtest/gtest.h>
#include <physfs.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/janitor.h"
#include "core/threadstream.h"
#include "render_canvas.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Reads four bytes at `at` as an unsigned little-endian 32-bit value, so the bytes 04 00 00 00
// give 4. The caller must keep at+3 inside the string.
uint32_t le32(const std::string &s, size_t at)
{
    // The casts through uint8_t stop a byte above 0x7F from being sign-extended when char is
    // signed.
    return (uint32_t)(uint8_t)s[at] | (uint32_t)(uint8_t)s[at + 1] << 8 | (uint32_t)(uint8_t)s[at + 2] << 16 |
           (uint32_t)(uint8_t)s[at + 3] << 24;
}

// Each test gets a fresh temp folder as the PhysFS write folder, a threadstream pool and a janitor
// with no workers, and TearDown undoes each of these.
class RenderStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(physfs_started());
        // Saved before the write folder is replaced, so TearDown can put the earlier one back.
        saved_.save();
        ASSERT_TRUE(make_temp_folder("quovant-rs", &dir_));
        ASSERT_NE(PHYSFS_setWriteDir(dir_.c_str()), 0);
        ASSERT_TRUE(threadstream_pool_init());
        // No workers: the jobs wait until janitor_run_inline runs them here.
        ASSERT_TRUE(janitor_init_with_workers(0));
    }

    // The janitor and the stream are shut before the buffer pool they take buffers from. cvar_quit
    // lets a later start set the filename again, which the loop in UnopenableNamesGiveNoStream
    // relies on.
    void TearDown() override
    {
        janitor_quit();
        renderstream_close();
        threadstream_pool_quit();
        cvar_quit();
        saved_.restore();
        remove_temp_folder(dir_);
    }

    // The cvar must be set before the first job runs, because that job decides the file from it.
    void start(const char *filename)
    {
        ASSERT_TRUE(cvar_set("renderstream.filename", filename));
        ASSERT_TRUE(renderstream_init());
    }

    // Builds a frame record (stamp, kind, text) in a pooled buffer. Ownership passes to
    // renderstream_submit_buffer.
    static threadstream *frame(int32_t stamp, const char *text)
    {
        threadstream *buf = threadstream_get();
        threadstream_write_int(buf, stamp);
        threadstream_write_int(buf, RENDERSTREAM_KIND_FRAME);
        threadstream_write_string(buf, text);
        return buf;
    }

    // Copies the bytes, so the test can compare them after the buffer has been handed over.
    static std::string written(threadstream *buf)
    {
        return std::string((const char *)buf->data, (size_t)buf->length);
    }

    fs::path dir_;
    saved_write_dir saved_;
};

TEST_F(RenderStreamTest, RecordsHoldTheBuffersAsWrittenPaddingIncluded)
{
    start("streams/run.bin");
    threadstream *first = frame(0, "abc");  // a 3-byte text padded to 4
    threadstream *second = frame(17, "");
    // Snapshots are taken before submitting, while the test still holds the buffers.
    std::string first_bytes = written(first), second_bytes = written(second);
    ASSERT_EQ(renderstream_submit_buffer(first), 1);
    const float mixed[4] = {0.25f, -0.25f, 0.5f, -0.5f};  // two stereo frames
    // Tapped between the two submissions, so its record must land between the two frame records.
    renderstream_audio_tap(mixed, sizeof mixed);
    ASSERT_EQ(renderstream_submit_buffer(second), 1);
    // Runs the queued jobs on this thread. The first one opens streams/run.bin and locks the
    // filename cvar.
    janitor_run_inline();
    // Decided and locked by the first job: setting it now is refused.
    EXPECT_FALSE(cvar_set("renderstream.filename", "other.bin"));
    EXPECT_EQ(cvar_is_locked("renderstream.filename"), 1);
    // Closed before reading, so every record is in the file.
    renderstream_close();

    std::string file = read_host_file(dir_ / "streams" / "run.bin");
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(file.substr(0, 8), "QVRENDER");
    EXPECT_EQ(le32(file, 8), 4u);
    // Records start after the 8-byte magic and the 4-byte header value. Each record is a 32-bit
    // length followed by that many bytes, and the walk steps over them in order.
    size_t at = 12;
    std::string frame1 = file.substr(at + 4, le32(file, at));
    at += 4 + frame1.size();
    std::string audio = file.substr(at + 4, le32(file, at));
    at += 4 + audio.size();
    std::string frame2 = file.substr(at + 4, le32(file, at));
    at += 4 + frame2.size();
    EXPECT_EQ(at, file.size());  // the records tile the file
    EXPECT_EQ(frame1, first_bytes);
    EXPECT_EQ(frame1.size(), 16u);
    EXPECT_EQ(frame2, second_bytes);
    // The 16 sample bytes follow 8 bytes of record head, 24 in all, and the kind sits at offset 4.
    ASSERT_EQ(audio.size(), 8 + sizeof mixed);
    EXPECT_EQ(le32(audio, 4), (uint32_t)RENDERSTREAM_KIND_AUDIO);
    EXPECT_EQ(audio.substr(8), std::string((const char *)mixed, sizeof mixed));
    // The refused rename had no effect on where the stream went.
    EXPECT_FALSE(fs::exists(dir_ / "other.bin"));
}

TEST_F(RenderStreamTest, WithoutANameNothingIsWrittenOnceDecided)
{
    // An empty name still goes through the first job's decision and lock, but it opens nothing.
    start("");
    ASSERT_EQ(renderstream_submit_buffer(frame(0, "x")), 1);
    janitor_run_inline();
    EXPECT_EQ(cvar_is_locked("renderstream.filename"), 1);
    // Decided against: buffers go straight back and audio makes no block,
    // so nothing is left for a job.
    ASSERT_EQ(renderstream_submit_buffer(frame(1, "y")), 1);
    const float mixed[2] = {0.5f, 0.5f};
    renderstream_audio_tap(mixed, sizeof mixed);
    // Both gets must succeed. This fits the rejected buffers having gone back to the pool instead
    // of being held by the stream.
    threadstream *reused = threadstream_get();
    threadstream *again = threadstream_get();
    EXPECT_NE(reused, nullptr);
    EXPECT_NE(again, nullptr);
    threadstream_release(reused);
    threadstream_release(again);
    // Nothing is queued, so the folder stays empty, with not even the streams folder or a header.
    janitor_run_inline();
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(RenderStreamTest, UnopenableNamesGiveNoStream)
{
    // One name climbs above the write folder and one names an existing directory. The folder is
    // made on each pass so that "folder" is a directory when the job tries it.
    for (const char *name : {"../escape.bin", "folder"}) {
        fs::create_directories(dir_ / "folder");
        start(name);
        ASSERT_EQ(renderstream_submit_buffer(frame(0, "x")), 1);
        janitor_run_inline();
        // Later buffers are released at once instead of queued.
        ASSERT_EQ(renderstream_submit_buffer(frame(1, "y")), 1);
        janitor_run_inline();
        // The directory was not replaced by a file, and nothing was written into the parent
        // folder.
        EXPECT_TRUE(fs::is_directory(dir_ / "folder")) << name;
        EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.bin")) << name;
        // Closing the stream and dropping the cvars on each pass unlocks the filename for the next
        // start.
        renderstream_close();
        cvar_quit();
    }
}

// True only if some captured line equals the text exactly.
bool logged_line(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &line : lines)
        if (line == text) return true;
    return false;
}

TEST_F(RenderStreamTest, AbsoluteNameIsRefusedLikeAnyHostWrite)
{
    log_capture logs;
    const std::string name = (dir_ / "abs.bin").string();
    start(name.c_str());
    ASSERT_EQ(renderstream_submit_buffer(frame(0, "x")), 1);
    janitor_run_inline();
    std::vector<std::string> lines = logs.take();
    // On failure the last captured line is printed, to show what was logged instead.
    EXPECT_TRUE(logged_line(lines, "Refused to write '" + name + "': the name is an absolute path; names are "
                                   "relative to the folder written to, with \"/\" between folders."))
        << (lines.empty() ? "" : lines.back());
    // Neither the named file nor the same name below the write folder.
    EXPECT_FALSE(fs::exists(dir_ / "abs.bin"));
    // relative_path drops the root, so /tmp/x/abs.bin is checked as tmp/x/abs.bin below the write
    // folder.
    EXPECT_FALSE(fs::exists(dir_ / fs::path(name).relative_path()));
}

// A write the system cuts short (here by a file size limit) names its own
// reason, not that of deleting the broken file afterwards.
TEST_F(RenderStreamTest, FailedWriteGivesItsOwnReasonAndLeavesNoFile)
{
    log_capture logs;
    start("run.bin");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // A 64-byte limit, which a frame with 200 bytes of text passes, so the write falls short.
    small.rlim_cur = 64;
    // SIGXFSZ is ignored because its default action ends the process. With it ignored, the write
    // that passes the limit returns short instead.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_EQ(renderstream_submit_buffer(frame(0, std::string(200, 'x').c_str())), 1);
    janitor_run_inline();
    // Restored straight after the job, so later file work in the test and in TearDown is not
    // limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    std::vector<std::string> lines = logs.take();
    const std::string prefix = "Couldn't write render stream file 'run.bin': ";
    std::string reason = "<no warning>";
    for (const std::string &line : lines)
        if (line.rfind(prefix, 0) == 0) reason = line.substr(prefix.size());
    EXPECT_EQ(reason, "the write fell short (no space left, or a file size limit)");
    EXPECT_FALSE(fs::exists(dir_ / "run.bin"));
}

// No start here, so the stream is started with no filename set. The clock still gives a nonzero
// value, and it stays the same 5 ms later, so it is fixed once it has started.
TEST_F(RenderStreamTest, ClockStartsOnceForEveryCaller)
{
    ASSERT_TRUE(renderstream_init());
    uint32_t first = renderstream_clock();
    EXPECT_NE(first, 0u);
    SDL_Delay(5);
    EXPECT_EQ(renderstream_clock(), first);
}

}  // namespace

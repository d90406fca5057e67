#include "core/vfs.h"

#include <SDL_error.h>
#include <SDL_stdinc.h>
#include <physfs.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host_file.h"

namespace {

// Where the game's own elements are mounted again (see vfs_keep_game_sources).
const char VFS_GAME_SOURCES[] = ".quovant-game-sources";
bool vfs_game_sources_kept = false;
// The names those elements were mounted under there, as PhysicsFS reports
// the element a file was found in.
std::vector<std::string> vfs_game_source_elements;

bool vfs_is_ruby_source(const char *path) {
    const char *dot = SDL_strrchr(path, '.');
    return dot && (SDL_strcasecmp(dot, ".rb") == 0 || SDL_strcasecmp(dot, ".rbc") == 0);
}

// The same folder or archive under another spelling ("a/./b" for "a/b"):
// PhysicsFS mounts each name once, so the second mount needs its own.
std::string vfs_other_spelling(const char *element) {
    std::string name = element;
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return "./" + name;
    return name.substr(0, slash + 1) + "./" + name.substr(slash + 1);
}

const char *vfs_last_error_text() { return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()); }

PHYSFS_File *vfs_rwops_file(SDL_RWops *stream) {
    return static_cast<PHYSFS_File *>(stream->hidden.unknown.data1);
}

} // namespace

char *vfs_read_file(const char *path, size_t *length) {
    if (length) *length = 0;
    if (!path) return nullptr;
    std::string source;
    if (!vfs_source_path(path, &source)) return nullptr;
    path = source.c_str();

    PHYSFS_Stat stat;
    if (!PHYSFS_stat(path, &stat)) return nullptr;
    // A directory opens like a file on some platforms; it is never one here.
    if (stat.filetype == PHYSFS_FILETYPE_DIRECTORY) return nullptr;
    // -1 means "not a file or size unknown": there is nothing sane to allocate
    // or read, so such a file counts as unreadable.
    if (stat.filesize < 0) return nullptr;
    const uint64_t size = static_cast<uint64_t>(stat.filesize);
    if (size >= SIZE_MAX) return nullptr; // room for the terminator

    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) return nullptr;

    char *buffer = static_cast<char *>(SDL_malloc(static_cast<size_t>(size) + 1));
    if (!buffer) {
        PHYSFS_close(file);
        return nullptr;
    }
    const PHYSFS_sint64 got = size ? PHYSFS_readBytes(file, buffer, size) : 0;
    PHYSFS_close(file);
    if (got < 0 || static_cast<uint64_t>(got) != size) {
        SDL_free(buffer);
        return nullptr;
    }
    buffer[size] = '\0';
    if (length) *length = static_cast<size_t>(size);
    return buffer;
}

bool vfs_write_file(bool append, const char *path, const void *data, size_t length) {
    if (!path || (length > 0 && !data)) return false;

    const char *slash = SDL_strrchr(path, '/');
    if (slash && slash != path) {
        // A failure here shows up as a failed open below.
        PHYSFS_mkdir(std::string(path, static_cast<size_t>(slash - path)).c_str());
    }

    PHYSFS_File *file = append ? PHYSFS_openAppend(path) : PHYSFS_openWrite(path);
    if (!file) return false;

    bool ok = true;
    if (length > 0) {
        const PHYSFS_sint64 written = PHYSFS_writeBytes(file, data, length);
        ok = written >= 0 && static_cast<uint64_t>(written) == length;
    }
    // Buffered bytes reach the disk on close, so its failure is a failed write.
    if (!PHYSFS_close(file)) ok = false;
    return ok;
}

PHYSFS_File *vfs_open_write_kept(const char *path) {
    PHYSFS_File *file = PHYSFS_openWrite(path);
    const char *write_dir = PHYSFS_getWriteDir();
    if (file && write_dir) host_close_on_exec((std::string(write_dir) + "/" + path).c_str());
    return file;
}

char **vfs_read_lines(const char *path, size_t *count) {
    if (count) *count = 0;

    size_t length = 0;
    char *buffer = vfs_read_file(path, &length);
    if (!buffer) return nullptr;

    size_t ends = 0;
    for (size_t i = 0; i < length; i++) {
        if (buffer[i] == '\n') {
            ends++;
        } else if (buffer[i] == '\r') {
            ends++;
            if (i + 1 < length && buffer[i + 1] == '\n') i++;
        }
    }

    // Line starts, one more than the line ends, then the closing nullptr.
    const size_t lines = ends + 1;
    if (lines >= SIZE_MAX / sizeof(char *)) {
        SDL_free(buffer);
        return nullptr;
    }
    char **array = static_cast<char **>(SDL_malloc((lines + 1) * sizeof(char *)));
    if (!array) {
        SDL_free(buffer);
        return nullptr;
    }

    size_t n = 0;
    array[n++] = buffer;
    for (size_t i = 0; i < length; i++) {
        if (buffer[i] == '\n' || buffer[i] == '\r') {
            const bool crlf = buffer[i] == '\r' && i + 1 < length && buffer[i + 1] == '\n';
            buffer[i] = '\0';
            if (crlf) buffer[++i] = '\0';
            array[n++] = buffer + i + 1;
        }
    }
    array[n] = nullptr;
    if (count) *count = lines;
    return array;
}

void lines_free(char **lines) {
    if (!lines) return;
    SDL_free(lines[0]);
    SDL_free(lines);
}

bool vfs_stat(const char *path, PHYSFS_Stat *stat) {
    std::string source;
    return path && vfs_source_path(path, &source) && PHYSFS_stat(source.c_str(), stat) != 0;
}

int64_t vfs_file_size(const char *path) {
    PHYSFS_Stat stat;
    return vfs_stat(path, &stat) ? stat.filesize : -1;
}

// Whether an element of the search path is an archive (a host file, not a
// folder). What it found is kept while the search path stays as it was.
static bool vfs_archive_mounted() {
    static std::mutex lock;
    static std::vector<std::string> seen;
    static bool any = false;
    char **list = PHYSFS_getSearchPath();
    if (!list) return true;  // cannot tell
    std::lock_guard<std::mutex> hold(lock);
    size_t count = 0;
    bool same = true;
    for (char **element = list; *element; element++, count++)
        same = same && count < seen.size() && seen[count] == *element;
    if (!same || count != seen.size()) {
        seen.assign(list, list + count);
        any = false;
        struct stat host;
        for (const std::string &element : seen)
            any = any || stat(element.c_str(), &host) != 0 || !S_ISDIR(host.st_mode);
    }
    PHYSFS_freeList(list);
    return any;
}

bool vfs_file_archived(const char *path) {
    return vfs_archive_mounted() && vfs_file_stamp(path).archived;
}

bool vfs_stamp_same(const vfs_stamp &a, const vfs_stamp &b) {
    if (!a.exists || !b.exists)
        return a.exists == b.exists;
    return a.size == b.size && a.modified_ns == b.modified_ns && a.device == b.device && a.inode == b.inode;
}

vfs_stamp vfs_host_stamp(const char *host) {
    vfs_stamp stamp = {false, false, -1, 0, 0, 0};
    struct stat st;
    if (!host || stat(host, &st) != 0 || !S_ISREG(st.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.size = (int64_t)st.st_size;
    stamp.modified_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    stamp.device = (uint64_t)st.st_dev;
    stamp.inode = (uint64_t)st.st_ino;
    return stamp;
}

vfs_stamp vfs_file_stamp(const char *path, std::string *host) {
    vfs_stamp stamp = {false, false, -1, 0, 0, 0};
    if (host)
        host->clear();
    std::string source;
    const char *dir = path && vfs_source_path(path, &source) ? PHYSFS_getRealDir(source.c_str()) : nullptr;
    struct stat where;
    if (!dir || stat(dir, &where) != 0)
        return stamp;
    if (S_ISDIR(where.st_mode)) {
        // The host file itself, for its time to the nanosecond (a file
        // rewritten within a second keeps PhysicsFS's time).
        const char *mount = PHYSFS_getMountPoint(dir);
        std::string file = std::string(dir) + "/" + source;
        if (mount && strcmp(mount, "/") == 0) {
            stamp = vfs_host_stamp(file.c_str());
            if (host && stamp.exists)
                *host = std::move(file);
            return stamp;
        }
    } else {
        stamp.archived = true;
    }
    PHYSFS_Stat st;
    if (!PHYSFS_stat(source.c_str(), &st) || st.filetype != PHYSFS_FILETYPE_REGULAR)
        return stamp;
    stamp.exists = true;
    stamp.size = st.filesize;
    stamp.modified_ns = st.modtime * 1000000000;
    return stamp;
}

bool vfs_exists(const char *path) {
    std::string source;
    return path && vfs_source_path(path, &source) && PHYSFS_exists(source.c_str()) != 0;
}

bool vfs_keep_game_sources() {
    char **elements = PHYSFS_getSearchPath();
    const char *write_dir = PHYSFS_getWriteDir();
    // From here on no Ruby source is read through the search path, also
    // when nothing below could be mounted: then none is found at all.
    vfs_game_sources_kept = true;
    vfs_game_source_elements.clear();
    if (!elements) return false;
    std::vector<std::string> game;
    for (char **e = elements; *e; e++) {
        if (!write_dir || std::strcmp(*e, write_dir) != 0) game.push_back(*e);
    }
    PHYSFS_freeList(elements);
    // In front of the write directory, last one first so that they keep the
    // search path's order: the game's own copy of a name is always found
    // before anything the write directory holds under the mount point.
    bool all = true;
    for (auto e = game.rbegin(); e != game.rend(); ++e) {
        const std::string spelling = vfs_other_spelling(e->c_str());
        if (PHYSFS_mount(spelling.c_str(), VFS_GAME_SOURCES, 0)) {
            vfs_game_source_elements.push_back(spelling);
        } else {
            all = false;
        }
    }
    return all;
}

bool vfs_source_path(const char *path, std::string *source) {
    source->clear();
    if (!path) return false;
    if (!vfs_game_sources_kept || !vfs_is_ruby_source(path)) {
        *source = path;
        return true;
    }
    // Below the mount point a leading "/" would read as part of the name.
    while (*path == '/') path++;
    *source = std::string(VFS_GAME_SOURCES) + "/" + path;
    // A name the game lacks is found, if at all, in the write directory,
    // where anything saved under the mount point's name would answer.
    const char *element = PHYSFS_getRealDir(source->c_str());
    return element && std::find(vfs_game_source_elements.begin(), vfs_game_source_elements.end(), element) !=
                          vfs_game_source_elements.end();
}

// What PhysicsFS said of this thread's last failed open.
static thread_local PHYSFS_ErrorCode vfs_open_code = PHYSFS_ERR_OK;

SDL_RWops *vfs_rwops_open_read(const char *path) {
    PHYSFS_File *file = path ? PHYSFS_openRead(path) : nullptr;
    if (!file) {
        vfs_open_code = path ? PHYSFS_getLastErrorCode() : PHYSFS_ERR_INVALID_ARGUMENT;
        SDL_SetError("PhysicsFS error: %s", PHYSFS_getErrorByCode(vfs_open_code));
        return nullptr;
    }
    SDL_RWops *stream = SDL_AllocRW();
    if (!stream) {
        PHYSFS_close(file);
        return nullptr;
    }
    stream->size = vfs_rwops_size;
    stream->seek = vfs_rwops_seek;
    stream->read = vfs_rwops_read;
    stream->write = vfs_rwops_write;
    stream->close = vfs_rwops_close;
    stream->type = SDL_RWOPS_UNKNOWN;
    stream->hidden.unknown.data1 = file;
    stream->hidden.unknown.data2 = nullptr;
    return stream;
}

int vfs_open_errno(const char *path) {
    if (vfs_open_code == PHYSFS_ERR_OUT_OF_MEMORY)
        return ENOMEM;
    std::string source;
    const char *dir = path && vfs_source_path(path, &source) ? PHYSFS_getRealDir(source.c_str()) : nullptr;
    if (!dir)
        return ENOENT;
    // The file itself when its folder is mounted as the root (as the game's
    // is), else the folder or archive that holds it: out of descriptors,
    // either open fails as the first did.
    std::string host = dir;
    const char *mount = PHYSFS_getMountPoint(dir);
    struct stat where;
    if (mount && strcmp(mount, "/") == 0 && stat(dir, &where) == 0 && S_ISDIR(where.st_mode))
        host += "/" + source;
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

Sint64 vfs_rwops_size(SDL_RWops *stream) { return PHYSFS_fileLength(vfs_rwops_file(stream)); }

Sint64 vfs_rwops_seek(SDL_RWops *stream, Sint64 offset, int whence) {
    PHYSFS_File *file = vfs_rwops_file(stream);
    Sint64 target = 0;

    if (whence == RW_SEEK_SET) {
        target = offset;
    } else if (whence == RW_SEEK_CUR) {
        const PHYSFS_sint64 current = PHYSFS_tell(file);
        if (current < 0) {
            SDL_SetError("Can't find position in file: %s", vfs_last_error_text());
            return -1;
        }
        if (offset == 0) return current;
        if (__builtin_add_overflow(current, offset, &target)) {
            SDL_SetError("PhysicsFS error: %s", PHYSFS_getErrorByCode(PHYSFS_ERR_PAST_EOF));
            return -1;
        }
    } else if (whence == RW_SEEK_END) {
        const PHYSFS_sint64 length = PHYSFS_fileLength(file);
        if (length < 0) {
            SDL_SetError("Can't find end of file: %s", vfs_last_error_text());
            return -1;
        }
        if (__builtin_add_overflow(length, offset, &target)) {
            SDL_SetError("PhysicsFS error: %s", PHYSFS_getErrorByCode(PHYSFS_ERR_PAST_EOF));
            return -1;
        }
    } else {
        SDL_SetError("Invalid 'whence' parameter.");
        return -1;
    }

    if (target < 0) {
        SDL_SetError("Attempt to seek past start of file.");
        return -1;
    }
    if (!PHYSFS_seek(file, static_cast<PHYSFS_uint64>(target))) {
        SDL_SetError("PhysicsFS error: %s", vfs_last_error_text());
        return -1;
    }
    return target;
}

size_t vfs_rwops_read(SDL_RWops *stream, void *buffer, size_t size, size_t count) {
    if (size == 0 || count == 0) return 0;
    PHYSFS_File *file = vfs_rwops_file(stream);

    // A request larger than any real buffer is cut to whole objects that fit
    // PhysicsFS's signed 64-bit lengths.
    const uint64_t max_bytes = static_cast<uint64_t>(INT64_MAX);
    if (count > max_bytes / size) count = static_cast<size_t>(max_bytes / size);
    const uint64_t wanted = static_cast<uint64_t>(size) * count;

    const PHYSFS_sint64 got = PHYSFS_readBytes(file, buffer, wanted);
    if (got < 0) {
        SDL_SetError("PhysicsFS error: %s", vfs_last_error_text());
        return 0;
    }
    // A stream that does not know its length cannot tell its end apart, so
    // there a short read is taken as the end rather than as lost data.
    if (static_cast<uint64_t>(got) < wanted && !PHYSFS_eof(file) && PHYSFS_fileLength(file) >= 0) {
        SDL_SetError("PhysicsFS error: %s", vfs_last_error_text());
        return 0;
    }
    return static_cast<size_t>(static_cast<uint64_t>(got) / size);
}

size_t vfs_rwops_write(SDL_RWops *stream, const void *buffer, size_t size, size_t count) {
    (void)stream;
    (void)buffer;
    (void)size;
    (void)count;
    // The stream is read-only.
    SDL_SetError("PhysicsFS error: %s", PHYSFS_getErrorByCode(PHYSFS_ERR_OPEN_FOR_READING));
    return 0;
}

int vfs_rwops_close(SDL_RWops *stream) {
    if (!stream) return 0;
    if (!PHYSFS_close(vfs_rwops_file(stream))) {
        SDL_SetError("PhysicsFS error: %s", vfs_last_error_text());
        return -1;
    }
    SDL_FreeRW(stream);
    return 0;
}

std::string vfs_path_without_dots(const char *path) {
    std::string result;
    if (!path) return result;
    const char *part = path;
    while (true) {
        const char *end = std::strchr(part, '/');
        const size_t len = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (!(len == 1 && part[0] == '.')) {
            if (!result.empty() && result.back() != '/') result += '/';
            result.append(part, len);
        }
        if (!end) return result;
        part = end + 1;
    }
}

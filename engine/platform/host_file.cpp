#include "platform/host_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace {

// The name comes from the game, so it must not lead out of the directory:
// no absolute path, no backslash (a separator elsewhere, never meant as a
// file name character) and no ".." component. A name ending in "/" names a
// folder, not a file.
bool host_name_is_safe(const char *name) {
    if (!name || name[0] == '\0' || name[0] == '/') return false;
    if (std::strchr(name, '\\')) return false;
    if (name[std::strlen(name) - 1] == '/') return false;
    const char *part = name;
    while (true) {
        const char *end = std::strchr(part, '/');
        const size_t len = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (len == 2 && part[0] == '.' && part[1] == '.') return false;
        if (!end) return true;
        part = end + 1;
    }
}

// The name's components without "." and empty ones, so "./x" and "a//b"
// mean "x" and "a/b".
std::vector<std::string> host_name_parts(const char *name) {
    std::vector<std::string> parts;
    const char *part = name;
    while (true) {
        const char *end = std::strchr(part, '/');
        const size_t len = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (len > 0 && !(len == 1 && part[0] == '.')) parts.emplace_back(part, len);
        if (!end) return parts;
        part = end + 1;
    }
}

// Creates the engine's own directory and the folders above it.
void host_make_folders(std::string path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        path[slash] = '\0';
        mkdir(path.c_str(), 0777);
        path[slash] = '/';
    }
    mkdir(path.c_str(), 0777);
}

std::string host_real_path(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return std::string();
    std::string result(real);
    free(real);
    return result;
}

bool host_path_inside(const std::string &path, const std::string &root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

bool host_write_all(int fd, const void *data, size_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Appending adds to what is there; the final component is never followed
// when it is a symbolic link.
bool host_append(const std::string &target, const host_bytes *parts, size_t count) {
    const int fd = open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = host_write_parts(fd, parts, count);
    if (close(fd) != 0) ok = false;
    return ok;
}

// Replacing goes through a temporary file beside the target that is flushed
// to disk before it takes the target's name, so a process killed mid-write
// leaves either the old file or the new one, never a short one.
bool host_replace(const std::string &folder, const std::string &file, const void *data, size_t length) {
    const std::string target = folder + "/" + file;
    struct stat existing;
    const bool exists = lstat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return false; // a link, a folder or a device
    if (!exists && errno != ENOENT) return false;

    static std::atomic<unsigned> serial{0};
    const std::string temp = folder + "/" + host_temp_name(file, getpid(), serial.fetch_add(1));
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = length == 0 || host_write_all(fd, data, length);
    if (ok && exists) fchmod(fd, existing.st_mode & 07777);
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) unlink(temp.c_str());
    return ok;
}

// Why a name would lead out of its folder, or nullptr when it would not.
const char *host_name_escape(const char *name) {
    if (!name) return nullptr;
    if (name[0] == '/') return "is an absolute path";
    if (std::strchr(name, '\\')) return "holds a backslash";
    const char *part = name;
    while (true) {
        const char *end = std::strchr(part, '/');
        const size_t len = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (len == 2 && part[0] == '.' && part[1] == '.') return "has a \"..\" component";
        if (!end) return nullptr;
        part = end + 1;
    }
}

} // namespace

std::string host_temp_name(const std::string &file, long pid, unsigned serial) {
    return "." + file.substr(0, HOST_TEMP_NAME_MAX) + "." + std::to_string(pid) + "." + std::to_string(serial) + ".tmp";
}

namespace {

// The value of digits as host_temp_name writes a number (no sign, no
// leading zero), at most max; -1 when they are not one.
long long host_temp_number(const std::string &digits, long long max) {
    if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return -1;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        if (value > max) return -1;
    }
    return value;
}

} // namespace

long host_temp_owner(const char *name) {
    if (!name) return 0;
    const std::string n(name);
    const std::string tail = ".tmp";
    if (n.size() < 1 + 1 + 2 + 2 + tail.size() || n[0] != '.' || n.compare(n.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string rest = n.substr(1, n.size() - 1 - tail.size());
    const size_t serial_dot = rest.rfind('.');
    if (serial_dot == std::string::npos || serial_dot == 0) return 0;
    if (host_temp_number(rest.substr(serial_dot + 1), UINT_MAX) < 0) return 0;
    const size_t pid_dot = rest.rfind('.', serial_dot - 1);
    if (pid_dot == std::string::npos || pid_dot == 0 || pid_dot > HOST_TEMP_NAME_MAX) return 0;
    const long long pid = host_temp_number(rest.substr(pid_dot + 1, serial_dot - pid_dot - 1), INT_MAX);
    return pid > 0 ? static_cast<long>(pid) : 0;
}

namespace {

struct host_sweep {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> *removed;
    pid_t self;
    // What may still be looked at: a game or base folder may be a large
    // tree (a home folder), and each level holds a descriptor open.
    size_t entries_left;
};

// Entries looked at in all, and folders deep, at the most.
constexpr size_t HOST_SWEEP_ENTRIES_MAX = 200000;
constexpr int HOST_SWEEP_DEPTH_MAX = 16;

// Looks through the open folder dir_fd (path names it) and its folders,
// taking over dir_fd. Links are never followed, nor a folder looked
// through twice (a bind mount may show one in two places).
void host_sweep_folder(host_sweep &sweep, int dir_fd, const std::string &path, int depth) {
    struct stat st;
    if (fstat(dir_fd, &st) != 0 || !sweep.seen.insert({st.st_dev, st.st_ino}).second) {
        close(dir_fd);
        return;
    }
    DIR *dir = fdopendir(dir_fd);
    if (!dir) {
        close(dir_fd);
        return;
    }
    std::vector<std::string> folders;
    while (sweep.entries_left > 0) {
        const dirent *entry = readdir(dir);
        if (!entry) break;
        sweep.entries_left--;
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const bool maybe_folder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        const long owner = host_temp_owner(name);
        if (!maybe_folder && (owner == 0 || entry->d_type != DT_REG)) continue;
        // Only names that could be either need a look at the file itself.
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < HOST_SWEEP_DEPTH_MAX) folders.emplace_back(name);
            continue;
        }
        // Only a file this engine made (never a link, a folder or a device)
        // of a process that is gone: one that still runs may be writing it.
        if (!S_ISREG(st.st_mode) || owner == 0 || owner == sweep.self) continue;
        if (kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
        if (unlinkat(dirfd(dir), name, 0) == 0) sweep.removed->push_back(path + "/" + name);
    }
    for (const std::string &name : folders) {
        const int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) host_sweep_folder(sweep, fd, path + "/" + name, depth + 1);
    }
    closedir(dir);
}

} // namespace

void host_remove_dead_temporaries(const std::vector<std::string> &directories, std::vector<std::string> *removed) {
    host_sweep sweep = {{}, removed, getpid(), HOST_SWEEP_ENTRIES_MAX};
    for (std::string root : directories) {
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        if (root.empty()) continue;
        const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) host_sweep_folder(sweep, fd, root, 0);
    }
}

bool host_write_parts(int fd, const host_bytes *parts, size_t count) {
    std::vector<iovec> pending;
    pending.reserve(count);
    for (size_t i = 0; i < count; i++) {
        if (parts[i].length > 0) pending.push_back({const_cast<void *>(parts[i].data), parts[i].length});
    }
    size_t first = 0;
    while (first < pending.size()) {
        const int n = static_cast<int>(std::min<size_t>(pending.size() - first, IOV_MAX));
        ssize_t written = writev(fd, &pending[first], n);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Made non-blocking by whoever shares it (standard output).
                struct pollfd room = {fd, POLLOUT, 0};
                poll(&room, 1, -1);
                continue;
            }
            return false;
        }
        // A short write leaves the rest of a piece, and the pieces after it.
        while (first < pending.size() && static_cast<size_t>(written) >= pending[first].iov_len) {
            written -= static_cast<ssize_t>(pending[first].iov_len);
            first++;
        }
        if (written > 0) {
            pending[first].iov_base = static_cast<char *>(pending[first].iov_base) + written;
            pending[first].iov_len -= static_cast<size_t>(written);
        }
    }
    return true;
}

bool host_name_allowed(const char *name) {
    const char *escape = host_name_escape(name);
    if (!escape) return true;
    log_warn("Engine", "Refused to write '%s': the name %s; names are relative to the folder written to, with \"/\" "
             "between folders.", name, escape);
    return false;
}

namespace {

// The real folder that "directory/name" goes in (parent folders made and
// checked) and the file's own name, or false when name may not be written
// there.
bool host_save_target(const char *directory, const char *name, std::string *folder_out, std::string *file_out) {
    if (!directory || directory[0] == '\0') return false;
    if (!host_name_allowed(name)) return false;
    if (!host_name_is_safe(name)) return false;
    const std::vector<std::string> parts = host_name_parts(name);
    if (parts.empty()) return false;

    std::string root(directory);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    host_make_folders(root);
    const std::string real_root = host_real_path(root);
    if (real_root.empty()) return false;

    // Each parent folder is made when missing and must resolve, links and
    // all, to a place inside the directory.
    std::string folder = real_root;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        const std::string next = (folder == "/" ? "" : folder) + "/" + parts[i];
        if (mkdir(next.c_str(), 0777) != 0 && errno != EEXIST) return false;
        folder = host_real_path(next);
        if (folder.empty() || !host_path_inside(folder, real_root)) return false;
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    if (folder == "/") folder.clear();
    *folder_out = folder;
    *file_out = parts.back();
    return true;
}

} // namespace

bool host_save_file(bool append, const char *directory, const char *name, const void *data, size_t length) {
    if (append) {
        const host_bytes whole = {data, length};
        return host_append_parts(directory, name, &whole, 1);
    }
    if (length > 0 && !data) return false;
    std::string folder, file;
    if (!host_save_target(directory, name, &folder, &file)) return false;
    return host_replace(folder, file, data, length);
}

bool host_append_parts(const char *directory, const char *name, const host_bytes *parts, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (parts[i].length > 0 && !parts[i].data) return false;
    }
    std::string folder, file;
    if (!host_save_target(directory, name, &folder, &file)) return false;
    return host_append(folder + "/" + file, parts, count);
}

bool host_write_file(const char *directory, const char *name, const void *data, size_t length) {
    return host_save_file(false, directory, name, data, length);
}

bool host_append_file(const char *directory, const char *name, const void *data, size_t length) {
    return host_save_file(true, directory, name, data, length);
}

bool host_read_file(const char *directory, const char *name, std::string *data) {
    data->clear();
    if (!directory || directory[0] == '\0' || !host_name_is_safe(name)) return false;
    const std::vector<std::string> parts = host_name_parts(name);
    if (parts.empty()) return false;
    std::string root(directory);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string real_root = host_real_path(root);
    if (real_root.empty()) return false;
    std::string path = real_root == "/" ? "" : real_root;
    for (const std::string &part : parts) path += "/" + part;
    const std::string real = host_real_path(path);
    if (real.empty() || !host_path_inside(real, real_root)) return false;
    const int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data->append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
        }
    }
    close(fd);
    if (!ok) data->clear();
    return ok;
}

int host_delete_file(const char *directory, const char *name) {
    if (!directory || directory[0] == '\0') return ENOENT;
    if (!host_name_is_safe(name)) return EINVAL;
    const std::vector<std::string> parts = host_name_parts(name);
    if (parts.empty()) return EINVAL;

    std::string root(directory);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string real_root = host_real_path(root);
    if (real_root.empty()) return errno ? errno : ENOENT;
    // The folders on the way must resolve inside the directory; the last
    // component is removed as it is, a link included, never followed.
    std::string folder = real_root;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        folder = host_real_path((folder == "/" ? "" : folder) + "/" + parts[i]);
        if (folder.empty()) return errno ? errno : ENOENT;
        if (!host_path_inside(folder, real_root)) return EINVAL;
    }
    const std::string target = (folder == "/" ? "" : folder) + "/" + parts.back();
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return errno;
    if ((S_ISDIR(st.st_mode) ? rmdir(target.c_str()) : unlink(target.c_str())) != 0) return errno;
    return 0;
}

void host_close_on_exec(const char *path) {
    struct stat file;
    if (!path || stat(path, &file) != 0) return;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds) return;
    const int own = dirfd(fds);
    while (const dirent *entry = readdir(fds)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = atoi(entry->d_name);
        struct stat open_file;
        if (fd == own || fstat(fd, &open_file) != 0) continue;
        if (open_file.st_dev != file.st_dev || open_file.st_ino != file.st_ino) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(fds);
}

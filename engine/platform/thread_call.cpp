#include "platform/thread_call.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

// Which argument of a file call names its file: a descriptor, or a path in
// this process's memory.
enum call_target { CALL_FD, CALL_PATH };

struct file_call {
    long number;
    call_target target;
    int argument;
};

const file_call FILE_CALLS[] = {
    {SYS_read, CALL_FD, 0},       {SYS_pread64, CALL_FD, 0},  {SYS_readv, CALL_FD, 0},
    {SYS_preadv, CALL_FD, 0},     {SYS_write, CALL_FD, 0},    {SYS_pwrite64, CALL_FD, 0},
    {SYS_writev, CALL_FD, 0},     {SYS_pwritev, CALL_FD, 0},  {SYS_lseek, CALL_FD, 0},
    {SYS_fstat, CALL_FD, 0},      {SYS_flock, CALL_FD, 0},    {SYS_fcntl, CALL_FD, 0},
    {SYS_fsync, CALL_FD, 0},      {SYS_fdatasync, CALL_FD, 0}, {SYS_ftruncate, CALL_FD, 0},
    {SYS_close, CALL_FD, 0},      {SYS_getdents64, CALL_FD, 0}, {SYS_open, CALL_PATH, 0},
    {SYS_openat, CALL_PATH, 1},   {SYS_stat, CALL_PATH, 0},   {SYS_lstat, CALL_PATH, 0},
    {SYS_newfstatat, CALL_PATH, 1}, {SYS_statx, CALL_PATH, 1}, {SYS_access, CALL_PATH, 0},
    {SYS_faccessat, CALL_PATH, 1}, {SYS_mkdir, CALL_PATH, 0}, {SYS_unlink, CALL_PATH, 0},
    {SYS_rename, CALL_PATH, 0},
};

std::string read_small_file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

std::string descriptor_path(long fd) {
    if (fd < 0 || fd > INT_MAX) return "";
    char link[PATH_MAX];
    const std::string at = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : "";
}

// A text at address in this process's memory, read through the kernel: the
// address is another thread's argument, and the thread may have left the
// call meanwhile.
std::string memory_text(uintptr_t address) {
    char text[PATH_MAX];
    iovec local = {text, sizeof text - 1};
    iovec remote = {reinterpret_cast<void *>(address), sizeof text - 1};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n <= 0) {
        // The text may end near the end of its page: read up to there.
        remote.iov_len = local.iov_len = 4096 - (address & 4095);
        n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    }
    if (n <= 0) return "";
    text[n] = '\0';
    return text;
}

}  // namespace

long thread_call_self_id(void) { return static_cast<long>(syscall(SYS_gettid)); }

std::string thread_call_file(long tid) {
    if (tid <= 0) return "";
    // "number arg1 .. arg6 sp pc" while in a call; "running", or "-1 sp pc"
    // outside one.
    const std::string call = read_small_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    unsigned long long args[6] = {};
    if (sscanf(call.c_str(), "%ld %llx %llx %llx %llx %llx %llx", &number, &args[0], &args[1], &args[2], &args[3],
               &args[4], &args[5]) != 7)
        return "";
    for (const file_call &c : FILE_CALLS) {
        if (c.number != number) continue;
        const std::string path = c.target == CALL_FD ? descriptor_path(static_cast<long>(args[c.argument]))
                                                     : memory_text(static_cast<uintptr_t>(args[c.argument]));
        // Pipes, sockets and the like have no path.
        return !path.empty() && path[0] == '/' ? path : "";
    }
    return "";
}

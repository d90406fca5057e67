#include "platform/shared_object.h"

#include <SDL_stdinc.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

bool shared_object_is_host_dir(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

char *shared_object_absolute_path(const char *path)
{
    char *resolved = realpath(path, nullptr);
    if (resolved) {
        char *copy = SDL_strdup(resolved);
        free(resolved);
        return copy;
    }
    if (path[0] == '/')
        return SDL_strdup(path);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return SDL_strdup(path);
    size_t n = strlen(cwd) + strlen(path) + 2;
    char *joined = (char *)SDL_malloc(n);
    if (joined)
        SDL_snprintf(joined, n, "%s/%s", cwd, path);
    return joined;
}

bool shared_object_write_new(const char *path, const void *bytes, size_t length)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    const char *p = (const char *)bytes;
    size_t left = length;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(path);
            return false;
        }
        p += n;
        left -= (size_t)n;
    }
    if (close(fd) != 0) {
        unlink(path);
        return false;
    }
    return true;
}

namespace {

// pread of exactly length bytes at offset.
bool read_at(int fd, void *to, size_t length, uint64_t offset)
{
    char *p = (char *)to;
    while (length > 0) {
        ssize_t n = pread(fd, p, length, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= (size_t)n;
        offset += (uint64_t)n;
    }
    return true;
}

// offset + length <= size without overflow.
bool inside(uint64_t offset, uint64_t length, uint64_t size)
{
    return offset <= size && length <= size - offset;
}

const char *check_elf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "not a regular file";
    const uint64_t size = (uint64_t)st.st_size;
    if (size == 0)
        return "the file is empty";
    Elf64_Ehdr header;
    if (size < sizeof header) {
        unsigned char magic[SELFMAG] = {};
        if (size >= SELFMAG && read_at(fd, magic, SELFMAG, 0) && memcmp(magic, ELFMAG, SELFMAG) == 0)
            return "the file is cut short inside its ELF header";
        return "not an ELF file";
    }
    if (!read_at(fd, &header, sizeof header, 0))
        return "the file cannot be read";
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (header.e_ident[EI_CLASS] != ELFCLASS64)
        return "not a 64-bit library";
    if (header.e_ident[EI_DATA] != ELFDATA2LSB)
        return "not a little-endian library";
    if (header.e_machine != EM_X86_64)
        return "built for another machine than x86-64";
    if (header.e_type != ET_DYN)
        return "not a shared object";
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM)
        return "its program header table is damaged";
    const uint64_t table_bytes = (uint64_t)header.e_phnum * sizeof(Elf64_Phdr);
    if (!inside(header.e_phoff, table_bytes, size))
        return "its program headers lie outside the file (is it cut short?)";
    for (uint16_t i = 0; i < header.e_phnum; i++) {
        Elf64_Phdr ph;
        if (!read_at(fd, &ph, sizeof ph, header.e_phoff + (uint64_t)i * sizeof ph))
            return "the file cannot be read";
        if (ph.p_type == PT_LOAD && !inside(ph.p_offset, ph.p_filesz, size))
            return "a loadable segment lies outside the file (is it cut short?)";
    }
    return nullptr;
}

}  // namespace

const char *shared_object_check_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "the file cannot be opened";
    const char *reason = check_elf(fd);
    close(fd);
    return reason;
}

// ---------------------------------------------------------------- probe

namespace {

const char PROBE_SWITCH[] = "--quovant-internal-dlopen-probe";

// What the probe says at most: the loader's message is one line.
const size_t PROBE_OUTPUT_KEPT = 4096;

int64_t monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The probe starts with every signal at its default and none blocked (the
// engine ignores SIGPIPE and its threads block some), reads nothing, and
// writes its standard output and error into the pipe; no other descriptor of
// the engine's (the web console's socket, open files) reaches it. Answers 0
// or the error number.
int probe_spawn(const char *path, int write_end, pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0)
        return error;
    posix_spawnattr_t attr;
    error = posix_spawnattr_init(&attr);
    if (error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&actions, write_end, 1) == 0 &&
              posix_spawn_file_actions_adddup2(&actions, write_end, 2) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
              posix_spawnattr_setsigdefault(&attr, &all) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
              posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    error = ok ? 0 : ENOMEM;
    if (ok) {
        char name[] = "quovant";
        char *argv[] = {name, const_cast<char *>(PROBE_SWITCH), const_cast<char *>(path), nullptr};
        // The running executable itself, whatever argv[0] said.
        error = posix_spawn(pid, "/proc/self/exe", &actions, &attr, argv, environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

std::string not_tried(int error)
{
    return std::string("it could not be tried in a process of its own (") + strerrordesc_np(error) + ")";
}

// Reads what is there without blocking; false at the end of the pipe.
bool probe_read(int fd, std::string *output)
{
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    output->append(buffer, (size_t)n);
    if (output->size() > PROBE_OUTPUT_KEPT)
        output->erase(0, output->size() - PROBE_OUTPUT_KEPT);
    return true;
}

// The last line that says something.
std::string last_line(const std::string &text)
{
    size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos)
        return std::string();
    size_t newline = text.find_last_of('\n', end);
    size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end + 1 - start);
}

}  // namespace

std::string shared_object_probe(const char *path, int deadline_ms)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return not_tried(errno);
    // Only the engine's end never blocks: the library may write much.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    pid_t pid = 0;
    int error = probe_spawn(path, fds[1], &pid);
    if (error != 0) {
        close(fds[0]);
        close(fds[1]);
        return not_tried(error);
    }
    close(fds[1]);
    // Waits for the process itself: a process the library started may hold
    // the pipe open for longer.
    std::string output;
    bool pipe_open = true, timed_out = false, lost = false;
    int status = 0;
    const int64_t deadline = monotonic_ms() + deadline_ms;
    while (true) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            lost = true;
            break;
        }
        int64_t left = deadline - monotonic_ms();
        if (left <= 0) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            timed_out = true;
            break;
        }
        if (pipe_open) {
            struct pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, (int)(left < 10 ? left : 10)) > 0)
                pipe_open = probe_read(fds[0], &output);
        } else {
            poll(nullptr, 0, (int)(left < 2 ? left : 2));
        }
    }
    while (pipe_open && probe_read(fds[0], &output)) {
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
    }
    close(fds[0]);

    char reason[160];
    if (timed_out) {
        SDL_snprintf(reason, sizeof reason, "it did not finish loading within %d s in a process of its own",
                     (deadline_ms + 999) / 1000);
        return reason;
    }
    if (lost)
        return not_tried(ECHILD);
    if (WIFSIGNALED(status)) {
        const char *name = sigdescr_np(WTERMSIG(status));
        SDL_snprintf(reason, sizeof reason, "loading it in a process of its own ended with signal %d (%s)",
                     WTERMSIG(status), name ? name : "unknown signal");
        return reason;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::string();
    // The loader's own words: dlerror()'s text, or the line of an assertion
    // it stopped on.
    std::string said = last_line(output);
    if (!said.empty())
        return said;
    SDL_snprintf(reason, sizeof reason, "loading it in a process of its own failed with exit status %d",
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return reason;
}

bool shared_object_probe_requested(int argc, char **argv)
{
    return argc == 3 && strcmp(argv[1], PROBE_SWITCH) == 0;
}

void shared_object_probe_main(const char *path)
{
    // A crash must end this process by its signal, for the engine to see:
    // no handler (a sanitizer's) in between, and no core file left behind.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        signal(sig, SIG_DFL);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_DUMPABLE, 0);
    // As SDL_LoadObject loads it in the engine.
    if (!dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        const char *error = dlerror();
        dprintf(2, "%s\n", error ? error : "the dynamic loader refused it");
        _exit(1);
    }
    // Without the library's destructors or anything else at exit.
    _exit(0);
}

char *shared_object_make_private_dir(const char *parent, const char *prefix)
{
    size_t n = strlen(parent) + strlen(prefix) + 8;
    char *path = (char *)SDL_malloc(n);
    if (!path)
        return nullptr;
    SDL_snprintf(path, n, "%s/%sXXXXXX", parent, prefix);
    if (!mkdtemp(path)) {
        SDL_free(path);
        return nullptr;
    }
    return path;
}

void shared_object_remove_file(const char *path)
{
    unlink(path);
}

void shared_object_remove_dir(const char *path)
{
    rmdir(path);
}

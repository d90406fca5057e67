/*
 * Provides OS-level helpers for loading a game's native libraries: resolving paths, writing an
 * exclusive copy of a library's bytes, checking an ELF file before the dynamic loader sees it, and
 * loading a library once in a child process. check_elf reads the ELF header and the program
 * headers with pread through read_at, and uses inside to test ranges without overflow.
 * shared_object_probe starts this same executable with the probe switch.
 * shared_object_probe_requested and shared_object_probe_main are the child's side, and the child's
 * exit status, signal and last output line become the reason that is returned. The signal-mask
 * pair is used as unblock, then restore, on the same struct.
 */
#include "platform/shared_object.h"

#include <SDL_stdinc.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process_run.h"

bool shared_object_is_host_dir(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

char *shared_object_absolute_path(const char *path)
{
    // realpath fails when the file does not exist, and then the path is made absolute by hand.
    // realpath's buffer comes from malloc, so it is copied so that callers can free it with
    // SDL_free.
    char *resolved = realpath(path, nullptr);
    if (resolved) {
        char *copy = SDL_strdup(resolved);
        free(resolved);
        return copy;
    }
    // Reached only when realpath failed; a path already starting at the root is returned
    // unchanged.
    if (path[0] == '/')
        return SDL_strdup(path);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return SDL_strdup(path);
    // The extra 2 bytes hold the slash and the terminator. For example, cwd "/home/a" (7 bytes)
    // and "lib.so" (6 bytes) need 15 bytes.
    size_t n = strlen(cwd) + strlen(path) + 2;
    char *joined = (char *)SDL_malloc(n);
    if (joined)
        SDL_snprintf(joined, n, "%s/%s", cwd, path);
    return joined;
}

bool shared_object_write_new(const char *path, const void *bytes, size_t length)
{
    // O_EXCL makes open fail when the name exists, so an existing file is never truncated; only
    // the owner gets access (0700).
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    const char *p = (const char *)bytes;
    size_t left = length;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        // A write interrupted by a signal before anything was written is retried.
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write also counts as failure, so the loop cannot spin without progress.
        if (n <= 0) {
            close(fd);
            // The partial file is removed so that no truncated library stays under that name.
            unlink(path);
            return false;
        }
        p += n;
        left -= (size_t)n;
    }
    // close can report a delayed write error, which is treated like a failed write.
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
    // size - offset is computed only after offset <= size holds, so nothing wraps. With offset 10
    // and length UINT64_MAX, offset + length would wrap, but here length <= size - 10 simply
    // fails.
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
    // A file shorter than the 64-byte ELF64 header counts as truncated ELF when it starts with the
    // ELF magic, and as not ELF otherwise.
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
    // PN_XNUM means the real count is stored in the section headers; that form is rejected rather
    // than followed.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM)
        return "its program header table is damaged";
    // At most 65535 entries of 56 bytes each, so the product cannot overflow 64 bits.
    const uint64_t table_bytes = (uint64_t)header.e_phnum * sizeof(Elf64_Phdr);
    if (!inside(header.e_phoff, table_bytes, size))
        return "its program headers lie outside the file (is it cut short?)";
    for (uint16_t i = 0; i < header.e_phnum; i++) {
        Elf64_Phdr ph;
        if (!read_at(fd, &ph, sizeof ph, header.e_phoff + (uint64_t)i * sizeof ph))
            return "the file cannot be read";
        // Only PT_LOAD segments are mapped from the file. p_filesz is tested, not p_memsz, because
        // bytes past p_filesz are zero-filled rather than read.
        if (ph.p_type == PT_LOAD && !inside(ph.p_offset, ph.p_filesz, size))
            return "a loadable segment lies outside the file (is it cut short?)";
    }
    return nullptr;
}

}  // namespace

const char *shared_object_check_file(const char *path)
{
    // O_CLOEXEC keeps this descriptor out of any program started while it is open.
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

std::string not_tried(int error)
{
    return std::string("it could not be tried in a process of its own (") + strerrordesc_np(error) + ")";
}

// The last line that says something.
std::string last_line(const std::string &text)
{
    // Trailing blanks are skipped first. For example, "x\nerr: y\n\n" gives "err: y".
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
    // The running executable itself, whatever argv[0] said. It starts as
    // every command does: no controlling terminal, every signal at its
    // default and none blocked, only its output (standard error too) of the
    // engine's descriptors. Whatever the library's load-time code starts there
    // ends with it.
    char name[] = "quovant";
    // argv[0] is only a display name; /proc/self/exe selects the running binary. The three
    // arguments match the argc == 3 test in shared_object_probe_requested.
    char *argv[] = {name, const_cast<char *>(PROBE_SWITCH), const_cast<char *>(path), nullptr};
    process_options options;
    options.join_stderr = true;
    options.deadline_ms = deadline_ms;
    options.end_group_at_exit = true;
    process_result run;
    // On failure, run.error holds the errno that is reported.
    if (!process_run_program("/proc/self/exe", argv, options, &run))
        return not_tried(run.error);

    char reason[160];
    if (run.timed_out) {
        SDL_snprintf(reason, sizeof reason, "it did not finish loading within %d s in a process of its own",
                     (deadline_ms + 999) / 1000);
        return reason;
    }
    if (run.stopped)
        return "loading it in a process of its own stopped that process";
    // A negative status that is neither a timeout nor a stop is reported as ECHILD.
    if (run.status < 0)
        return not_tried(ECHILD);
    // The signal is tested before the exit status, because a process killed by a signal has no
    // meaningful status.
    if (run.signal != 0) {
        const char *signal_name = sigdescr_np(run.signal);
        SDL_snprintf(reason, sizeof reason, "loading it in a process of its own ended with signal %d (%s)", run.signal,
                     signal_name ? signal_name : "unknown signal");
        return reason;
    }
    if (run.status == 0)
        return std::string();
    // The loader's own words: dlerror()'s text, or the line of an assertion
    // it stopped on.
    std::string said = last_line(run.output);
    // Standard error is joined to the output, so the last line is normally the dlerror text that
    // shared_object_probe_main printed.
    if (!said.empty())
        return said;
    SDL_snprintf(reason, sizeof reason, "loading it in a process of its own failed with exit status %d", run.status);
    return reason;
}

bool shared_object_probe_requested(int argc, char **argv)
{
    // argv[2] is the library path handed to shared_object_probe_main.
    return argc == 3 && strcmp(argv[1], PROBE_SWITCH) == 0;
}

void shared_object_probe_main(const char *path)
{
    // A crash must end this process by its signal, for the engine to see:
    // no handler (a sanitizer's) in between, and no core file left behind.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        signal(sig, SIG_DFL);
    // A zero core limit together with PR_SET_DUMPABLE 0 leaves no core file for a crash.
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

void shared_object_signals_unblock(shared_object_signal_mask *mask)
{
    // A quit signal taken on this thread meanwhile goes to the same handler
    // as on any other.
    sigset_t none;
    sigemptyset(&none);
    // The previous mask goes into mask->saved, which shared_object_signals_restore puts back.
    pthread_sigmask(SIG_SETMASK, &none, &mask->saved);
}

void shared_object_signals_restore(const shared_object_signal_mask *mask)
{
    pthread_sigmask(SIG_SETMASK, &mask->saved, nullptr);
}

char *shared_object_make_private_dir(const char *parent, const char *prefix)
{
    // The 8 extra bytes hold the slash, the six X's and the terminator. For example, "/tmp" and
    // "lib" need 4 + 3 + 8 = 15 bytes.
    size_t n = strlen(parent) + strlen(prefix) + 8;
    char *path = (char *)SDL_malloc(n);
    if (!path)
        return nullptr;
    SDL_snprintf(path, n, "%s/%sXXXXXX", parent, prefix);
    // mkdtemp replaces the X's in place and creates the folder with mode 0700.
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

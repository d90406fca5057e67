#include "platform/shared_object.h"

#include <SDL_stdinc.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

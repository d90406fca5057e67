#include "platform/shared_object.h"

#include <SDL_stdinc.h>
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

void shared_object_remove_file(const char *path)
{
    unlink(path);
}

void shared_object_remove_dir(const char *path)
{
    rmdir(path);
}

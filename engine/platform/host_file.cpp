#include "platform/host_file.h"

#include <SDL_rwops.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

// The name comes from the game, so it must not lead out of the directory:
// no absolute path, no backslash (a separator elsewhere, never meant as a
// file name character) and no ".." component.
bool host_name_is_safe(const char *name) {
    if (!name || name[0] == '\0' || name[0] == '/') return false;
    if (std::strchr(name, '\\')) return false;
    const char *part = name;
    while (true) {
        const char *end = std::strchr(part, '/');
        const size_t len = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (len == 2 && part[0] == '.' && part[1] == '.') return false;
        if (!end) return true;
        part = end + 1;
    }
}

} // namespace

bool host_save_file(bool append, const char *directory, const char *name, const void *data, size_t length) {
    if (!directory || directory[0] == '\0') return false;
    if (!host_name_is_safe(name)) return false;
    if (length > 0 && !data) return false;

    // One slash between the parts even when the directory already ends in one.
    std::string path(directory);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.back() != '/') path += '/';
    path += name;

    // Create every parent folder from the left; existing ones just fail.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        path[slash] = '\0';
        mkdir(path.c_str(), 0777);
        path[slash] = '/';
    }

    SDL_RWops *stream = SDL_RWFromFile(path.c_str(), append ? "ab" : "wb");
    if (!stream) return false;
    bool ok = true;
    if (length > 0) ok = SDL_RWwrite(stream, data, 1, length) == length;
    if (SDL_RWclose(stream) != 0) ok = false;
    return ok;
}

bool host_write_file(const char *directory, const char *name, const void *data, size_t length) {
    return host_save_file(false, directory, name, data, length);
}

bool host_append_file(const char *directory, const char *name, const void *data, size_t length) {
    return host_save_file(true, directory, name, data, length);
}

// Writing files on the host file system, outside the virtual file system
// (screenshots, replays, developer files written below the game or base
// directory).
#pragma once

#include <cstddef>

// Writes (or, with append, appends) length bytes to "directory/name",
// creating missing parent folders. directory is chosen by the engine and may
// be absolute; name comes from the game and must stay below directory: an
// absolute name, a backslash or a ".." component is refused (false, nothing
// touched). True only when every byte was written and the file closed.
bool host_save_file(bool append, const char *directory, const char *name, const void *data, size_t length);
bool host_write_file(const char *directory, const char *name, const void *data, size_t length);
bool host_append_file(const char *directory, const char *name, const void *data, size_t length);

// Writing files on the host file system, outside the virtual file system
// (screenshots, replays, developer files written below the game or base
// directory).
#pragma once

#include <cstddef>

// Writes (or, with append, appends) length bytes to "directory/name",
// creating missing parent folders. directory is chosen by the engine and may
// be absolute; name comes from the game and must stay below directory: an
// absolute name, a backslash, a ".." component, a name ending in "/", a
// symbolic link as the file itself and a parent folder that resolves to a
// place outside directory are refused (false, nothing touched). "." and empty
// components are dropped. A write replaces the file whole (temporary file,
// fsync, rename), so a crash leaves the old content or the new; an append
// adds to the end. True only when every byte was written and the file closed.
bool host_save_file(bool append, const char *directory, const char *name, const void *data, size_t length);
bool host_write_file(const char *directory, const char *name, const void *data, size_t length);
bool host_append_file(const char *directory, const char *name, const void *data, size_t length);

// Writing files on the host file system, outside the virtual file system
// (screenshots, replays, developer files written below the game or base
// directory).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Writes (or, with append, appends) length bytes to "directory/name",
// creating missing parent folders. directory is chosen by the engine and may
// be absolute; name comes from the game and must stay below directory: an
// absolute name, a backslash, a ".." component, a name ending in "/", a
// symbolic link as the file itself and a parent folder that resolves to a
// place outside directory are refused (false, nothing touched). "." and empty
// components are dropped. A write replaces the file whole (temporary file,
// fsync, rename), so a crash leaves the old content or the new; an append
// adds to the end. True only when every byte was written and the file closed.
// Whether name may be written below a folder of the engine: no absolute
// path, backslash or ".." component. A refused name is logged as a warning
// that names it and says why; every host write and the render stream refuse
// names this way.
bool host_name_allowed(const char *name);

bool host_save_file(bool append, const char *directory, const char *name, const void *data, size_t length);
bool host_write_file(const char *directory, const char *name, const void *data, size_t length);
bool host_append_file(const char *directory, const char *name, const void *data, size_t length);

// A replacing write goes through a hidden temporary file beside its target,
// named host_temp_name(target's name, the process's id, a serial number of
// the process): ".<name>.<pid>.<n>.tmp", the name cut to its first
// HOST_TEMP_NAME_MAX bytes.
constexpr size_t HOST_TEMP_NAME_MAX = 64;
std::string host_temp_name(const std::string &file, long pid, unsigned serial);

// The process id in a file name of host_temp_name's form; 0 for any other
// name.
long host_temp_owner(const char *name);

// Removes the temporary files of replacing writes that a process cut short
// (killed, or ended by the quit's bound) left behind: below each of the
// directories, every regular file named as host_temp_name names them whose
// process no longer exists. Folders reached through symbolic links are not
// looked in, and nothing of another name is touched. Appends the paths it
// removed to removed. Reads the folders below the directories, up to 16
// deep and 200,000 entries in all: call it off the threads that must not
// wait.
void host_remove_dead_temporaries(const std::vector<std::string> &directories, std::vector<std::string> *removed);

// One piece of what host_append_parts writes.
struct host_bytes {
    const void *data;
    size_t length;
};

// Writes the pieces one after the other to the descriptor fd, as many at
// a time as the system takes, going on after short writes and interrupted
// calls, and waiting for room when fd does not block. False on an error
// (what was written stays written).
bool host_write_parts(int fd, const host_bytes *parts, size_t count);

// Appends the pieces one after the other to "directory/name", with the
// rules of host_save_file, opening the file once and writing as many pieces
// at a time as the system takes (a text and its line end, or a whole batch
// of texts). True only when every byte was written and the file closed.
bool host_append_parts(const char *directory, const char *name, const host_bytes *parts, size_t count);

// Reads the whole of "directory/name" into *data; name follows the rules of
// host_save_file, and the file, links resolved, must lie inside directory.
// False when it cannot be read (nothing is kept in *data then).
bool host_read_file(const char *directory, const char *name, std::string *data);

// Deletes "directory/name" (a file, a link itself, or an empty folder) with
// the same rules for name as host_save_file: a name that would lead out of
// directory, or that names directory itself, is refused with EINVAL. 0 on
// success, otherwise the errno value of the failure (ENOENT for a missing
// file, ENOTEMPTY for a folder with files in it).
int host_delete_file(const char *directory, const char *name);

// Marks every descriptor of this process that is open on the file at path
// close-on-exec: for files opened by a library that does not ask for it
// (PhysicsFS), so that no program the engine or a library starts inherits
// them.
void host_close_on_exec(const char *path);

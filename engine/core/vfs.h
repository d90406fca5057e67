// Whole-file helpers and an SDL stream over the virtual file system
// (PhysicsFS). Paths are "/"-separated, relative to the search path for
// reading and to the write directory for writing. Returned memory comes from
// SDL's allocator and is freed with SDL_free (lines with lines_free).
#pragma once

#include <SDL_rwops.h>
#include <physfs.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The whole file plus one terminating 0 byte, or nullptr when the file is
// missing, unreadable or memory runs out. *length (optional) gets the byte
// count without the terminator, 0 on failure.
char *vfs_read_file(const char *path, size_t *length);

// Writes (truncating) or appends length bytes to path in the write directory,
// creating its parent directories first. True only when every byte was
// written and the file closed cleanly.
bool vfs_write_file(bool append, const char *path, const void *data, size_t length);

// PHYSFS_openWrite, the file's descriptor close-on-exec: for files kept open
// while programs may be started (the log, the render stream).
PHYSFS_File *vfs_open_write_kept(const char *path);

// Reads a text file split at LF, CR LF and lone CR. Returns a nullptr-ended
// array of *count line texts (count optional, 0 on failure), or nullptr.
// Free with lines_free.
char **vfs_read_lines(const char *path, size_t *count);
void lines_free(char **lines);

// PhysicsFS's stat of the file that reading path would read; false when
// there is none.
bool vfs_stat(const char *path, PHYSFS_Stat *stat);

// The file's size in bytes, -1 when the path does not exist.
int64_t vfs_file_size(const char *path);

// What a reader would find at path, to tell later whether the file changed:
// its size and modification time (to the nanosecond for a file in a mounted
// folder, to the second inside an archive), for a host file also which file
// it is (a save that writes a new file and renames it over the path makes
// another one, whatever its size and time), and whether it lies inside an
// archive, where a seek inflates everything it passes. exists is false when
// there is no regular file.
struct vfs_stamp {
    bool exists;
    bool archived;
    int64_t size;
    int64_t modified_ns;
    uint64_t device;  // 0 and 0 when not a host file
    uint64_t inode;
};
// Whether two stamps describe the same file as it was (two missing files
// are the same).
bool vfs_stamp_same(const vfs_stamp &a, const vfs_stamp &b);
// host, when given, gets the file's own path on the host's file system
// when it has one (a plain file of a folder mounted as the game's root),
// else is emptied: vfs_host_stamp of it is the stamp again, at the cost
// of one system call.
vfs_stamp vfs_file_stamp(const char *path, std::string *host = nullptr);
vfs_stamp vfs_host_stamp(const char *host);
// Its archived part alone: false at once (no file system call) while no
// archive is mounted at all, as in a game run from its folder.
bool vfs_file_archived(const char *path);

// Whether any mounted directory or archive of the search path holds path.
bool vfs_exists(const char *path);

// Opens a read-only SDL stream over a virtual-file-system file; nullptr with
// SDL's error set when the file cannot be opened.
SDL_RWops *vfs_rwops_open_read(const char *path);
// Why vfs_rwops_open_read(path) just failed on this thread, as the system
// says it (PhysicsFS reports what the last folder or archive it tried said,
// often "not found" for a file another one holds): ENOMEM when PhysicsFS ran
// out of memory, else the error of opening again the host file that holds
// path (the file itself, or the folder or archive it lies in), ENOENT when
// nothing mounted holds it, 0 when that open succeeds (PhysicsFS refused the
// file itself, as a damaged archive entry).
int vfs_open_errno(const char *path);

// The stream's operations.
Sint64 vfs_rwops_size(SDL_RWops *stream);
Sint64 vfs_rwops_seek(SDL_RWops *stream, Sint64 offset, int whence);
size_t vfs_rwops_read(SDL_RWops *stream, void *buffer, size_t size, size_t count);
size_t vfs_rwops_write(SDL_RWops *stream, const void *buffer, size_t size, size_t count);
int vfs_rwops_close(SDL_RWops *stream);

// The path without its "." components ("./x" and "a/./b" are "x" and
// "a/b"), which PhysicsFS refuses but host writes accept, so that reading,
// deleting and writing treat such a path alike.
std::string vfs_path_without_dots(const char *path);

// Ruby sources of a production build without remote hot reload come only
// from the game itself (its folder or archive), never from the preference
// folder, where the game saves and where remote hot reload once wrote
// downloaded copies. Called once the write directory has joined the search
// path: mounts every other element a second time under a mount point of its
// own, in front of the write directory; from then on vfs_source_path sends
// every read of a ".rb" or ".rbc" path there. False when some element could
// not be mounted (its sources are then missing, never taken from elsewhere).
bool vfs_keep_game_sources();
// The path that reading `path` uses, in *source: the game's own copy for a
// Ruby source while game sources are kept, otherwise path itself. False when
// that copy is not the game's own (a name the game lacks), so that nothing
// is read.
bool vfs_source_path(const char *path, std::string *source);

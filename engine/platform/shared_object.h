// The OS side of loading a game's native libraries: absolute paths, host
// folder checks and the exclusive copy a library inside an archive is loaded
// from.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

// Whether path names a folder on the host disk.
bool shared_object_is_host_dir(const char *path);

// The absolute form of path (realpath; the current folder joined in front
// when the file does not exist). Free with SDL_free; null when out of memory.
char *shared_object_absolute_path(const char *path);

// Creates path with exactly these bytes. Fails, touching nothing, when the
// name already exists: a library loaded from an earlier copy may map it.
bool shared_object_write_new(const char *path, const void *bytes, size_t length);

// Whether the file at path looks loadable on this machine: an ELF header for
// a 64-bit little-endian x86-64 shared object, its program headers inside the
// file and every loadable segment's file range inside the file's size. The
// dynamic loader maps a truncated library and the process dies of SIGBUS when
// it touches the missing pages, so nothing reaches the loader unchecked.
// Null when it passes, else the reason, a static text.
const char *shared_object_check_file(const char *path);

// Loads the library at path once in a short-lived process of its own, the
// engine's executable started again with the probe switch below: the dynamic
// loader dies of SIGSEGV or stops on an assertion of its own for damaged
// symbol, string, hash or relocation tables and init arrays that no quick
// check of the file sees, and the game must not die with it. Empty when the
// library loaded there; else why not: what the loader said, the signal that
// ended the process, that it stopped, or that it did not finish within
// deadline_ms (then the process is killed). Programs the library's load-time
// code started in that process are ended with it (its process group).
std::string shared_object_probe(const char *path, int deadline_ms);

// The probe process's side. The engine starts its own executable as
// "quovant --quovant-internal-dlopen-probe <path>" and nothing else: three
// arguments exactly, so no game folder or option a developer types reaches
// it. main() asks this first, before anything else starts (no SDL, no
// threads, no signal handlers of the engine's); the process then only
// dlopens the file and exits: 0 when it loaded, else 1 with the loader's
// message on standard error.
bool shared_object_probe_requested(int argc, char **argv);
[[noreturn]] void shared_object_probe_main(const char *path);

// The calling thread's signal mask while a library loads and registers in
// the game. The simulation thread blocks the quit signals (they are the main
// thread's to take), and programs a library starts from there, through
// fork or system(), would keep that mask and ignore `kill -TERM`: around the
// load no signal is blocked, as in a fresh process.
struct shared_object_signal_mask {
    sigset_t saved;
};
void shared_object_signals_unblock(shared_object_signal_mask *mask);
void shared_object_signals_restore(const shared_object_signal_mask *mask);

// A new folder "<parent>/<prefix>XXXXXX" that only this user may enter
// (mkdtemp). Null when it cannot be made; free with SDL_free.
char *shared_object_make_private_dir(const char *parent, const char *prefix);

// unlink and rmdir; failures are ignored (a folder still in use stays).
void shared_object_remove_file(const char *path);
void shared_object_remove_dir(const char *path);

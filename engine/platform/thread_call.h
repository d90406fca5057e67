// What another thread of this process is blocked in, read from the kernel's
// view of it: for saying what a wait that never ends waits for (a read on a
// hung network disk, an open of a device file).
#pragma once

#include <string>

// The calling thread's kernel id.
long thread_call_self_id(void);

// The file that thread tid's current system call works on: its path when
// the call is a file call (a read, a write, a seek, a lock, a sync, a stat
// or an open) on a file of the file system; empty when the thread is in
// none, the call is of another kind, or nothing can be told.
std::string thread_call_file(long tid);

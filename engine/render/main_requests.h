#pragma once
// Requests other threads hand to the main thread, which alone may touch the
// window and the clipboard: a new window title, and reading the clipboard.
// The main thread serves them once per frame.

#include <stdint.h>

struct render_context;

// How long a clipboard read waits for the main thread before giving up.
constexpr uint32_t MAIN_REQUESTS_CLIPBOARD_TIMEOUT_MS = 500;

// Queues a window title for the next frame (copied; the newest one queued
// before that frame wins). Any thread. A null title is ignored.
void main_requests_set_window_title(const char *title);

// The clipboard text as a new string (free with SDL_free), "" when there is
// none, nullptr only when memory runs out. On the main thread SDL is asked
// directly; on any other thread the request waits for the main thread's
// next frame, at most timeout_ms, and gives "" when that passes.
char *main_requests_get_clipboard(uint32_t timeout_ms = MAIN_REQUESTS_CLIPBOARD_TIMEOUT_MS);

// Main thread, once per frame: sets the queued title on ctx's window (ctx or
// its window may be null: the title is then dropped) and answers a waiting
// clipboard read.
void main_requests_serve(render_context *ctx);

// True on the thread that ran the program's static initialisation (main).
bool main_requests_on_main_thread();

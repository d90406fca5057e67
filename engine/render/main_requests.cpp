#include "render/main_requests.h"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/main_wake.h"
#include "render/render_context.h"

namespace {

std::mutex requests_lock;
std::condition_variable clipboard_answered;
char *pending_title = nullptr;
// Clipboard reads are numbered; an answer covers every read numbered up to
// clipboard_served, so a read made while the main thread is already asking
// SDL waits for the next frame rather than taking an older text.
uint64_t clipboard_asked = 0;
uint64_t clipboard_served = 0;
char *clipboard_answer = nullptr;

// Static initialisation runs on the process's main thread, before any other
// thread exists.
const std::thread::id main_thread_id = std::this_thread::get_id();

char *copy_or_empty(const char *text)
{
    return SDL_strdup(text ? text : "");
}

}  // namespace

bool main_requests_on_main_thread()
{
    return std::this_thread::get_id() == main_thread_id;
}

void main_requests_set_window_title(const char *title)
{
    if (!title) return;
    char *copy = SDL_strdup(title);
    if (!copy) return;
    std::lock_guard<std::mutex> hold(requests_lock);
    SDL_free(pending_title);
    pending_title = copy;
    main_wake_post();
}

char *main_requests_get_clipboard(uint32_t timeout_ms)
{
    if (main_requests_on_main_thread()) {
        char *text = SDL_GetClipboardText();
        if (text) return text;
        return copy_or_empty(nullptr);
    }
    std::unique_lock<std::mutex> hold(requests_lock);
    uint64_t ticket = ++clipboard_asked;
    main_wake_post();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A main thread that stopped drawing (shutting down, stalled) must not
    // hang the simulation: after the deadline the read gives "".
    bool served = clipboard_answered.wait_until(hold, deadline, [ticket] { return clipboard_served >= ticket; });
    return copy_or_empty(served ? clipboard_answer : nullptr);
}

void main_requests_serve(render_context *ctx)
{
    char *title;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> hold(requests_lock);
        title = pending_title;
        pending_title = nullptr;
        if (clipboard_asked > clipboard_served) ticket = clipboard_asked;
    }
    if (title) {
        if (ctx && ctx->window) SDL_SetWindowTitle(ctx->window, title);
        SDL_free(title);
    }
    if (!ticket) return;
    // Asked outside the lock: a clipboard owned by another program may take
    // a while to answer.
    char *text = SDL_GetClipboardText();
    {
        std::lock_guard<std::mutex> hold(requests_lock);
        SDL_free(clipboard_answer);
        clipboard_answer = text;
        clipboard_served = ticket;
    }
    clipboard_answered.notify_all();
}

/*
 * A mutex-guarded flag with a condition variable: posting sets the flag and wakes one waiter, and
 * each wait clears it, so several posts before a wait count as one.
 */
#include "core/main_wake.h"

#include <condition_variable>
#include <chrono>
#include <mutex>

static std::mutex wake_mutex;
static std::condition_variable wake_cond;
static bool wake_pending = false;

void main_wake_post()
{
    {
        std::lock_guard<std::mutex> lock(wake_mutex);
        wake_pending = true;
    }
    wake_cond.notify_one();
}

bool main_wake_wait(uint32_t timeout_ms)
{
    std::unique_lock<std::mutex> lock(wake_mutex);
    bool posted = wake_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return wake_pending; });
    wake_pending = false;
    return posted;
}

#pragma once
// A job that keeps the janitor's last worker (the one engine jobs go to)
// busy until released, so a test can tell what callers do while the worker
// is held up by other jobs or a slow disk.

#include <atomic>
#include <chrono>
#include <thread>

#include "core/janitor.h"

struct held_janitor {
    std::atomic<bool> started{false};
    std::atomic<bool> released{false};

    static void job(void *arg) {
        held_janitor *h = static_cast<held_janitor *>(arg);
        h->started = true;
        while (!h->released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Queues the job and waits until the worker runs it (a minute at most:
    // false when it did not).
    bool hold() {
        if (!janitor_submit(job, this, -1, false)) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!started) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

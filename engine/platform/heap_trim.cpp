#include "platform/heap_trim.h"

#include <SDL.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/janitor.h"

namespace {

std::atomic<bool> trim_waiting{false};
std::atomic<uint64_t> trims_done{0};
std::atomic<unsigned long> last_thread{0};
std::atomic<uint64_t (*)(void)> clock_override{nullptr};

// Asks not served yet: since when, and the latest.
std::mutex ask_mutex;
bool asked = false;
uint64_t first_ask = 0, last_ask = 0;

uint64_t now_ms(void)
{
    uint64_t (*clock)(void) = clock_override.load();
    return clock ? clock() : SDL_GetTicks64();
}

void trim_here(void)
{
    malloc_trim(0);
    last_thread.store((unsigned long)SDL_ThreadID());
    trims_done.fetch_add(1);
}

void trim_job(void *)
{
    // Cleared first: what is freed while this trim runs may need another.
    trim_waiting.store(false);
    trim_here();
}

}  // namespace

void heap_trim_now(void)
{
    if (!janitor_running()) {
        trim_here();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(ask_mutex);
        uint64_t now = now_ms();
        if (!asked)
            first_ask = now;
        asked = true;
        last_ask = now;
    }
    heap_trim_poll();
}

void heap_trim_poll(void)
{
    {
        std::lock_guard<std::mutex> lock(ask_mutex);
        if (!asked || trim_waiting.load())
            return;
        uint64_t now = now_ms();
        if (now - last_ask < HEAP_TRIM_QUIET_MS && now - first_ask < HEAP_TRIM_LONGEST_MS)
            return;
        asked = false;
        trim_waiting.store(true);
    }
    if (janitor_submit(trim_job, nullptr, -1, false))
        return;
    trim_waiting.store(false);
    trim_here();
}

bool heap_trim_after_free(uint64_t freed_bytes)
{
    if (freed_bytes < HEAP_TRIM_BYTES)
        return false;
    heap_trim_now();
    return true;
}

uint64_t heap_resident_bytes(void)
{
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = 0;
    unsigned long long size = 0, resident = 0;
    if (sscanf(text, "%llu %llu", &size, &resident) != 2)
        return 0;
    return (uint64_t)resident * (uint64_t)sysconf(_SC_PAGESIZE);
}

uint64_t heap_slack_bytes(void)
{
    uint64_t resident = heap_resident_bytes();
    struct mallinfo2 m = mallinfo2();
    uint64_t held = (uint64_t)m.uordblks + (uint64_t)m.hblkhd;
    return resident > held ? resident - held : 0;
}

bool heap_trim_slack(uint64_t *after_last_trim)
{
    uint64_t slack = heap_slack_bytes();
    if (slack < *after_last_trim) {
        // Slack shrank (a trim ran, or pages were taken again): measure
        // growth from here.
        *after_last_trim = slack;
        return false;
    }
    if (slack - *after_last_trim < HEAP_TRIM_SLACK_BYTES)
        return false;
    heap_trim_now();
    // The trim may still be waiting: until it has run, this level is the
    // mark, and the first look after it lowers the mark to what it left.
    *after_last_trim = heap_trim_waiting() ? slack : heap_slack_bytes();
    return true;
}

uint64_t heap_trim_count(void)
{
    return trims_done.load();
}

bool heap_trim_waiting(void)
{
    std::lock_guard<std::mutex> lock(ask_mutex);
    return asked || trim_waiting.load();
}

void heap_trim_set_clock(uint64_t (*clock)(void))
{
    clock_override.store(clock);
}

unsigned long heap_trim_last_thread(void)
{
    return last_thread.load();
}

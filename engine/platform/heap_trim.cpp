#include "platform/heap_trim.h"

#include <SDL.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "core/janitor.h"

namespace {

std::atomic<bool> trim_waiting{false};
std::atomic<uint64_t> trims_done{0};
std::atomic<unsigned long> last_thread{0};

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
    if (trim_waiting.exchange(true))
        return;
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
    *after_last_trim = trim_waiting.load() ? slack : heap_slack_bytes();
    return true;
}

uint64_t heap_trim_count(void)
{
    return trims_done.load();
}

bool heap_trim_waiting(void)
{
    return trim_waiting.load();
}

unsigned long heap_trim_last_thread(void)
{
    return last_thread.load();
}

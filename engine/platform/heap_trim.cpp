#include "platform/heap_trim.h"

#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <unistd.h>

bool heap_trim_after_free(uint64_t freed_bytes)
{
    if (freed_bytes < HEAP_TRIM_BYTES)
        return false;
    heap_trim_now();
    return true;
}

void heap_trim_now(void)
{
    malloc_trim(0);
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
        // Slack shrank (pages taken again): measure growth from here.
        *after_last_trim = slack;
        return false;
    }
    if (slack - *after_last_trim < HEAP_TRIM_SLACK_BYTES)
        return false;
    heap_trim_now();
    *after_last_trim = heap_slack_bytes();
    return true;
}

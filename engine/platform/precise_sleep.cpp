#include "platform/precise_sleep.h"

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

void precise_sleep_prepare_thread()
{
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
}

void precise_sleep_ns(int64_t ns)
{
    if (ns <= 0)
        return;
    struct timespec rest;
    rest.tv_sec = (time_t)(ns / 1000000000);
    rest.tv_nsec = (long)(ns % 1000000000);
    // A signal may end the sleep early; the caller re-reads the clock anyway.
    while (nanosleep(&rest, &rest) == -1 && errno == EINTR) {
    }
}

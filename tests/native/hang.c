/* A library whose constructor never returns: whatever process loads it
 * hangs there. */
#include <unistd.h>

__attribute__((constructor)) static void never_returns(void)
{
    for (;;)
        pause();
}

#include "platform/heap_trim.h"

#include <malloc.h>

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

#include "platform/mapped_memory.h"

#include <sys/mman.h>
#include <unistd.h>

void *mapped_alloc(size_t size)
{
    // Every page is written at once (an answer is copied in whole): the
    // kernel filling them in one go costs about half what a fault per page
    // does.
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void *mapped_resize(void *block, size_t old_size, size_t new_size)
{
    void *p = mremap(block, old_size, new_size, MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
}

void mapped_free(void *block, size_t size)
{
    if (block)
        munmap(block, size);
}

size_t mapped_release_front(void *block, size_t done)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t whole = done / page * page;
    if (block && whole)
        madvise(block, whole, MADV_DONTNEED);
    return whole;
}

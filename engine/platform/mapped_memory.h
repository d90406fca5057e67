#pragma once
// Blocks of their own pages for buffers of megabytes that come and go (the
// web server's answers): freeing one gives its memory back to the system at
// once, which the heap does not promise (a thread's heap keeps the free
// block at its end, up to the trim threshold set in main, whatever a trim
// asks).

#include <stddef.h>

// Null when the system has no room.
void *mapped_alloc(size_t size);
// Keeps the first min(old_size, new_size) bytes; null (the block unchanged)
// when the system has no room.
void *mapped_resize(void *block, size_t old_size, size_t new_size);
void mapped_free(void *block, size_t size);
// Gives back the pages wholly inside the first used bytes of a block that
// will not be read there again (an answer's part already sent); they read
// as zeros afterwards. Returns how many bytes that covers (done rounded
// down to whole pages).
size_t mapped_release_front(void *block, size_t done);

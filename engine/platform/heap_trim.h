#pragma once
// Freed blocks of megabytes usually sit in the middle of the heap, where the
// allocator keeps their pages for later: a burst (a decoded sound, the
// server's answers) would stay resident for the rest of the run. Callers that
// have just freed a lot give those pages back here.
//
// A trim walks every free list of the heap and can take many milliseconds,
// so none runs on the caller's thread: it is a job of the janitor's engine
// worker (with no workers, the main thread runs it after its frame). At
// most one trim waits at a time; asking again while one waits asks for
// nothing more, since that trim gives back what is free when it runs. Nor
// does one run in the middle of a burst, where the pages it gives back
// would be taken again at once (a page fault each, and the heap locked
// while the trim walks it): a trim is due once nobody asked for
// HEAP_TRIM_QUIET_MS, or HEAP_TRIM_LONGEST_MS after the first ask it
// serves. heap_trim_poll, called every tick, starts one that came due.
// Without a janitor (before start-up, after shutdown, in tools) the caller
// trims at once.

#include <stdint.h>

// Bytes freed at once from which giving pages back is worth its cost (the
// trim walks the allocator's free lists).
constexpr uint64_t HEAP_TRIM_BYTES = 1u << 20;

// Asks for the heap's free pages to be given back when freed_bytes is at
// least HEAP_TRIM_BYTES; true when it asked.
bool heap_trim_after_free(uint64_t freed_bytes);
// The same whatever was freed: for a caller that knows others (the game's
// collector) have let go of large blocks since.
void heap_trim_now(void);

// Resident bytes of this process (0 when /proc cannot be read).
uint64_t heap_resident_bytes(void);

// Resident memory no live block holds: free pages the heap kept, plus what
// is not the allocator's at all (code, stacks, mappings).
uint64_t heap_slack_bytes(void);

// Slack growth from which heap_trim_slack gives pages back.
constexpr uint64_t HEAP_TRIM_SLACK_BYTES = 8u << 20;

// Asks for the heap's free pages back when the slack has grown by
// HEAP_TRIM_SLACK_BYTES since *after_last_trim (which it updates; start at
// 0): for a caller that cannot know how much others freed (a garbage
// collector's sweep). Live data, however much, is no slack and never makes
// it trim. True when it asked.
bool heap_trim_slack(uint64_t *after_last_trim);

constexpr uint64_t HEAP_TRIM_QUIET_MS = 500;
constexpr uint64_t HEAP_TRIM_LONGEST_MS = 5000;

// Starts a trim that was asked for and has come due (cheap otherwise).
void heap_trim_poll(void);

// Trims done since start, and whether one was asked for and has not run
// yet (tests, benchmarks).
uint64_t heap_trim_count(void);
bool heap_trim_waiting(void);
// The thread (SDL thread id) that ran the last trim; 0 before the first.
unsigned long heap_trim_last_thread(void);
// Tests: the millisecond clock the timing uses (null: SDL_GetTicks64).
void heap_trim_set_clock(uint64_t (*clock)(void));

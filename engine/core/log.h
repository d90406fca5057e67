// The engine log. Any thread may queue an entry; nobody writes while logging.
// Once per tick the simulation tick detaches the queue (log_take_entries),
// hands the entries to Ruby and hands the list over for publication
// (log_publish_later): a janitor job writes each entry as one line to the
// log file and, when asked, hands it to standard output's own writer. Text
// for standard output alone (Ruby's print and p) travels the same queue, so
// standard output shows everything in the order it was written.
//
// Start-up brings logging up in two stages: log_init early, so everything
// from then on is queued, and log_configure once the virtual file system and
// the cvar files are ready (cvars, threshold, subsystem filter, log file).
#pragma once

#include <SDL_stdinc.h>

#include <cstddef>
#include <cstdint>

enum log_level : uint32_t {
    LOG_SPAM = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARN = 3,
    LOG_ERROR = 4,
    LOG_UNFILTERED = 0x7ffffffe,
    LOG_NOTHING = 0x7fffffff,  // only ever a threshold
};

// A text shared by reference (a long message and the file it is also
// appended to): one copy, or the bytes of their owner, for every user, let
// go with the last reference. Safe to pass between threads.
struct log_text;

// A copy of length bytes with a zero byte after them; one reference. Null
// when memory runs out.
log_text *log_text_new(const char *bytes, size_t length);
// The bytes themselves, not a copy; one reference. They must stay as they
// are, with a zero byte at bytes[length], until release(owner) runs, on the
// thread that lets go of the last reference. Null when memory runs out
// (release is not called then).
log_text *log_text_borrow(const char *bytes, size_t length, void (*release)(void *owner), void *owner);
log_text *log_text_retain(log_text *text);
void log_text_release(log_text *text);
const char *log_text_bytes(const log_text *text);
size_t log_text_length(const log_text *text);
// Its length when its bytes are their owner's (log_text_borrow), 0 for a
// copy.
size_t log_text_lent_bytes(const log_text *text);

// Lent texts waiting to be written weigh apart from copies: they are in
// memory already, and the owner's texts a writer may hold up to at most.
constexpr size_t LOG_LENT_WAITING_MAX = 256u << 20;

// One queued line. Record and both texts are one allocation: the subsystem
// text follows the record, the message follows the subsystem's terminator;
// except for an entry of log_write_text, whose message is its shared text.
struct log_entry {
    uint32_t level;       // any value; unknown ones print as '?' without colour
    uint64_t ticks;       // SDL milliseconds when the entry was queued (64-bit: never wraps)
    const char *subsystem;
    const char *message;
    log_entry *next;
    log_text *text;       // the message's shared text (the entry holds a reference), or null
    void *origin;         // the caller's own object for the message (log_write_text), or null
    size_t bytes;         // what the entry holds: its allocation and its shared text
    // Text of log_write_stdout: bytes (text, which may hold zero bytes)
    // for standard output alone, not a line of the log; level and subsystem
    // mean nothing.
    bool stdout_only;
};

// Owned by one call site of log_rate_limited (one thread only); starts at 0.
typedef int32_t log_limiter;

// Number of calls one log_rate_limited site logs before it falls silent.
constexpr int32_t LOG_RATE_LIMIT = 30;

// One call site's limiter for a line about something that recurs for as
// long as the program runs (the simulation falling behind, connections the
// server drops): at most one line per interval, each telling how often it
// happened since the line before, so the site never falls silent for good
// as a capped one does. Owned by one call site on one thread; zero at start.
struct log_interval {
    bool logged;       // the site has logged a line
    uint64_t last_ms;  // when it did
    uint64_t count;    // occurrences since then, not logged
    uint64_t amount;   // what they add up to, in the caller's unit
};

// Which prefixes a line carries (log.level_char, log.timing, log.subsystem).
struct log_line_parts {
    bool level_char;
    bool timing;
    bool subsystem;
};

// First stage: empties the queue, creates its mutex and queues the banner.
// False (SDL's error set) when the mutex cannot be created.
bool log_init(void);

// Second stage: registers the eight log cvars (locking log.filename,
// log.level and log.filter_subsystems), sets threshold and filter, opens the
// log file and drops queued entries the configuration filters out. False
// with SDL's error set when a cvar cannot be registered or memory runs out.
bool log_configure(void);

// Text for standard output that is not a log line (Kernel#print and #p, the
// JSON converter's notes): queued with the log's entries as an entry of its
// own (stdout_only), so that it reaches standard output in the order it was
// written among the log's lines, as it is (no prefix, no line end added),
// whether or not log.stdout is on, and goes nowhere else. Before log_init
// and after log_quit it goes to standard output's writer at once.
void log_write_stdout(const char *bytes, size_t length);

// Queues one entry. A null subsystem is stored as "???", a null message as
// "(null)". Does nothing before log_init or after log_quit. Exported to
// native extensions under this name.
extern "C" void qvx_log_write(const char *subsystem, int level, const char *message);

// Queues one entry whose message is text, shared rather than copied (the
// entry takes a reference of its own). origin is kept with it for whoever
// takes the entries (the simulation hands the message to Ruby, and passes
// the Ruby String the message came from instead of a copy). text must hold
// no zero byte. True when queued; false when dropped (level or subsystem
// filtered, logging not running, memory).
bool log_write_text(const char *subsystem, uint32_t level, log_text *text, void *origin);

// printf-style helpers at LOG_SPAM .. LOG_ERROR and LOG_UNFILTERED. They skip
// formatting altogether when the threshold is above their level.
void log_spam(const char *subsystem, const char *format, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_debug(const char *subsystem, const char *format, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_info(const char *subsystem, const char *format, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_warn(const char *subsystem, const char *format, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_error(const char *subsystem, const char *format, ...) SDL_PRINTF_VARARG_FUNC(2);
void log_unfiltered(const char *subsystem, const char *format, ...) SDL_PRINTF_VARARG_FUNC(2);

// LOG_ERROR on "Engine": the message followed by " (<PhysicsFS's text for
// this thread's last error>)". Reads, and so resets, that error.
void log_physfs_error(const char *format, ...) SDL_PRINTF_VARARG_FUNC(1);

// Logs the first LOG_RATE_LIMIT calls of one site; the last of them is
// followed directly (no other thread's entry between) by the notice
// "(Too many logs entries like this, not logging it again.)". Later calls are
// dropped. Every call counts, whether or not the threshold let it through.
void log_rate_limited(log_limiter *limiter, const char *subsystem, uint32_t level, const char *format, ...)
    SDL_PRINTF_VARARG_FUNC(4);

// Counts one occurrence at now_ms (a millisecond clock that never goes
// back) worth amount in the caller's unit. True when a line is due: the
// site's first occurrence, or the first one interval_ms or more after its
// last line. *count and *total then hold the occurrences since that line,
// this one included, and their amounts added up (either may be null), and
// the site counts again from nothing; the caller logs them in its line.
bool log_interval_due(log_interval *site, uint64_t now_ms, uint64_t interval_ms, uint64_t amount, uint64_t *count,
                      uint64_t *total);

// Detaches the whole queue, oldest first; nullptr when it is empty.
log_entry *log_take_entries(void);

// Writes every entry of the list as one line (log file with CR LF) and,
// when log.stdout, hands the lines to standard output's own writer
// (core/stdout_queue.h), which may leave them out but never holds this up;
// a stdout_only entry's text goes to standard output alone, in its place
// among the lines.
// Does not free the list. Safe from any thread; concurrent publications are
// serialised.
void log_publish(const log_entry *list);

// What taken entries may weigh (their bytes, each counted with
// LOG_WAITING_RECORD_BYTES more, a lent message apart) while they wait to
// be published.
constexpr size_t LOG_WAITING_MAX = 4u << 20;
constexpr size_t LOG_WAITING_RECORD_BYTES = 64;

// Hands a taken list over for publication, oldest first, and takes it: a
// janitor job publishes every list waiting in one go, after the ones
// before it. A caller that finds LOG_WAITING_MAX (or LOG_LENT_WAITING_MAX
// of lent messages) waiting waits until the job has taken it
// (core/janitor_batch.h), so a flood of lines slows the caller (the
// simulation) rather than growing, and log_quit publishes that much at
// most. False when no job could be queued: the list was published on the
// calling thread.
bool log_publish_later(log_entry *list);

// Publishes every list waiting, on the calling thread, after the one
// another thread may be publishing.
void log_publish_waiting(void);

// What waits to be published, counted as the bound counts it.
size_t log_waiting(void);

void log_free_entries(log_entry *list);

// For an exit that cannot wait for log_quit, once everything is
// published: standard output gets STDOUT_QUEUE_EXIT_MS at most and is
// stopped, and the lines it did not get are told of as log_quit tells of
// them (log file, flushed, and standard error). Logging keeps running.
void log_stdout_finish_for_exit(void);

// Appends the line of one entry (level, subsystem, message, the time now)
// straight to the log file, with a descriptor of its own: not through the
// publication's lock and file handle, which a thread held up inside a
// write may keep. For a last line at exit when the publication does not
// take it in time: nothing may be published after it, since the
// publication writes at its own place in the file. False when there is no
// log file or the write failed.
bool log_write_line_direct(uint32_t level, const char *subsystem, const char *message);

// Whether the log file is open: lines published now reach it (a failed
// write closes it). False before logging is configured, without a file
// name, and after log_quit.
bool log_file_is_open(void);

// For the start-up failure report: configures logging when that has not
// happened yet, then log_quit.
void log_flush_for_exit(void);

// Queues "Logging shutting down", publishes and frees everything waiting
// and queued, gives standard output STDOUT_QUEUE_EXIT_MS at most to take
// its lines and stops it (stdout_queue_finish), and when it did not get
// them all (a reader that stopped or left), says how many it did not get in
// the log file and on standard error (LOG_STDOUT_MISSED_FORMAT); then
// closes the log file and destroys the queue's mutex.
void log_quit(void);

// The line of an exit at which standard output did not get every line, with
// their number.
#define LOG_STDOUT_MISSED_FORMAT \
    "Standard output did not get %zu lines before the exit; the log file keeps every log line."
// How long the exit waits for standard error to take that line (it may be a
// pipe nobody reads too).
constexpr int LOG_STDERR_EXIT_MS = 500;

// The line log_publish writes for an entry, without a line end (free with
// SDL_free); nullptr when memory runs out.
char *log_format_line(const log_entry *entry, log_line_parts parts);

// The level character of a line: '.', '?', '-', '#', '!', '*'; '?' for any
// other value.
char log_level_char(uint32_t level);

// The terminal colour code of a level (90, 92, 97, 93, 91, 96); 0 when the
// level has none.
int log_level_color(uint32_t level);

// The threshold in effect: entries of a lower level are dropped when queued.
uint32_t log_threshold(void);

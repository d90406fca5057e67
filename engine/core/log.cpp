#include "core/log.h"

#include "buildinfo.h"
#include "core/cvar.h"
#include "core/janitor_batch.h"
#include "core/metadata.h"
#include "core/stdout_queue.h"
#include "core/text.h"
#include "core/vfs.h"
#include "platform/host_file.h"
#include "platform/local_time.h"

#include <SDL_error.h>
#include <SDL_mutex.h>
#include <SDL_platform.h>
#include <SDL_timer.h>
#include <fcntl.h>
#include <physfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

// The build stamps the date; the time of day comes from it too when it gives
// one, otherwise from the compilation of this file.
#ifdef QUOVANT_BUILD_TIME
#define LOG_BUILD_TIME QUOVANT_BUILD_TIME
#else
#define LOG_BUILD_TIME __TIME__
#endif

namespace {

const char *const LOG_RATE_LIMIT_NOTICE = "(Too many logs entries like this, not logging it again.)";

struct log_level_name {
    const char *name;
    uint32_t level;
};

const log_level_name LOG_LEVEL_NAMES[] = {
    {"spam", LOG_SPAM},   {"debug", LOG_DEBUG},           {"info", LOG_INFO},       {"warn", LOG_WARN},
    {"error", LOG_ERROR}, {"unfiltered", LOG_UNFILTERED}, {"nothing", LOG_NOTHING},
};

// Read without the queue mutex by the printf-style helpers (and by other
// threads), so they are atomics.
std::atomic<bool> log_initialised{false};
std::atomic<bool> log_configured{false};
std::atomic<uint32_t> log_threshold_value{LOG_DEBUG};

// Guarded by log_mutex: the queue and the subsystem filter.
SDL_mutex *log_mutex = nullptr;
log_entry *log_queue_head = nullptr;
log_entry *log_queue_tail = nullptr;
char **log_filter = nullptr;
int log_filter_count = 0;

// Publication may happen on a janitor worker and, when a job cannot be
// submitted, on the simulation thread at the same time; the file handle and
// the order of lines on the outputs are kept by this lock.
std::mutex log_publish_mutex;
PHYSFS_File *log_file = nullptr;
// The log file's path on the host, for log_write_line_direct. Written while
// logging is configured, before other threads write to the log.
char log_file_host_path[4096] = "";
const PHYSFS_uint64 LOG_FILE_BUFFER_BYTES = 64 * 1024;
// A shared message this long goes to standard output by reference.
const size_t LOG_STDOUT_SHARED_BYTES = 64 * 1024;

// Taken lists waiting to be published (log_publish_later), oldest first,
// as one list.
struct log_waiting_list {
    log_entry *head = nullptr;
    log_entry *tail = nullptr;
};

void log_publish_batch(log_waiting_list &batch);

janitor_batch<log_waiting_list> log_waiting_batch = {LOG_WAITING_MAX, LOG_LENT_WAITING_MAX, log_publish_batch};

// Cvar-backed values. The texts belong to the registry and are only read
// through cvar_get_string_copy; the flags are single 32-bit stores by the
// registry and are read here with atomic loads, since publication runs on
// another thread.
char *log_cvar_filename = nullptr;
char *log_cvar_level = nullptr;
char *log_cvar_filter = nullptr;
int32_t log_cvar_stdout = 0;
int32_t log_cvar_timing = 1;
int32_t log_cvar_level_char = 1;
int32_t log_cvar_subsystem = 1;
int32_t log_cvar_stdout_color = 0;

int32_t log_flag(const int32_t &flag) { return __atomic_load_n(&flag, __ATOMIC_RELAXED); }

void log_lock() {
    if (log_mutex) SDL_LockMutex(log_mutex);
}

void log_unlock() {
    if (log_mutex) SDL_UnlockMutex(log_mutex);
}

void log_filter_free(char **filter, int count) {
    for (int i = 0; i < count; i++) SDL_free(filter[i]);
    SDL_free(filter);
}

// Caller holds log_mutex.
bool log_subsystem_filtered(const char *subsystem) {
    for (int i = 0; i < log_filter_count; i++) {
        if (SDL_strcasecmp(log_filter[i], subsystem) == 0) return true;
    }
    return false;
}

// Caller holds log_mutex.
bool log_entry_dropped(uint32_t level, const char *subsystem) {
    return level < log_threshold_value.load() || log_subsystem_filtered(subsystem);
}

void log_vwrite(const char *subsystem, uint32_t level, const char *format, va_list args) {
    char *message = str_vformat(format, args);
    if (!message) return;  // dropped without a trace, like any allocation failure here
    qvx_log_write(subsystem, static_cast<int>(level), message);
    SDL_free(message);
}

void log_vhelper(const char *subsystem, uint32_t level, const char *format, va_list args) {
    // Tested before formatting, and before configuration too, so that spam
    // costs nothing when it is not wanted.
    if (!log_initialised.load() || log_threshold_value.load() > level) return;
    log_vwrite(subsystem, level, format, args);
}

const char *log_default_game_id() {
    const cvar_spec *specs = metadata_cvar_specs();
    for (int i = 0; specs && i < METADATA_CVAR_COUNT; i++) {
        if (SDL_strcmp(specs[i].name, "game_metadata.gameid") == 0) return specs[i].default_text;
    }
    return "quovant";
}

// Splits "a, b,,B" into new names, blanks (spaces only) trimmed, empty
// pieces skipped, names repeated in another case kept once.
bool log_parse_filter(const char *text, char ***out_filter, int *out_count) {
    char **filter = nullptr;
    int count = 0;
    const char *piece = text;
    while (piece) {
        const char *comma = SDL_strchr(piece, ',');
        const char *end = comma ? comma : piece + SDL_strlen(piece);
        const char *start = piece;
        while (start < end && *start == ' ') start++;
        while (end > start && end[-1] == ' ') end--;
        piece = comma ? comma + 1 : nullptr;
        if (start == end) continue;

        const size_t length = static_cast<size_t>(end - start);
        bool known = false;
        for (int i = 0; i < count && !known; i++) {
            known = SDL_strlen(filter[i]) == length && SDL_strncasecmp(filter[i], start, length) == 0;
        }
        if (known) continue;

        char *name = static_cast<char *>(SDL_malloc(length + 1));
        char **grown = name ? static_cast<char **>(SDL_realloc(filter, sizeof(char *) * (count + 1))) : nullptr;
        if (!grown) {
            SDL_free(name);
            log_filter_free(filter, count);
            SDL_OutOfMemory();
            return false;
        }
        SDL_memcpy(name, start, length);
        name[length] = '\0';
        filter = grown;
        filter[count++] = name;
    }
    *out_filter = filter;
    *out_count = count;
    return true;
}

bool log_register_cvars(bool production) {
    char *game_id = cvar_get_string_copy("game_metadata.gameid");
    char *default_filename = str_format("%s.log", game_id ? game_id : log_default_game_id());
    SDL_free(game_id);
    if (!default_filename) {
        SDL_OutOfMemory();
        return false;
    }

    const bool ok =
        cvar_register_string("log.filename", "filename to write log data to", &log_cvar_filename, default_filename) &&
        cvar_register_string(
            "log.level",
            "One of [spam, debug, info, warn, error, unfiltered, nothing]. Filter out everything less than.",
            &log_cvar_level, production ? "info" : "debug") &&
        cvar_register_string("log.filter_subsystems", "Comma-separated list of subsystems to ignore logging for",
                             &log_cvar_filter, "") &&
        cvar_register_bool("log.stdout", "True if we should write logs to stdout", &log_cvar_stdout, !production) &&
        cvar_register_bool("log.timing", "True if we should include the timing in the log output", &log_cvar_timing,
                           true) &&
        cvar_register_bool("log.level_char",
                           "True if we should include the logging level character in the log output",
                           &log_cvar_level_char, true) &&
        cvar_register_bool("log.subsystem", "True if we should include the subsystem name in the log output",
                           &log_cvar_subsystem, true) &&
        cvar_register_bool("log.stdout_color", "True if we should colorize logs sent to stdout",
                           &log_cvar_stdout_color, isatty(STDOUT_FILENO) != 0);
    SDL_free(default_filename);
    return ok;
}

// Opens "logs/<name>" (or the name itself when it holds a '/') in the write
// directory; a failure is logged and logging goes on without a file.
bool log_open_file(const char *name) {
    char *path = SDL_strchr(name, '/') ? SDL_strdup(name) : str_format("logs/%s", name);
    if (!path) {
        SDL_OutOfMemory();
        return false;
    }
    PHYSFS_File *file = vfs_open_write_kept(path);
    // A publication's lines go out in a few writes, flushed at its end,
    // rather than three writes a line.
    if (file) PHYSFS_setBuffer(file, LOG_FILE_BUFFER_BYTES);
    const char *write_dir = PHYSFS_getWriteDir();
    if (file && write_dir)
        SDL_snprintf(log_file_host_path, sizeof log_file_host_path, "%s/%s", write_dir, path);
    if (!file) {
        log_physfs_error("Failed to open logfile '%s'", path);
        log_error("Engine", "Continuing on without log file, hoping this log info is going elsewhere, too.");
    }
    SDL_free(path);

    std::lock_guard<std::mutex> guard(log_publish_mutex);
    if (log_file) PHYSFS_close(log_file);
    log_file = file;
    return true;
}

void log_close_file() {
    std::lock_guard<std::mutex> guard(log_publish_mutex);
    if (log_file) PHYSFS_close(log_file);
    log_file = nullptr;
}

}  // namespace

char log_level_char(uint32_t level) {
    switch (level) {
    case LOG_SPAM: return '.';
    case LOG_DEBUG: return '?';
    case LOG_INFO: return '-';
    case LOG_WARN: return '#';
    case LOG_ERROR: return '!';
    case LOG_UNFILTERED: return '*';
    default: return '?';
    }
}

int log_level_color(uint32_t level) {
    switch (level) {
    case LOG_SPAM: return 90;
    case LOG_DEBUG: return 92;
    case LOG_INFO: return 97;
    case LOG_WARN: return 93;
    case LOG_ERROR: return 91;
    case LOG_UNFILTERED: return 96;
    default: return 0;
    }
}

uint32_t log_threshold(void) { return log_threshold_value.load(); }

bool log_init(void) {
    // A second start without log_quit must not leak what the first one left.
    log_entry *leftover = log_take_entries();
    log_free_entries(leftover);
    log_free_entries(janitor_batch_take(&log_waiting_batch).head);
    if (log_mutex) {
        SDL_DestroyMutex(log_mutex);
        log_mutex = nullptr;
    }
    log_filter_free(log_filter, log_filter_count);
    log_filter = nullptr;
    log_filter_count = 0;
    log_configured = false;
    log_threshold_value = LOG_DEBUG;
    log_file_host_path[0] = '\0';

    // Standard output stopped at an earlier log_quit takes lines again.
    stdout_queue_resume();

    // SDL's mutexes are recursive, which log_rate_limited relies on.
    log_mutex = SDL_CreateMutex();
    if (!log_mutex) return false;
    log_initialised = true;

    int32_t year, month, day, hour, minute, second;
    local_time_fields(&year, &month, &day, &hour, &minute, &second);
    log_unfiltered("Engine", "Log started at %d/%d/%d %d:%d:%d", static_cast<int>(year), static_cast<int>(month),
                   static_cast<int>(day), static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second));
    log_unfiltered("Engine", "This copy of the engine is git hash %s, built on %s, at %s", QUOVANT_GIT_HASH,
                   QUOVANT_BUILD_DATE, LOG_BUILD_TIME);
    log_unfiltered("Engine", "Platform: %s", SDL_GetPlatform());
    return true;
}

bool log_configure(void) {
    const bool production = game_metadata.deployment != 0;
    if (!log_register_cvars(production)) return false;

    // Their values came from the command line and the cvar files; nothing
    // may change them while the log runs.
    cvar_lock("log.filename");
    cvar_lock("log.level");
    cvar_lock("log.filter_subsystems");

    char *level_text = cvar_get_string_copy("log.level");
    if (!level_text) {
        SDL_OutOfMemory();
        return false;
    }
    bool level_known = false;
    for (const log_level_name &entry : LOG_LEVEL_NAMES) {
        if (SDL_strcmp(level_text, entry.name) == 0) {
            log_threshold_value = entry.level;
            level_known = true;
            break;
        }
    }
    if (!level_known) {
        log_error("Engine", "Cvar log.level value '%s' is unknown. Defaulting to '%s'.", level_text,
                  production ? "info" : "debug");
        log_threshold_value = production ? LOG_INFO : LOG_DEBUG;
    }
    SDL_free(level_text);

    char *filter_text = cvar_get_string_copy("log.filter_subsystems");
    char **filter = nullptr;
    int filter_count = 0;
    const bool filter_ok = filter_text && log_parse_filter(filter_text, &filter, &filter_count);
    SDL_free(filter_text);
    if (!filter_ok) {
        SDL_OutOfMemory();
        return false;
    }

    char *filename = cvar_get_string_copy("log.filename");
    if (!filename) {
        log_filter_free(filter, filter_count);
        SDL_OutOfMemory();
        return false;
    }
    const bool file_ok = filename[0] == '\0' || !PHYSFS_isInit() || log_open_file(filename);
    SDL_free(filename);
    if (!file_ok) {
        log_filter_free(filter, filter_count);
        return false;
    }

    // Entries queued before now were kept whatever their level; drop those
    // the configuration does not want.
    log_lock();
    log_filter_free(log_filter, log_filter_count);
    log_filter = filter;
    log_filter_count = filter_count;
    log_configured = true;
    log_entry *previous = nullptr;
    log_entry *entry = log_queue_head;
    while (entry) {
        log_entry *next = entry->next;
        if (!entry->stdout_only && log_entry_dropped(entry->level, entry->subsystem)) {
            if (previous) {
                previous->next = next;
            } else {
                log_queue_head = next;
            }
            if (log_queue_tail == entry) log_queue_tail = previous;
            entry->next = nullptr;
            log_free_entries(entry);
        } else {
            previous = entry;
        }
        entry = next;
    }
    log_unlock();
    return true;
}

struct log_text {
    std::atomic<int> references;
    size_t length;
    const char *bytes;  // right after the record, or the owner's
    void (*release)(void *owner);  // null for a copy
    void *owner;
};

log_text *log_text_new(const char *bytes, size_t length) {
    if (length > SIZE_MAX - sizeof(log_text) - 1) return nullptr;
    void *memory = SDL_malloc(sizeof(log_text) + length + 1);
    if (!memory) return nullptr;
    log_text *text = new (memory) log_text;
    text->references = 1;
    text->length = length;
    char *copy = reinterpret_cast<char *>(text + 1);
    if (length > 0) SDL_memcpy(copy, bytes, length);
    copy[length] = '\0';
    text->bytes = copy;
    text->release = nullptr;
    text->owner = nullptr;
    return text;
}

log_text *log_text_borrow(const char *bytes, size_t length, void (*release)(void *owner), void *owner) {
    void *memory = SDL_malloc(sizeof(log_text));
    if (!memory) return nullptr;
    log_text *text = new (memory) log_text;
    text->references = 1;
    text->length = length;
    text->bytes = bytes;
    text->release = release;
    text->owner = owner;
    return text;
}

log_text *log_text_retain(log_text *text) {
    if (text) text->references.fetch_add(1);
    return text;
}

void log_text_release(log_text *text) {
    if (!text || text->references.fetch_sub(1) != 1) return;
    if (text->release) text->release(text->owner);
    text->~log_text();
    SDL_free(text);
}

const char *log_text_bytes(const log_text *text) { return text ? text->bytes : ""; }

size_t log_text_length(const log_text *text) { return text ? text->length : 0; }

size_t log_text_lent_bytes(const log_text *text) { return text && text->release ? text->length : 0; }

namespace {

// Queues one entry with its own copy of subsystem and, unless text is given,
// of message; text's reference then goes to the entry. A stdout_only entry
// is no line of the log: level and filter do not apply.
bool log_queue(const char *subsystem, uint32_t level, const char *message, log_text *text, void *origin,
               bool stdout_only = false) {
    if (!log_initialised.load()) return false;
    if (!message) message = "(null)";
    if (!subsystem) subsystem = "???";

    log_lock();
    if (!stdout_only && log_configured.load() && log_entry_dropped(level, subsystem)) {
        log_unlock();
        return false;
    }
    const size_t subsystem_length = SDL_strlen(subsystem);
    // A long message is copied here, under the lock: only entries without a
    // shared text have one.
    const size_t message_length = text ? 0 : SDL_strlen(message);
    log_entry *entry = static_cast<log_entry *>(SDL_malloc(sizeof(log_entry) + subsystem_length + message_length + 2));
    if (!entry) {
        log_unlock();
        return false;
    }
    char *subsystem_copy = reinterpret_cast<char *>(entry + 1);
    char *message_copy = subsystem_copy + subsystem_length + 1;
    SDL_memcpy(subsystem_copy, subsystem, subsystem_length + 1);
    if (!text) SDL_memcpy(message_copy, message, message_length + 1);
    entry->level = level;
    entry->subsystem = subsystem_copy;
    entry->message = text ? text->bytes : message_copy;
    entry->next = nullptr;
    entry->text = text;
    entry->origin = origin;
    entry->bytes = sizeof(log_entry) + subsystem_length + message_length + 2 + (text ? text->length : 0);
    entry->stdout_only = stdout_only;
    // Taken under the lock so the counts never decrease along the queue.
    entry->ticks = SDL_GetTicks64();
    if (log_queue_tail) {
        log_queue_tail->next = entry;
    } else {
        log_queue_head = entry;
    }
    log_queue_tail = entry;
    log_unlock();
    return true;
}

}  // namespace

extern "C" void qvx_log_write(const char *subsystem, int level, const char *message) {
    log_queue(subsystem, static_cast<uint32_t>(level), message, nullptr, nullptr);
}

void log_write_stdout(const char *bytes, size_t length) {
    if (length == 0) return;
    if (log_initialised.load()) {
        log_text *text = log_text_new(bytes, length);
        if (!text) return;  // dropped, like any entry memory cannot be had for
        if (log_queue("", LOG_UNFILTERED, text->bytes, text, nullptr, true)) return;
        log_text_release(text);
        // Not queued (log_quit came in between, or memory ran out).
    }
    stdout_queue_write(bytes, length);
}

bool log_write_text(const char *subsystem, uint32_t level, log_text *text, void *origin) {
    if (!text) return false;
    log_text_retain(text);
    if (log_queue(subsystem, level, text->bytes, text, origin)) return true;
    log_text_release(text);
    return false;
}

#define LOG_DEFINE_HELPER(name, level)                               \
    void name(const char *subsystem, const char *format, ...) {      \
        va_list args;                                                \
        va_start(args, format);                                      \
        log_vhelper(subsystem, level, format, args);                 \
        va_end(args);                                                \
    }

LOG_DEFINE_HELPER(log_spam, LOG_SPAM)
LOG_DEFINE_HELPER(log_debug, LOG_DEBUG)
LOG_DEFINE_HELPER(log_info, LOG_INFO)
LOG_DEFINE_HELPER(log_warn, LOG_WARN)
LOG_DEFINE_HELPER(log_error, LOG_ERROR)
LOG_DEFINE_HELPER(log_unfiltered, LOG_UNFILTERED)

#undef LOG_DEFINE_HELPER

void log_physfs_error(const char *format, ...) {
    // Read first: it is this thread's last error, and reading resets it.
    const char *reason = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    if (!log_initialised.load()) return;
    va_list args;
    va_start(args, format);
    char *message = str_vformat(format, args);
    va_end(args);
    if (!message) return;
    char *line = str_format("%s (%s)", message, reason ? reason : "unknown error");
    SDL_free(message);
    if (!line) return;
    qvx_log_write("Engine", LOG_ERROR, line);
    SDL_free(line);
}

void log_rate_limited(log_limiter *limiter, const char *subsystem, uint32_t level, const char *format, ...) {
    if (!limiter || *limiter >= LOG_RATE_LIMIT) return;
    *limiter += 1;
    // Holding the (recursive) queue lock across the last line and the notice
    // keeps other threads' entries from coming between them.
    const bool last = *limiter == LOG_RATE_LIMIT;
    if (last) log_lock();
    if (level >= log_threshold_value.load()) {
        va_list args;
        va_start(args, format);
        log_vwrite(subsystem, level, format, args);
        va_end(args);
    }
    if (last) {
        qvx_log_write(subsystem, static_cast<int>(level), LOG_RATE_LIMIT_NOTICE);
        log_unlock();
    }
}

bool log_interval_due(log_interval *site, uint64_t now_ms, uint64_t interval_ms, uint64_t amount, uint64_t *count,
                      uint64_t *total) {
    if (!site) return false;
    site->count += 1;
    site->amount += amount;
    if (site->logged && now_ms - site->last_ms < interval_ms) return false;
    if (count) *count = site->count;
    if (total) *total = site->amount;
    site->logged = true;
    site->last_ms = now_ms;
    site->count = 0;
    site->amount = 0;
    return true;
}

log_entry *log_take_entries(void) {
    log_lock();
    log_entry *list = log_queue_head;
    log_queue_head = nullptr;
    log_queue_tail = nullptr;
    log_unlock();
    return list;
}

namespace {

// What comes before the message on the entry's line.
std::string log_line_prefix(const log_entry *entry, log_line_parts parts) {
    char level_part[4] = "";
    char time_part[16] = "";
    if (parts.level_char) SDL_snprintf(level_part, sizeof(level_part), "%c ", log_level_char(entry->level));
    if (parts.timing) SDL_snprintf(time_part, sizeof(time_part), "%.6u ", static_cast<unsigned>(entry->ticks / 1000));
    std::string prefix = std::string(level_part) + time_part;
    if (parts.subsystem) prefix += std::string("[") + (entry->subsystem ? entry->subsystem : "") + "] ";
    return prefix;
}

size_t log_message_length(const log_entry *entry) {
    if (entry->text) return log_text_length(entry->text);
    return entry->message ? SDL_strlen(entry->message) : 0;
}

bool log_file_write(const void *bytes, size_t length) {
    return PHYSFS_writeBytes(log_file, bytes, static_cast<PHYSFS_uint64>(length)) ==
           static_cast<PHYSFS_sint64>(length);
}

// A write or flush of the log file failed. Caller holds log_publish_mutex.
void log_file_failed() {
    // Report the write's failure, not whatever closing says.
    const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    PHYSFS_close(log_file);
    log_file = nullptr;
    PHYSFS_setErrorCode(code);
    log_physfs_error("Failed to write log file! Giving up on further logging to this file.");
}

// One line in the log file, when it is open: prefix, message, CR LF. Caller
// holds log_publish_mutex.
void log_file_write_line(const std::string &prefix, const char *message, size_t message_length) {
    if (log_file && (!log_file_write(prefix.data(), prefix.size()) || !log_file_write(message, message_length) ||
                     !log_file_write("\r\n", 2)))
        log_file_failed();
}

}  // namespace

char *log_format_line(const log_entry *entry, log_line_parts parts) {
    if (!entry) return nullptr;
    const std::string prefix = log_line_prefix(entry, parts);
    const size_t message_length = log_message_length(entry);
    char *line = static_cast<char *>(SDL_malloc(prefix.size() + message_length + 1));
    if (!line) return nullptr;
    SDL_memcpy(line, prefix.data(), prefix.size());
    if (message_length > 0) SDL_memcpy(line + prefix.size(), entry->message, message_length);
    line[prefix.size() + message_length] = '\0';
    return line;
}

bool log_write_line_direct(uint32_t level, const char *subsystem, const char *message) {
    if (!log_file_host_path[0]) return false;
    log_entry entry = {};
    entry.level = level;
    entry.ticks = SDL_GetTicks64();
    entry.subsystem = subsystem ? subsystem : "???";
    entry.message = message ? message : "(null)";
    const log_line_parts parts = {log_flag(log_cvar_level_char) != 0, log_flag(log_cvar_timing) != 0,
                                  log_flag(log_cvar_subsystem) != 0};
    char *line = log_format_line(&entry, parts);
    if (!line) return false;
    const std::string text = std::string(line) + "\r\n";
    SDL_free(line);
    const int fd = open(log_file_host_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    const host_bytes part = {text.data(), text.size()};
    bool ok = host_write_parts(fd, &part, 1);
    if (close(fd) != 0) ok = false;
    return ok;
}

bool log_file_is_open(void) {
    std::lock_guard<std::mutex> guard(log_publish_mutex);
    return log_file != nullptr;
}

void log_publish(const log_entry *list) {
    std::lock_guard<std::mutex> guard(log_publish_mutex);
    const log_line_parts parts = {log_flag(log_cvar_level_char) != 0, log_flag(log_cvar_timing) != 0,
                                  log_flag(log_cvar_subsystem) != 0};
    const bool to_stdout = log_flag(log_cvar_stdout) != 0;
    const bool colored = log_flag(log_cvar_stdout_color) != 0;

    // Standard output gets its lines from a thread of its own: one that
    // nobody reads never holds up the file.
    stdout_batch out;
    for (const log_entry *entry = list; entry; entry = entry->next) {
        if (entry->stdout_only) {
            // Printed text, as it is, in its place among the lines.
            if (log_text_length(entry->text) >= LOG_STDOUT_SHARED_BYTES)
                stdout_batch_line(&out, "", entry->text, "");
            else
                stdout_batch_line(&out, std::string(log_text_bytes(entry->text), log_text_length(entry->text)),
                                  nullptr, "");
            continue;
        }
        // Prefix and message are written apart: a message of megabytes is
        // never copied into a line of its own.
        const std::string prefix = log_line_prefix(entry, parts);
        const char *message = entry->message ? entry->message : "";
        const size_t message_length = log_message_length(entry);

        log_file_write_line(prefix, message, message_length);

        if (to_stdout) {
            const int color = log_level_color(entry->level);
            std::string head;
            if (colored && color) head = "\33[" + std::to_string(color) + "m";
            head += prefix;
            const char *tail = colored && color ? "\33[m\n" : "\n";
            // A shared text goes out from where it is; a short message is
            // copied with its line.
            if (entry->text && message_length >= LOG_STDOUT_SHARED_BYTES) {
                stdout_batch_line(&out, head, entry->text, tail);
            } else {
                head.append(message, message_length);
                stdout_batch_line(&out, head, nullptr, tail);
            }
        }
    }
    // Every line of the publication is in the file when it ends.
    if (list && log_file && !PHYSFS_flush(log_file)) log_file_failed();
    if (!out.pieces.empty()) stdout_queue_add(&out);
}

namespace {

void log_publish_batch(log_waiting_list &batch) {
    log_publish(batch.head);
    log_free_entries(batch.head);
    batch = {};
}

}  // namespace

void log_publish_waiting(void) { janitor_batch_run(&log_waiting_batch); }

size_t log_waiting(void) { return janitor_batch_waiting(&log_waiting_batch); }

bool log_publish_later(log_entry *list) {
    if (!list) return true;
    size_t weight = 0, lent = 0;
    log_entry *last = list;
    for (log_entry *entry = list; entry; entry = entry->next) {
        const size_t text_lent = log_text_lent_bytes(entry->text);
        weight += entry->bytes - text_lent + LOG_WAITING_RECORD_BYTES;
        lent += text_lent;
        last = entry;
    }
    return janitor_batch_add(&log_waiting_batch, weight, lent, [&](log_waiting_list &waiting) {
        if (waiting.tail) {
            waiting.tail->next = list;
        } else {
            waiting.head = list;
        }
        waiting.tail = last;
    });
}

void log_free_entries(log_entry *list) {
    while (list) {
        log_entry *next = list->next;
        log_text_release(list->text);
        SDL_free(list);
        list = next;
    }
}

namespace {

// Publishes what waits for a janitor job, then what is queued now, in that
// order.
void log_publish_all() {
    log_publish_waiting();
    log_entry *list = log_take_entries();
    log_publish(list);
    log_free_entries(list);
}

// Writes text to standard error from a thread of its own and waits at most
// LOG_STDERR_EXIT_MS for it: at an exit, standard error may be the pipe
// nobody reads that standard output is.
void log_stderr_bounded(const std::string &text) {
    struct said {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
        std::string text;
    };
    auto shared = std::make_shared<said>();
    shared->text = text;
    try {
        std::thread([shared] {
            const host_bytes part = {shared->text.data(), shared->text.size()};
            host_write_parts(STDERR_FILENO, &part, 1);
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->done = true;
            shared->done_signal.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return;  // no thread: better unsaid than an exit that never ends
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->done_signal.wait_for(lock, std::chrono::milliseconds(LOG_STDERR_EXIT_MS), [&] { return shared->done; });
}

// At an exit, once everything is published: gives standard output
// STDOUT_QUEUE_EXIT_MS at most and stops it, and when it did not get every
// line, says how many it did not get, in the log file (flushed) and on
// standard error.
void log_stdout_account_for_exit() {
    const size_t missed = stdout_queue_finish(STDOUT_QUEUE_EXIT_MS);
    char message[160];
    std::snprintf(message, sizeof message, LOG_STDOUT_MISSED_FORMAT, missed);
    {
        std::lock_guard<std::mutex> guard(log_publish_mutex);
        if (missed > 0) {
            log_entry entry = {};
            entry.level = LOG_WARN;
            entry.ticks = SDL_GetTicks64();
            entry.subsystem = "Engine";
            entry.message = message;
            const log_line_parts parts = {log_flag(log_cvar_level_char) != 0, log_flag(log_cvar_timing) != 0,
                                          log_flag(log_cvar_subsystem) != 0};
            log_file_write_line(log_line_prefix(&entry, parts), message, SDL_strlen(message));
        }
        if (log_file) PHYSFS_flush(log_file);
    }
    if (missed > 0) log_stderr_bounded(std::string(message) + "\n");
}

}  // namespace

void log_stdout_finish_for_exit(void) {
    if (!log_initialised.load()) return;
    log_stdout_account_for_exit();
}

void log_flush_for_exit(void) {
    if (!log_initialised.load()) return;
    if (!log_configured.load()) log_configure();
    log_quit();
}

void log_quit(void) {
    if (!log_initialised.load()) return;
    qvx_log_write("Engine", static_cast<int>(LOG_UNFILTERED), "Logging shutting down");
    log_publish_all();
    // The files have every line; standard output gets a short while to take
    // what it has not yet, and no more: nobody may be reading it. What it
    // did not get is counted before the file closes.
    log_stdout_account_for_exit();
    log_close_file();

    log_lock();
    log_initialised = false;
    log_configured = false;
    log_filter_free(log_filter, log_filter_count);
    log_filter = nullptr;
    log_filter_count = 0;
    // Anything queued by another thread after the final publication.
    log_entry *late = log_queue_head;
    log_queue_head = nullptr;
    log_queue_tail = nullptr;
    log_unlock();
    log_free_entries(late);

    SDL_DestroyMutex(log_mutex);
    log_mutex = nullptr;
}

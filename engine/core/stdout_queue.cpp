#include "core/stdout_queue.h"

#include <SDL_thread.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/host_file.h"

namespace {

// Short lines are copied together into pieces of about this size.
const size_t STDOUT_PIECE_BYTES = 64 * 1024;

struct stdout_state {
    std::mutex mutex;
    std::condition_variable wake;     // the writer: something to write, or a stop undone
    std::condition_variable drained;  // drain and finish: something was written
    std::deque<stdout_piece> waiting;
    // What the writer is writing, and how many of its bytes are done with
    // (written, or given up on after an error). Changed only by the writer,
    // under the lock; read under the lock by the count of what was missed.
    std::deque<stdout_piece> writing;
    size_t writing_done = 0;
    bool write_under_way = false;
    size_t pending = 0;   // bytes waiting or being written
    size_t dropped = 0;   // lines left out since the last notice
    size_t failed = 0;    // lines whose write failed (a reader gone, a full disk)
    bool dropping = false;
    bool stopped = false;  // by an exit: nothing more is written
    bool started = false;
    bool inline_writes = false;  // no thread could be made: callers write
};

// Never freed: the writer may still be inside a write that nobody reads
// when the process ends.
stdout_state *state() {
    static stdout_state *s = new stdout_state;
    return s;
}

size_t newlines_in(const char *bytes, size_t length) {
    size_t count = 0;
    const char *end = bytes + length;
    while (bytes < end) {
        const char *found = static_cast<const char *>(memchr(bytes, '\n', static_cast<size_t>(end - bytes)));
        if (!found) break;
        count++;
        bytes = found + 1;
    }
    return count;
}

// A piece's bytes, in order: its own, its shared text's, the ones after.
struct piece_parts {
    host_bytes part[3];
};

piece_parts parts_of(const stdout_piece &p) {
    return {{{p.bytes.data(), p.bytes.size()},
             {log_text_bytes(p.text), log_text_length(p.text)},
             {p.after.data(), p.after.size()}}};
}

size_t piece_size(const stdout_piece &p) { return p.bytes.size() + log_text_length(p.text) + p.after.size(); }

void piece_release(stdout_piece &p) {
    log_text_release(p.text);
    p.text = nullptr;
}

// Lines of the pieces that standard output has not got when it took their
// first offset bytes. A notice stands for the lines it tells of until it is
// written whole.
size_t lines_after(const std::deque<stdout_piece> &pieces, size_t offset) {
    size_t lines = 0;
    for (const stdout_piece &p : pieces) {
        const size_t size = piece_size(p);
        if (offset >= size) {
            offset -= size;
            continue;
        }
        if (offset == 0 || p.notice) {
            lines += p.lines;
        } else {
            for (const host_bytes &part : parts_of(p).part) {
                const size_t skip = std::min(offset, part.length);
                offset -= skip;
                lines += newlines_in(static_cast<const char *>(part.data) + skip, part.length - skip);
            }
        }
        offset = 0;
    }
    return lines;
}

// How much one write hands over. A pipe (or a socket, or a terminal) that
// nobody reads holds a write midway, and what it took would be unknown; a
// pipe takes a write of up to PIPE_BUF bytes whole or not at all, so
// writes that size always know what standard output got.
size_t write_bytes_at_once(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) return SIZE_MAX;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(fd)) return PIPE_BUF;
    return SIZE_MAX;
}

enum write_end { WRITE_WHOLE, WRITE_STOPPED, WRITE_FAILED };

// Writes the pieces' bytes from offset start on, telling written(bytes)
// after each write; it answers whether to go on. *failed_at: where the
// write that failed began.
template <typename Written>
write_end write_pieces(const std::deque<stdout_piece> &pieces, size_t start, Written written, size_t *failed_at) {
    std::vector<host_bytes> parts;
    parts.reserve(3 * pieces.size());
    size_t skip = start;
    for (const stdout_piece &p : pieces) {
        for (const host_bytes &part : parts_of(p).part) {
            if (skip >= part.length) {
                skip -= part.length;
                continue;
            }
            parts.push_back({static_cast<const char *>(part.data) + skip, part.length - skip});
            skip = 0;
        }
    }
    const size_t at_once = write_bytes_at_once(STDOUT_FILENO);
    std::vector<host_bytes> write;
    size_t part = 0, offset = 0, done = start;
    while (part < parts.size()) {
        write.clear();
        size_t bytes = 0;
        while (part < parts.size() && bytes < at_once) {
            const size_t take = std::min(parts[part].length - offset, at_once - bytes);
            write.push_back({static_cast<const char *>(parts[part].data) + offset, take});
            bytes += take;
            offset += take;
            if (offset == parts[part].length) {
                part++;
                offset = 0;
            }
        }
        if (!host_write_parts(STDOUT_FILENO, write.data(), write.size())) {
            *failed_at = done;
            return WRITE_FAILED;
        }
        done += bytes;
        if (!written(bytes)) return WRITE_STOPPED;
    }
    return WRITE_WHOLE;
}

// Caller holds the mutex. Once what waits is down to half the bound after
// lines were left out, says how many, where they would have been.
void resume_if_room(stdout_state *s) {
    if (!s->dropping || s->pending > STDOUT_QUEUE_MAX / 2) return;
    stdout_piece notice;
    notice.bytes = "(standard output fell behind: " + std::to_string(s->dropped) +
                   " lines were left out here; the log file keeps every log line)\n";
    notice.lines = s->dropped;
    notice.notice = true;
    s->pending += notice.bytes.size();
    s->waiting.push_back(std::move(notice));
    s->dropping = false;
    s->dropped = 0;
}

// Caller holds the mutex.
size_t missed_lines(const stdout_state *s) {
    size_t lines = s->dropped + s->failed + lines_after(s->writing, s->writing_done);
    for (const stdout_piece &p : s->waiting) lines += p.lines;
    return lines;
}

int writer_main(void *) {
    stdout_state *s = state();
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [s] { return !s->stopped && (!s->writing.empty() || !s->waiting.empty()); });
        // A batch a stop cut short goes on where it was.
        if (s->writing.empty()) {
            s->writing.swap(s->waiting);
            s->writing_done = 0;
        }
        s->write_under_way = true;
        const size_t start = s->writing_done;
        lock.unlock();
        size_t failed_at = 0;
        const write_end end = write_pieces(
            s->writing, start,
            [s](size_t bytes) {
                std::lock_guard<std::mutex> done(s->mutex);
                s->writing_done += bytes;
                return !s->stopped;
            },
            &failed_at);
        lock.lock();
        s->write_under_way = false;
        if (end == WRITE_STOPPED) {
            s->drained.notify_all();
            continue;
        }
        // After an error (a reader gone, a closed descriptor, a full disk)
        // the rest of the batch is given up on: standard output is no reason
        // to stop.
        if (end == WRITE_FAILED) s->failed += lines_after(s->writing, failed_at);
        std::deque<stdout_piece> written;
        written.swap(s->writing);
        s->writing_done = 0;
        lock.unlock();
        size_t bytes = 0;
        for (stdout_piece &p : written) {
            bytes += piece_size(p);
            // Outside the lock: letting go of a lent text may take a lock
            // of its own.
            piece_release(p);
        }
        lock.lock();
        s->pending -= bytes;
        resume_if_room(s);
        s->drained.notify_all();
    }
    return 0;
}

// Caller holds the mutex.
bool writer_running(stdout_state *s) {
    if (s->started) return !s->inline_writes;
    s->started = true;
    SDL_Thread *thread = SDL_CreateThread(writer_main, "stdout", nullptr);
    if (thread) {
        SDL_DetachThread(thread);
    } else {
        s->inline_writes = true;
    }
    return !s->inline_writes;
}

}  // namespace

void stdout_batch_line(stdout_batch *batch, const std::string &head, log_text *text, const char *tail) {
    std::vector<stdout_piece> &pieces = batch->pieces;
    if (text || pieces.empty() || pieces.back().text || pieces.back().bytes.size() >= STDOUT_PIECE_BYTES)
        pieces.emplace_back();
    stdout_piece &p = pieces.back();
    p.bytes += head;
    const size_t tail_length = strlen(tail);
    p.lines += newlines_in(head.data(), head.size()) + newlines_in(tail, tail_length);
    if (text) {
        p.text = log_text_retain(text);
        p.after = tail;
        p.lines += newlines_in(log_text_bytes(text), log_text_length(text));
    } else {
        p.bytes.append(tail, tail_length);
    }
}

void stdout_queue_add(stdout_batch *batch) {
    stdout_state *s = state();
    std::vector<stdout_piece> left_out;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->stopped) {
            // After the exit's count: nobody will hear of these.
            left_out.swap(batch->pieces);
        } else if (!writer_running(s)) {
            // No thread to write: the caller does, as a plain program would.
            std::deque<stdout_piece> pieces(std::make_move_iterator(batch->pieces.begin()),
                                            std::make_move_iterator(batch->pieces.end()));
            size_t failed_at = 0;
            if (write_pieces(pieces, 0, [](size_t) { return true; }, &failed_at) == WRITE_FAILED)
                s->failed += lines_after(pieces, failed_at);
            for (stdout_piece &p : pieces) piece_release(p);
        } else {
            for (stdout_piece &p : batch->pieces) {
                resume_if_room(s);
                if (!s->dropping && s->pending >= STDOUT_QUEUE_MAX) s->dropping = true;
                if (s->dropping) {
                    s->dropped += p.lines;
                    left_out.push_back(std::move(p));
                    continue;
                }
                s->pending += piece_size(p);
                s->waiting.push_back(std::move(p));
            }
            s->wake.notify_one();
        }
    }
    batch->pieces.clear();
    // Outside the lock: letting go of a lent text may take a lock of its own.
    for (stdout_piece &p : left_out) piece_release(p);
}

void stdout_queue_write(const char *bytes, size_t length) {
    if (length == 0) return;
    stdout_batch batch;
    batch.pieces.emplace_back();
    batch.pieces.back().bytes.assign(bytes, length);
    batch.pieces.back().lines = newlines_in(bytes, length);
    stdout_queue_add(&batch);
}

bool stdout_queue_drain(int timeout_ms) {
    stdout_state *s = state();
    std::unique_lock<std::mutex> lock(s->mutex);
    return s->drained.wait_for(lock, std::chrono::milliseconds(timeout_ms), [s] { return s->pending == 0; });
}

size_t stdout_queue_pending(void) {
    stdout_state *s = state();
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->pending;
}

size_t stdout_queue_finish(int timeout_ms) {
    stdout_state *s = state();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(s->mutex);
    s->drained.wait_until(lock, deadline - std::chrono::milliseconds(std::min(timeout_ms, STDOUT_QUEUE_STOP_MS)),
                          [s] { return s->pending == 0; });
    s->stopped = true;
    s->drained.wait_until(lock, deadline, [s] { return !s->write_under_way; });
    return missed_lines(s);
}

void stdout_queue_resume(void) {
    stdout_state *s = state();
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->stopped) return;
    s->stopped = false;
    s->dropping = false;
    s->dropped = 0;
    s->failed = 0;
    s->wake.notify_one();
}

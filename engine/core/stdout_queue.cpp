#include "core/stdout_queue.h"

#include <SDL_thread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/host_file.h"

namespace {

// Short lines are copied together into pieces of about this size.
const size_t STDOUT_PIECE_BYTES = 64 * 1024;

struct stdout_state {
    std::mutex mutex;
    std::condition_variable wake;     // the writer: something to write
    std::condition_variable drained;  // drain: something was written
    std::deque<stdout_piece> waiting;
    size_t pending = 0;   // bytes waiting or being written
    size_t dropped = 0;   // lines left out since the last notice
    bool dropping = false;
    bool started = false;
    bool inline_writes = false;  // no thread could be made: callers write
};

// Never freed: the writer may still be inside a write that nobody reads
// when the process ends.
stdout_state *state() {
    static stdout_state *s = new stdout_state;
    return s;
}

size_t piece_size(const stdout_piece &p) { return p.bytes.size() + log_text_length(p.text) + p.after.size(); }

void piece_release(stdout_piece &p) {
    log_text_release(p.text);
    p.text = nullptr;
}

// Gives up on an error (a closed reader, a closed descriptor): standard
// output is no reason to stop.
void write_pieces(std::deque<stdout_piece> &pieces) {
    std::vector<host_bytes> parts;
    parts.reserve(3 * pieces.size());
    for (const stdout_piece &p : pieces) {
        parts.push_back({p.bytes.data(), p.bytes.size()});
        parts.push_back({log_text_bytes(p.text), log_text_length(p.text)});
        parts.push_back({p.after.data(), p.after.size()});
    }
    host_write_parts(STDOUT_FILENO, parts.data(), parts.size());
}

// Caller holds the mutex. Once what waits is down to half the bound after
// lines were left out, says how many, where they would have been.
void resume_if_room(stdout_state *s) {
    if (!s->dropping || s->pending > STDOUT_QUEUE_MAX / 2) return;
    stdout_piece notice;
    notice.bytes = "(standard output fell behind: " + std::to_string(s->dropped) +
                   " lines were left out here; the log file keeps every log line)\n";
    notice.lines = 1;
    s->pending += notice.bytes.size();
    s->waiting.push_back(std::move(notice));
    s->dropping = false;
    s->dropped = 0;
}

int writer_main(void *) {
    stdout_state *s = state();
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [s] { return !s->waiting.empty(); });
        std::deque<stdout_piece> pieces;
        pieces.swap(s->waiting);
        lock.unlock();
        write_pieces(pieces);
        size_t written = 0;
        for (stdout_piece &p : pieces) {
            written += piece_size(p);
            piece_release(p);
        }
        lock.lock();
        s->pending -= written;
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
    if (text) {
        p.text = log_text_retain(text);
        p.after = tail;
    } else {
        p.bytes += tail;
    }
    p.lines++;
}

void stdout_queue_add(stdout_batch *batch) {
    stdout_state *s = state();
    std::vector<stdout_piece> left_out;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!writer_running(s)) {
            // No thread to write: the caller does, as a plain program would.
            std::deque<stdout_piece> pieces(std::make_move_iterator(batch->pieces.begin()),
                                            std::make_move_iterator(batch->pieces.end()));
            write_pieces(pieces);
            for (stdout_piece &p : pieces) piece_release(p);
            batch->pieces.clear();
            return;
        }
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
    batch->pieces.clear();
    // Outside the lock: letting go of a lent text may take a lock of its own.
    for (stdout_piece &p : left_out) piece_release(p);
}

void stdout_queue_write(const char *bytes, size_t length) {
    if (length == 0) return;
    stdout_batch batch;
    batch.pieces.emplace_back();
    batch.pieces.back().bytes.assign(bytes, length);
    batch.pieces.back().lines = 1;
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

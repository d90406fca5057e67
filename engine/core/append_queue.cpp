/*
 * Queues lines for host files and writes them in batches through a janitor_batch. append_queue_add
 * charges each text to the bound. It adds the text to the last run when that run names the same
 * file, and otherwise starts a new run. append_write turns each run into one list of text and
 * line-end pieces, appends it with one host_append_parts call, then releases the queue's
 * references. Runs keep arrival order, so each file gets its texts in the order they were added.
 */
#include "core/append_queue.h"

#include <deque>
#include <string>
#include <vector>

#include "core/janitor_batch.h"
#include "platform/host_file.h"

namespace {

// Texts in a row for one file.
struct append_run {
    std::string directory;
    std::string name;
    std::vector<log_text *> texts;  // a reference each
};

// The texts from where they are, each followed by its line end, with one
// open of each file.
void append_write(std::deque<append_run> &batch) {
    static const char line_end = '\n';
    std::vector<host_bytes> parts;
    for (const append_run &run : batch) {
        parts.clear();
        parts.reserve(2 * run.texts.size());
        for (log_text *text : run.texts) {
            parts.push_back({log_text_bytes(text), log_text_length(text)});
            parts.push_back({&line_end, 1});
        }
        host_append_parts(run.directory.c_str(), run.name.c_str(), parts.data(), parts.size());
        for (log_text *text : run.texts) log_text_release(text);
    }
    batch.clear();
}

janitor_batch<std::deque<append_run>> append_batch = {APPEND_QUEUE_WAITING_MAX, LOG_LENT_WAITING_MAX, append_write};

}  // namespace

void append_queue_add(const char *directory, const char *name, log_text *text) {
    if (!text || !directory || !name) return;
    const size_t lent = log_text_lent_bytes(text);
    // A lent text's own bytes count against the second bound only; e.g. a 100-byte text with
    // nothing lent costs 164 bytes against APPEND_QUEUE_WAITING_MAX.
    janitor_batch_add(&append_batch, log_text_length(text) - lent + APPEND_QUEUE_RECORD_BYTES, lent,
                      [&](std::deque<append_run> &runs) {
                          if (runs.empty() || runs.back().name != name || runs.back().directory != directory)
                              runs.push_back({directory, name, {}});
                          runs.back().texts.push_back(log_text_retain(text));
                      });
}

void append_queue_flush(void) { janitor_batch_run(&append_batch); }

size_t append_queue_waiting(void) { return janitor_batch_waiting(&append_batch); }

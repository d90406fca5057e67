#include "core/append_queue.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/janitor.h"
#include "platform/host_file.h"

namespace {

// Texts in a row for one file.
struct append_run {
    std::string directory;
    std::string name;
    std::vector<log_text *> texts;  // a reference each
};

// Guards the runs waiting, their weight and whether a job is queued.
std::mutex append_mutex;
std::deque<append_run> append_runs;
size_t append_weight = 0;
bool append_job_queued = false;

// Held while a batch is taken and written, so batches reach the files in
// the order they were queued, whichever thread writes them.
std::mutex append_writer_mutex;

// The texts from where they are, each followed by its line end, with one
// open of the file.
void append_write_run(const append_run &run) {
    static const char line_end = '\n';
    std::vector<host_bytes> parts;
    parts.reserve(2 * run.texts.size());
    for (log_text *text : run.texts) {
        parts.push_back({log_text_bytes(text), log_text_length(text)});
        parts.push_back({&line_end, 1});
    }
    host_append_parts(run.directory.c_str(), run.name.c_str(), parts.data(), parts.size());
    for (log_text *text : run.texts) log_text_release(text);
}

void append_write_waiting() {
    std::lock_guard<std::mutex> writer(append_writer_mutex);
    std::deque<append_run> batch;
    {
        std::lock_guard<std::mutex> lock(append_mutex);
        batch.swap(append_runs);
        append_weight = 0;
    }
    for (const append_run &run : batch) append_write_run(run);
}

void append_job(void *) {
    {
        std::lock_guard<std::mutex> lock(append_mutex);
        append_job_queued = false;
    }
    append_write_waiting();
}

}  // namespace

void append_queue_add(const char *directory, const char *name, log_text *text) {
    if (!text || !directory || !name) return;
    bool full;
    {
        std::lock_guard<std::mutex> lock(append_mutex);
        full = append_weight >= APPEND_QUEUE_WAITING_MAX;
    }
    if (full) append_write_waiting();

    bool submit = false;
    {
        std::lock_guard<std::mutex> lock(append_mutex);
        if (append_runs.empty() || append_runs.back().name != name || append_runs.back().directory != directory)
            append_runs.push_back({directory, name, {}});
        append_runs.back().texts.push_back(log_text_retain(text));
        append_weight += log_text_length(text) + APPEND_QUEUE_RECORD_BYTES;
        if (!append_job_queued) append_job_queued = submit = true;
    }
    if (submit && !janitor_submit(append_job, nullptr, -1, false)) {
        {
            std::lock_guard<std::mutex> lock(append_mutex);
            append_job_queued = false;
        }
        append_write_waiting();
    }
}

void append_queue_flush(void) { append_write_waiting(); }

size_t append_queue_waiting(void) {
    std::lock_guard<std::mutex> lock(append_mutex);
    return append_weight;
}

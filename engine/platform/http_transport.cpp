/*
 * Runs libcurl transfers on one worker thread that owns a multi handle. The submit, abort and stop
 * calls queue work in the shared `g` under its mutex, then wake the worker with curl_multi_wakeup.
 * Each pass of the worker takes both queues, adds new easy handles to a map of live transfers
 * keyed by id, and drives the multi handle. It ends every transfer through `finish`, which fires
 * the owner's callback and frees the handle. http_transport_start must run before submit or abort
 * do anything, and stop undoes it.
 */
#include "platform/http_transport.h"

#include "core/log.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

struct transfer {
    CURL *easy;
    void *owner;
    http_transport_finished_fn finished;
    uint64_t id;
    // True only when curl_multi_add_handle accepted the handle, so `finish` removes from the multi
    // just what was added.
    bool in_multi;
};

struct transport {
    CURLM *multi = nullptr;
    std::thread worker;
    std::mutex mutex;
    std::vector<transfer> incoming;   // under mutex
    std::vector<uint64_t> aborts;     // under mutex
    bool stop = false;                // under mutex
    uint64_t next_id = 1;             // under mutex
    bool running = false;             // owner thread only
};

transport g;

void finish(std::unordered_map<uint64_t, transfer> &live, uint64_t id, CURLcode result, http_transport_end end)
{
    auto it = live.find(id);
    if (it == live.end())
        return;
    // The entry is copied and erased before the callback, so an abort or completion for the same
    // id that comes later finds nothing and does nothing.
    transfer t = it->second;
    live.erase(it);
    if (t.in_multi)
        curl_multi_remove_handle(g.multi, t.easy);
    if (t.finished)
        t.finished(t.owner, t.easy, result, end);
    curl_easy_cleanup(t.easy);
}

void worker_main()
{
    std::unordered_map<uint64_t, transfer> live;
    for (;;) {
        std::vector<transfer> added;
        std::vector<uint64_t> aborted;
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            if (g.stop)
                break;
            // Swapping empties the shared queues under the lock, so new submits or aborts land in
            // the next pass. On stop the loop breaks before this, so `g.incoming` keeps transfers
            // the worker never saw.
            added.swap(g.incoming);
            aborted.swap(g.aborts);
        }
        // New transfers are added before aborts run, so an abort queued in the same pass as its
        // submit still finds the id in `live`.
        for (transfer &t : added) {
            t.in_multi = curl_multi_add_handle(g.multi, t.easy) == CURLM_OK;
            live[t.id] = t;
            if (!t.in_multi)
                finish(live, t.id, CURLE_FAILED_INIT, HTTP_TRANSPORT_DONE);
        }
        for (uint64_t id : aborted)
            finish(live, id, CURLE_ABORTED_BY_CALLBACK, HTTP_TRANSPORT_ABORTED);
        int running = 0;
        curl_multi_perform(g.multi, &running);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(g.multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            char *priv = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            // CURLOPT_PRIVATE carries the id set by submit: id 5 is stored as pointer value 5 and
            // read back as 5.
            finish(live, (uint64_t)(uintptr_t)priv, msg->data.result, HTTP_TRANSPORT_DONE);
        }
        // Waits up to a second for socket activity; curl_multi_wakeup from another thread ends the
        // wait early.
        curl_multi_poll(g.multi, nullptr, 0, 1000, nullptr);
    }
    // Shutting down: whatever still runs never finishes.
    std::vector<uint64_t> ids;
    // Ids are copied first because `finish` erases from `live`, which would invalidate this loop's
    // iterator.
    for (auto &kv : live)
        ids.push_back(kv.first);
    for (uint64_t id : ids)
        finish(live, id, CURLE_ABORTED_BY_CALLBACK, HTTP_TRANSPORT_DROPPED);
}

}  // namespace

bool http_transport_start(void)
{
    if (g.running)
        return true;
    if (!curl_library_load())
        return false;
    // Until it has worked once: it too can fail for a moment (its TLS
    // library opens files).
    static bool global_init_done = false;
    if (!global_init_done)
        global_init_done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    g.multi = curl_multi_init();
    if (!g.multi)
        return false;
    // A handle made while descriptors ran short has no way to wake its
    // worker for the rest of its life (every start would wait out the
    // worker's poll): made again by the next request instead.
    if (curl_multi_wakeup(g.multi) != CURLM_OK) {
        log_error("HTTP", "Couldn't set up libcurl's transfer handle for now: it has no wakeup for its worker, as "
                          "when descriptors run short; the next request tries again.");
        curl_multi_cleanup(g.multi);
        g.multi = nullptr;
        return false;
    }
    g.stop = false;
    try {
        // std::thread throws when no thread can be created; the multi handle is then dropped so a
        // later start begins afresh.
        g.worker = std::thread(worker_main);
    } catch (...) {
        curl_multi_cleanup(g.multi);
        g.multi = nullptr;
        return false;
    }
    g.running = true;
    return true;
}

uint64_t http_transport_submit(CURL *easy, void *owner, http_transport_finished_fn finished)
{
    if (!g.running)
        return 0;
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        // `next_id` starts at 1 and only grows, so 0 stays free to mean "not submitted": the first
        // submit returns 1, the next 2.
        id = g.next_id++;
        // The id is set before the handle is queued, so the worker can always map a completed
        // handle back to its transfer.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, (void *)(uintptr_t)id);
        g.incoming.push_back(transfer{easy, owner, finished, id, false});
    }
    curl_multi_wakeup(g.multi);
    return id;
}

void http_transport_abort(uint64_t id)
{
    // Id 0 is what submit returns when nothing was submitted, so it is ignored.
    if (!g.running || !id)
        return;
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.aborts.push_back(id);
    }
    curl_multi_wakeup(g.multi);
}

void http_transport_stop(void)
{
    if (!g.running)
        return;
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.stop = true;
    }
    curl_multi_wakeup(g.multi);
    g.worker.join();
    // Transfers that were queued but never taken by the worker are dropped here after the join, so
    // their callbacks run on the thread calling stop.
    for (transfer &t : g.incoming) {
        if (t.finished)
            t.finished(t.owner, t.easy, CURLE_ABORTED_BY_CALLBACK, HTTP_TRANSPORT_DROPPED);
        curl_easy_cleanup(t.easy);
    }
    g.incoming.clear();
    g.aborts.clear();
    curl_multi_cleanup(g.multi);
    g.multi = nullptr;
    g.running = false;
}

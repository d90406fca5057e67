#include "audio/audio_buffer.h"

#include <AL/al.h>
#include <SDL.h>
#include <string.h>

#include <atomic>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "audio/audio_header.h"
#include "audio/audio_state.h"
#include "audio/audio_stream.h"
#include "core/janitor.h"
#include "core/vfs.h"
#include "platform/heap_trim.h"

// A decode step on the janitor takes about this long, so that other jobs
// (the log, the render stream) and, without workers, the main thread's
// frames go on between steps.
static constexpr double AUDIO_LOAD_STEP_MS = 4.0;
// The janitor slot of first looks beside the tick: the shared queue, which
// every worker takes from once its own queue is empty, so that the sounds
// of a walk that starts many are looked at side by side.
static constexpr int AUDIO_PROBE_SLOT = 0;

// A read beside the tick: the whole decode of a sound (for later plays of a
// sound that streams already), or a first look at a file (probe): its
// header and what its first play needs, published as the tick would have
// made it. The job owns whole; the entry's side reads the result once
// finished is set, without waiting for the lock. The lock keeps audio_quit
// from abandoning a load (and destroying the context) while its job
// uploads; once abandoned the job frees it.
struct audio_load {
    std::mutex lock;
    std::atomic<bool> finished{false};  // set under lock: the result below holds
    bool abandoned = false;             // under lock
    bool probe = false;
    // probe: only what the file is, while the device still opens (nothing
    // is decoded for it then).
    bool look_only = false;
    // probe: its length is not known yet, so an MP3 that states none has
    // its frames counted.
    bool count_frames = false;
    std::string path;
    vfs_stamp stamp = {};  // the file as the walk saw it
    int64_t target = -1;   // the frames it plays, when known
    audio_whole whole = {};
    int open_error = 0;         // the system's reason when the file could not be opened
    uint32_t state = AUDIO_BUFFER_FAILED;
    ALuint al_buffer = 0;
    audio_decoder_info info = {};
    uint64_t size = 0;
    // probe, AUDIO_BUFFER_STREAMED: the open decoder and the first frames it
    // decoded (SDL's allocator, or null), for the first stream; whether a
    // whole decode for later plays follows.
    audio_decoder *decoder = nullptr;
    void *samples = nullptr;
    int64_t decoded = 0;
    bool whole_after = false;
};

// Where a load's steps go: first looks to a slot of their own.
static int audio_load_slot(const audio_load *load)
{
    return load->probe ? AUDIO_PROBE_SLOT : AUDIO_JANITOR_SLOT;
}

audio_buffer *audio_buffer_find(const char *path)
{
    for (audio_buffer *b = audio_main.buffers; b; b = b->next)
        if (strcmp(b->path, path) == 0)
            return b;
    return nullptr;
}

static void audio_load_free(audio_load *load)
{
    audio_whole_end(&load->whole);
    audio_decoder_close(load->decoder);
    SDL_free(load->samples);
    delete load;
}

// OpenAL copies the samples into the buffer. Mapped, the copy runs without
// OpenAL's buffer lock.
static void audio_load_upload(ALuint buffer, const audio_decoded &d)
{
    void *to = nullptr;
    if (audio_main.buffer_storage && audio_main.map_buffer && audio_main.unmap_buffer) {
        alGetError();
        audio_main.buffer_storage(buffer, d.format, nullptr, (ALsizei)d.size, (ALsizei)d.frequency,
                                  AUDIO_MAP_WRITE_BIT);
        to = alGetError() == AL_NO_ERROR ? audio_main.map_buffer(buffer, 0, (ALsizei)d.size, AUDIO_MAP_WRITE_BIT)
                                         : nullptr;
    }
    if (to) {
        memcpy(to, d.samples, (size_t)d.size);
        audio_main.unmap_buffer(buffer);
    } else {
        alBufferData(buffer, d.format, d.samples, (ALsizei)d.size, (ALsizei)d.frequency);
    }
}

// A new OpenAL buffer holding the samples; 0 when none could be made.
static ALuint audio_buffer_make(const audio_decoded &d)
{
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (!buffer || !alIsBuffer(buffer))
        return 0;
    audio_load_upload(buffer, d);
    return buffer;
}

// Publishes the decode's result. A whole sound is handed to OpenAL here,
// off the tick: OpenAL keeps its own copy, and the upload of a long sound
// takes tens of milliseconds. Nothing touches load after its lock is let go,
// since the entry's side may free it from then on.
static void audio_load_finish(audio_load *load, audio_whole_result result)
{
    std::unique_lock<std::mutex> hold(load->lock);
    if (load->abandoned) {
        hold.unlock();
        if (result == AUDIO_WHOLE_DONE)
            load->whole.out.free_samples(load->whole.out.samples);
        audio_load_free(load);
        return;
    }
    load->info = load->whole.info;
    if (load->look_only) {
        if (result == AUDIO_WHOLE_DONE)
            load->whole.out.free_samples(load->whole.out.samples);
        load->state = result == AUDIO_WHOLE_FAILED ? AUDIO_BUFFER_FAILED : AUDIO_BUFFER_LOOKED;
    } else if (result == AUDIO_WHOLE_DONE) {
        audio_decoded &d = load->whole.out;
        load->al_buffer = audio_buffer_make(d);
        d.free_samples(d.samples);
        load->size = d.size;
        load->state = AUDIO_BUFFER_READY;
        // A decode of megabytes usually sits in the middle of the heap, where
        // free() keeps it: give the pages back, so a loaded sound costs its
        // samples once.
        heap_trim_after_free(d.size);
        memset(&d, 0, sizeof d);
    } else if (load->probe && (result == AUDIO_WHOLE_MORE || result == AUDIO_WHOLE_STREAM)) {
        load->decoder = audio_whole_detach(&load->whole, &load->samples, &load->decoded);
        load->whole_after = result == AUDIO_WHOLE_MORE;
        load->state = AUDIO_BUFFER_STREAMED;
    } else {
        load->state = result == AUDIO_WHOLE_STREAM ? AUDIO_BUFFER_STREAMED : AUDIO_BUFFER_FAILED;
    }
    audio_whole_end(&load->whole);
    load->finished.store(true, std::memory_order_release);
}

static void audio_load_job(void *arg)
{
    audio_load *load = (audio_load *)arg;
    bool abandoned;
    {
        std::lock_guard<std::mutex> hold(load->lock);
        abandoned = load->abandoned;
    }
    if (abandoned) {
        audio_load_free(load);
        return;
    }
    if (!load->whole.started) {
        SDL_RWops *rw = audio_rw_open(load->path.c_str(), &load->open_error);
        load->stamp = audio_rw_guard(rw, load->path.c_str(), load->stamp);
        audio_whole_begin(&load->whole, rw, load->probe, false, load->target);
        load->whole.count_frames = load->count_frames;
    }
    audio_whole_result r = audio_whole_step(&load->whole, AUDIO_LOAD_STEP_MS);
    // A first look's opening step decodes nothing: it goes on to what the
    // first play needs in the same job, as its sound waits for that.
    if (r == AUDIO_WHOLE_MORE && load->probe && !load->look_only && !audio_whole_stopped(&load->whole))
        r = audio_whole_step(&load->whole, AUDIO_LOAD_STEP_MS);
    // A first look ends once it has what the first play needs (while the
    // device opens, what the file is).
    bool more = r == AUDIO_WHOLE_MORE && !load->look_only && !(load->probe && audio_whole_stopped(&load->whole));
    // A pool that refuses the next step (it is stopping) leaves the rest to
    // this call.
    if (more && janitor_submit(audio_load_job, load, audio_load_slot(load), false))
        return;
    if (more)
        r = audio_whole_step(&load->whole, 0);
    audio_load_finish(load, r);
}

static void audio_buffer_unlink(audio_buffer *entry)
{
    for (audio_buffer **at = &audio_main.buffers; *at; at = &(*at)->next) {
        if (*at == entry) {
            *at = entry->next;
            break;
        }
    }
    entry->next = nullptr;
}

// Lets go of a load the entry no longer waits for: a finished one is freed,
// one still running frees itself.
static void audio_buffer_abandon_load(audio_buffer *entry)
{
    audio_load *load = entry->load;
    if (!load)
        return;
    entry->load = nullptr;
    std::unique_lock<std::mutex> hold(load->lock);
    if (!load->finished) {
        load->abandoned = true;
        return;
    }
    hold.unlock();
    if (load->al_buffer)
        alDeleteBuffers(1, &load->al_buffer);
    audio_load_free(load);
}

static void audio_buffer_free(audio_buffer *entry)
{
    audio_stream_close(entry->first_stream);
    if (entry->al_buffer)
        alDeleteBuffers(1, &entry->al_buffer);
    SDL_free(entry->path);
    SDL_free(entry->host);
    SDL_free(entry);
}

// Files no decoder took (or that could not be opened), by path, with what
// they were then; the most recently refused first. Simulation thread only.
struct audio_refusal {
    vfs_stamp stamp;
    std::list<std::string>::iterator order;
    uint64_t walk;  // the walk that last found it unchanged
};
static std::list<std::string> audio_refused_order;
static std::unordered_map<std::string, audio_refusal> audio_refused;

static void audio_buffer_refuse(const char *path, const vfs_stamp &stamp)
{
    auto found = audio_refused.find(path);
    if (found != audio_refused.end()) {
        found->second.stamp = stamp;
        found->second.walk = audio_tick_walk();
        audio_refused_order.splice(audio_refused_order.begin(), audio_refused_order, found->second.order);
        return;
    }
    if (audio_refused.size() >= AUDIO_REFUSED_MOST) {
        audio_refused.erase(audio_refused_order.back());
        audio_refused_order.pop_back();
    }
    audio_refused_order.push_front(path);
    audio_refused.emplace(path, audio_refusal{stamp, audio_refused_order.begin(), audio_tick_walk()});
}

// Whether path was refused and has not changed since: a look-up, and a
// look at the file's size and time (once a walk). A changed one is
// forgotten, so that it is read again.
static bool audio_buffer_refused(const char *path)
{
    if (audio_refused.empty())
        return false;
    auto found = audio_refused.find(path);
    if (found == audio_refused.end())
        return false;
    uint64_t walk = audio_tick_walk();
    if (walk && found->second.walk == walk)
        return true;
    found->second.walk = walk;
    if (vfs_stamp_same(vfs_file_stamp(path), found->second.stamp)) {
        audio_refused_order.splice(audio_refused_order.begin(), audio_refused_order, found->second.order);
        return true;
    }
    audio_refused_order.erase(found->second.order);
    audio_refused.erase(found);
    return false;
}

static const char *audio_loaded_text(uint32_t kind)
{
    static const char *const loaded[] = {"Loaded a .wav file", "Loaded an .ogg file", "Loaded an .mp3 file"};
    return loaded[kind <= AUDIO_DECODER_MP3 ? kind : 0];
}

// Starts the whole decode of a streamed entry's file on the janitor (which
// opens it), for later plays. When the pool cannot take it, it runs here.
static void audio_buffer_decode_later(audio_buffer *entry)
{
    audio_load *load = new (std::nothrow) audio_load;
    if (!load)
        return;  // it streams, and is never held
    load->path = entry->path;
    load->stamp = entry->stamp;
    load->target = entry->frames;
    entry->load = load;
    audio_tick_submit(audio_load_job, load, AUDIO_JANITOR_SLOT);
}

// A sound decoded whole on the tick: its OpenAL buffer, which keeps its own
// copy, so the decoded samples are freed.
static void audio_buffer_hold(audio_buffer *entry, audio_decoded *d)
{
    ALuint buffer = audio_buffer_make(*d);
    entry->state = AUDIO_BUFFER_READY;
    entry->al_buffer = buffer;
    entry->size = (uint32_t)d->size;
    d->free_samples(d->samples);
    memset(d, 0, sizeof *d);
    if (buffer)
        audio_main.trace_buffer_label(buffer, entry->path);
    else
        audio_trace_failure("Failed to generate AL buffer!", entry->path);
}

// No decoder takes the file: warned once, and remembered until it changes.
static void audio_buffer_refuse_new(const char *path, const vfs_stamp &stamp)
{
    audio_trace_failure("Unsupported or corrupted audio file.", path);
    audio_buffer_refuse(path, stamp);
}

// Whether the file is no longer the one the walk that met it saw.
static bool audio_buffer_changed(const audio_buffer *entry, const vfs_stamp &now)
{
    const vfs_stamp &was = entry->stamp;
    return was.exists && !was.archived && !vfs_stamp_same(now, was);
}

// Paths whose open failed for want of descriptors or memory, said once
// until one of their opens succeeds (a game that starts a sound every tick
// through such a moment gets one line, not sixty a second). Simulation
// thread only.
static std::unordered_set<std::string> audio_failed_for_now;

// An open of path failed for want of descriptors or memory: said as what it
// is ("Too many open files" and the path), and not remembered, so that the
// next start of the sound opens the file again.
static void audio_buffer_open_failed_for_now(const char *path, int error)
{
    if (audio_failed_for_now.size() >= AUDIO_REFUSED_MOST)
        audio_failed_for_now.clear();
    if (!audio_failed_for_now.insert(path).second)
        return;
    char text[128];
    audio_trace_failure(strerror_r(error, text, sizeof text), path);
}

// An open of path succeeded: a later failure for want of descriptors is
// said again.
static void audio_buffer_opened(const char *path)
{
    if (!audio_failed_for_now.empty())
        audio_failed_for_now.erase(path);
}

bool audio_buffer_stream_opened(const char *path, int error)
{
    if (!error) {
        audio_buffer_opened(path);
        return true;
    }
    if (!audio_open_failed_for_now(error))
        return false;
    audio_buffer_open_failed_for_now(path, error);
    return true;
}

// An entry leaves the cache; one no source uses is freed at once (its last
// source frees it otherwise).
static void audio_buffer_leave(audio_buffer *entry)
{
    entry->state = AUDIO_BUFFER_FAILED;
    audio_buffer_unlink(entry);
    if (entry->use_count == 0)
        audio_buffer_free(entry);
}

// An entry whose file is refused leaves the cache; one no source uses is
// freed at once. The file is remembered as it is now, unless it changed
// since the walk read its headers: then what failed was a reader that saw
// two files, and the next start of it reads the new one.
static void audio_buffer_refuse_entry(audio_buffer *entry)
{
    vfs_stamp now = vfs_file_stamp(entry->path);
    if (audio_buffer_changed(entry, now)) {
        audio_trace_failure("The audio file changed while it was read.", entry->path);
    } else {
        entry->stamp = now;
        audio_buffer_refuse_new(entry->path, entry->stamp);
    }
    audio_buffer_leave(entry);
}

// An entry whose file could not be opened leaves the cache: refused when
// the system's reason (error) says something of the file (it is missing,
// or cannot be read), else said once and not remembered.
static void audio_buffer_open_failed(audio_buffer *entry, int error)
{
    if (!audio_open_failed_for_now(error)) {
        audio_buffer_refuse_entry(entry);
        return;
    }
    audio_buffer_open_failed_for_now(entry->path, error);
    audio_buffer_leave(entry);
}

// What the file is, from a small read of its headers on the tick (no
// decoder; within AUDIO_PROBE_BYTES, which inside an archive also pays for
// what a seek inflates). It costs the walk's decoding budget nothing: every
// entry a walk adds learns its length there, however many there are, unless
// its files are slow to read (AUDIO_TICK_HEADERS_MS). An MP3 that states
// no length has its frames counted there too, read whole, while the walk's
// counting allowance lasts (AUDIO_TICK_COUNT_BYTES), unless it lies inside
// an archive (where reading it inflates it).
// *error: the system's reason when the file could not be opened at all
// (0 when it could).
static audio_header_result audio_buffer_read_header(audio_buffer *entry, audio_header_info *out, int *error)
{
    // Headers are read in small steps, through one buffer kept for them.
    static unsigned char bytes[16 << 10];
    SDL_RWops *rw = audio_rw_open(entry->path, error, bytes, sizeof bytes);
    if (!rw)
        return AUDIO_HEADER_OTHER;
    audio_buffer_opened(entry->path);
    if (!entry->stamp.archived) {
        std::string host;
        entry->stamp = vfs_file_stamp(entry->path, &host);
        SDL_free(entry->host);
        entry->host = host.empty() ? nullptr : SDL_strdup(host.c_str());
    }
    audio_rw_allow(rw, AUDIO_PROBE_BYTES, entry->stamp.archived);
    audio_header_result r = audio_header_read(rw, out, !entry->stamp.archived);
    SDL_RWclose(rw);
    return r;
}

// A decoder's look at path on the tick: its header, unless it is larger
// than AUDIO_PROBE_HEADER_BYTES, read within AUDIO_PROBE_BYTES and, unless
// first, within the walk's budget.
// FAILED: it cannot be opened (*error the system's reason) or no decoder
// takes it (*error 0); LATER: a worker must look (the header needs more than
// the tick allows); otherwise w holds the header read (a compressed WAV
// decoded whole when DONE).
static audio_whole_result audio_buffer_look_on_tick(audio_buffer *entry, bool first, audio_whole *w, int *error)
{
    audio_tick_work work;
    SDL_RWops *file = vfs_rwops_open_read(entry->path);
    *error = file ? 0 : vfs_open_errno(entry->path);
    if (file && audio_header_larger(file, AUDIO_PROBE_HEADER_BYTES)) {
        SDL_RWclose(file);
        return AUDIO_WHOLE_LATER;
    }
    SDL_RWops *rw = file ? audio_rw_buffered(file) : nullptr;
    if (file && !rw)
        *error = ENOMEM;
    if (!rw)
        return AUDIO_WHOLE_FAILED;
    audio_buffer_opened(entry->path);
    audio_rw_allow(rw, AUDIO_PROBE_BYTES, entry->stamp.archived, !first);
    entry->stamp = audio_rw_guard(rw, entry->path, entry->stamp, entry->host);
    audio_whole_begin(w, rw, true, true, entry->frames);
    audio_whole_result r = audio_whole_step(w, 1.0);  // the header only
    if (r == AUDIO_WHOLE_FAILED || r == AUDIO_WHOLE_LATER)
        audio_whole_end(w);
    return r;
}

// What a decoder says the file is; the length stays the one the entry was
// given first (the one its entries in args.audio were given).
static void audio_buffer_take_info(audio_buffer *entry, const audio_decoder_info &info)
{
    entry->kind = info.kind;
    entry->bits = info.bits;
    entry->channels = info.channels;
    entry->frequency = info.frequency;
    if (entry->frames <= 0)
        entry->frames = info.frames;
}

// A file whose header the tick has read starts playing: a short sound is
// decoded whole within the walk's budget, a longer one (or one the budget
// does not reach) streams with what the budget decoded, while its whole
// decode (when it fits one) goes on off the tick for later plays. False when
// its decode fails at once; w is ended either way.
static bool audio_buffer_start(audio_buffer *entry, audio_whole *w, audio_whole_result r)
{
    if (r == AUDIO_WHOLE_MORE) {
        audio_tick_work work;
        // Read once: a step of 0 ms would be one without a limit.
        double left = audio_tick_budget_left();
        if (left > 0.0)
            r = audio_whole_step(w, left);
    }
    if (r == AUDIO_WHOLE_FAILED) {
        audio_whole_end(w);
        return false;
    }
    const audio_decoder_info info = w->info;
    entry->probed = true;
    audio_buffer_take_info(entry, info);
    audio_trace(audio_loaded_text(info.kind));
    if (r == AUDIO_WHOLE_DONE) {
        audio_buffer_hold(entry, &w->out);
        audio_whole_end(w);
        return true;
    }
    entry->state = AUDIO_BUFFER_STREAMED;
    void *samples = nullptr;
    int64_t frames = 0;
    audio_decoder *decoder = audio_whole_detach(w, &samples, &frames);
    audio_whole_end(w);
    entry->first_stream = audio_stream_adopt(decoder, info, samples, frames, false, entry->stamp.archived,
                                             entry->frames);
    if (r == AUDIO_WHOLE_MORE)
        audio_buffer_decode_later(entry);
    return true;
}

// Leaves a first look at entry's file to a worker: what it is (its length,
// when the tick could not read it) and, once the device is open, what its
// first play needs. Its sources wait until then. False (the entry freed)
// when it cannot.
static bool audio_buffer_probe_later(audio_buffer *entry)
{
    audio_load *load = new (std::nothrow) audio_load;
    if (load)
        load->path = entry->path;
    if (!load) {
        audio_trace_failure("Out of memory!", entry->path);
        audio_buffer_unlink(entry);
        audio_buffer_free(entry);
        return false;
    }
    load->probe = true;
    load->look_only = !audio_main.context;
    load->count_frames = entry->frames <= 0;
    load->stamp = entry->stamp;
    load->target = entry->frames;
    entry->state = AUDIO_BUFFER_LOADING;
    entry->load = load;
    audio_tick_submit(audio_load_job, load, audio_load_slot(load));
    return true;
}

// A new entry for path at the head of the cache, knowing what its file is
// (LOOKED), or LOADING while a worker finds out. Its headers are read on
// the tick; a file of a kind that read does not know is looked at by the
// decoders there (the walk's first such file, and more while the walk's
// budget lasts), so that a file no decoder takes is refused in the walk
// that adds it. Null when the file is refused.
static audio_buffer *audio_buffer_new(const char *path)
{
    audio_trace_scope scope("cachenew_buffer");
    audio_trace("Load new audio file:");
    audio_trace(path);
    audio_buffer *entry = (audio_buffer *)SDL_calloc(1, sizeof *entry);
    if (entry)
        entry->path = SDL_strdup(path);
    if (!entry || !entry->path) {
        if (entry)
            SDL_free(entry->path);
        SDL_free(entry);
        audio_trace_failure("Out of memory!", path);
        return nullptr;
    }
    entry->frames = -1;
    // Its size and time are taken by the first read of its headers (here,
    // or a worker's look): every later reader must find the same file.
    entry->stamp.archived = vfs_file_archived(path);
    entry->next = audio_main.buffers;
    audio_main.buffers = entry;
    entry->state = AUDIO_BUFFER_LOOKED;
    audio_header_info header;
    int error = 0;
    audio_header_result r = AUDIO_HEADER_LATER;
    if (audio_tick_first(AUDIO_TICK_FIRST_HEADER) || audio_tick_headers_left() > 0.0)
        r = audio_buffer_read_header(entry, &header, &error);
    if (error) {
        audio_buffer_open_failed(entry, error);
        return nullptr;
    }
    if (r == AUDIO_HEADER_REFUSED) {
        audio_buffer_refuse_entry(entry);
        return nullptr;
    }
    if (r == AUDIO_HEADER_KNOWN) {
        entry->kind = header.kind;
        entry->channels = header.channels;
        entry->frequency = header.frequency;
        entry->frames = header.frames;
        return entry;
    }
    bool first = r == AUDIO_HEADER_OTHER && audio_tick_first(AUDIO_TICK_FIRST_OTHER);
    if (r == AUDIO_HEADER_OTHER && (first || audio_tick_budget_left() > 0.0)) {
        audio_whole w;
        audio_whole_result d = audio_buffer_look_on_tick(entry, first, &w, &error);
        if (d == AUDIO_WHOLE_FAILED) {
            audio_buffer_open_failed(entry, error);
            return nullptr;
        }
        if (d != AUDIO_WHOLE_LATER) {
            audio_buffer_take_info(entry, w.info);
            if (d == AUDIO_WHOLE_DONE)
                w.out.free_samples(w.out.samples);
            audio_whole_end(&w);
            // An MP3 that states no length (after bytes no reader knew) has
            // its frames counted by a worker.
            if (entry->frames > 0)
                return entry;
        }
    }
    return audio_buffer_probe_later(entry) ? entry : nullptr;
}

// The first play of a file whose header is known: it starts on the tick
// while the walk's budget lasts, else from a worker.
static bool audio_buffer_start_looked(audio_buffer *entry)
{
    if (audio_tick_budget_left() <= 0.0)
        return audio_buffer_probe_later(entry);
    audio_trace_scope scope("cachenew_buffer");
    audio_whole w;
    int error = 0;
    audio_whole_result r = audio_buffer_look_on_tick(entry, audio_tick_first(AUDIO_TICK_FIRST_START), &w, &error);
    if (r == AUDIO_WHOLE_LATER)
        return audio_buffer_probe_later(entry);
    if (r == AUDIO_WHOLE_FAILED || !audio_buffer_start(entry, &w, r)) {
        audio_buffer_open_failed(entry, error);
        return false;
    }
    return true;
}

// The cache entry for path, settled; a new one when there is none, unless
// the file is refused. Null when it is refused.
static audio_buffer *audio_buffer_entry(const char *path)
{
    audio_buffer *entry = audio_buffer_find(path);
    // A file that failed has left the cache: it is refused or read again.
    if (entry && audio_buffer_settle(entry) == AUDIO_BUFFER_FAILED)
        entry = nullptr;
    if (entry)
        return entry;
    return audio_buffer_refused(path) ? nullptr : audio_buffer_new(path);
}

audio_buffer *audio_buffer_get(const char *path)
{
    audio_buffer *entry = audio_buffer_entry(path);
    if (!entry)
        return nullptr;
    if (entry->state == AUDIO_BUFFER_LOOKED)
        return audio_main.context && audio_buffer_start_looked(entry) ? entry : nullptr;
    if (entry->state == AUDIO_BUFFER_READY && !entry->al_buffer)
        return nullptr;
    return entry;
}

audio_look_result audio_buffer_look(const char *path, float *seconds)
{
    audio_buffer *entry = audio_buffer_entry(path);
    if (!entry)
        return AUDIO_LOOK_REFUSED;
    *seconds = audio_buffer_duration(entry);
    return *seconds > 0.0f ? AUDIO_LOOK_KNOWN : AUDIO_LOOK_LATER;
}

void audio_buffer_forget_looked(void)
{
    audio_buffer *b = audio_main.buffers;
    while (b) {
        audio_buffer *next = b->next;
        if (b->state == AUDIO_BUFFER_LOOKED) {
            audio_buffer_unlink(b);
            audio_buffer_free(b);
        }
        b = next;
    }
}

uint32_t audio_buffer_settle(audio_buffer *entry)
{
    audio_load *load = entry->load;
    if (!load || !load->finished.load(std::memory_order_acquire))
        return entry->state;
    // The job let go of the lock right after setting finished; taking it
    // once makes sure it has.
    { std::lock_guard<std::mutex> hold(load->lock); }
    entry->load = nullptr;
    // A streamed entry's sources play already; its decode only serves
    // later plays.
    bool streamed = entry->state == AUDIO_BUFFER_STREAMED;
    bool probe = load->probe;
    uint32_t state = load->state;
    const audio_decoder_info info = load->info;
    ALuint al_buffer = load->al_buffer;
    uint64_t size = load->size;
    audio_decoder *decoder = load->decoder;
    void *samples = load->samples;
    int64_t decoded = load->decoded;
    bool whole_after = load->whole_after;
    int open_error = load->open_error;
    // The worker's look was the first read of the file.
    if (!entry->stamp.exists)
        entry->stamp = load->stamp;
    load->decoder = nullptr;
    load->samples = nullptr;
    audio_load_free(load);

    audio_trace_scope scope("cachenew_buffer");
    if (!open_error)
        audio_buffer_opened(entry->path);
    // Short of descriptors or memory for the whole decode of a sound that
    // streams: its later plays stream too.
    if (state == AUDIO_BUFFER_FAILED && streamed && audio_open_failed_for_now(open_error))
        return entry->state;
    if (state == AUDIO_BUFFER_FAILED && streamed && !audio_buffer_changed(entry, vfs_file_stamp(entry->path))) {
        audio_trace_failure("Unsupported or corrupted audio file.", entry->path);
        return entry->state;  // its streams play up to the damage
    }
    if (state != AUDIO_BUFFER_FAILED)
        audio_buffer_take_info(entry, info);
    // A file whose length not even its decoder found could never say it.
    if (state == AUDIO_BUFFER_FAILED || entry->frames <= 0) {
        audio_decoder_close(decoder);
        SDL_free(samples);
        if (al_buffer)
            alDeleteBuffers(1, &al_buffer);
        audio_buffer_open_failed(entry, open_error);
        return AUDIO_BUFFER_FAILED;
    }
    entry->state = state;
    if (!streamed && state != AUDIO_BUFFER_LOOKED)
        audio_trace(audio_loaded_text(info.kind));
    if (state == AUDIO_BUFFER_READY) {
        entry->al_buffer = al_buffer;
        entry->size = (uint32_t)size;
        audio_stream_close(entry->first_stream);  // no source took it
        entry->first_stream = nullptr;
        if (entry->al_buffer)
            audio_main.trace_buffer_label(entry->al_buffer, entry->path);
        else
            audio_trace_failure("Failed to generate AL buffer!", entry->path);
    } else if (state == AUDIO_BUFFER_STREAMED && probe) {
        // Its first look was the worker's: it streams from what that read.
        entry->first_stream = audio_stream_adopt(decoder, info, samples, decoded, false, entry->stamp.archived,
                                                 entry->frames);
        if (whole_after)
            audio_buffer_decode_later(entry);
    }
    return entry->state;
}

void audio_buffer_stream_failed(audio_buffer *entry, bool reader)
{
    if (entry->state == AUDIO_BUFFER_FAILED)
        return;
    // Damage met as it plays: its streams play up to it. A failed reader,
    // or a file that changed, ends them as a whole decode ends.
    if (!reader && !audio_buffer_changed(entry, vfs_file_stamp(entry->path)))
        return;
    audio_trace_scope scope("cachenew_buffer");
    audio_buffer_abandon_load(entry);
    audio_buffer_refuse_entry(entry);
}

void audio_buffer_release(audio_buffer *entry)
{
    if (!entry)
        return;
    if (entry->use_count > 0)
        entry->use_count--;
    // A failed entry has left the cache already; its last source frees it.
    if (entry->state == AUDIO_BUFFER_FAILED && entry->use_count == 0)
        audio_buffer_free(entry);
}

float audio_buffer_duration(const audio_buffer *entry)
{
    if (entry->frames <= 0 || entry->frequency == 0)
        return 0.0f;
    return (float)((double)entry->frames / (double)entry->frequency);
}

void audio_buffer_free_all(void)
{
    audio_buffer *b = audio_main.buffers;
    while (b) {
        audio_buffer *next = b->next;
        audio_buffer_abandon_load(b);
        audio_buffer_free(b);
        b = next;
    }
    audio_main.buffers = nullptr;
    audio_refused.clear();
    audio_refused_order.clear();
    audio_failed_for_now.clear();
}

#include "audio/audio_stream.h"

#include <SDL.h>
#include <errno.h>

#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/audio_state.h"
#include "core/janitor.h"
#include "core/vfs.h"

// Blocks decoded ahead of the two queued in OpenAL.
static constexpr size_t AUDIO_STREAM_AHEAD = 2;
// On the tick a block is decoded in steps of this many frames, between
// which the tick's budget is looked at.
static constexpr int64_t AUDIO_STREAM_TICK_FRAMES = 2048;

struct audio_stream {
    std::mutex lock;
    // Under lock.
    std::deque<audio_stream_block> ready;
    // Blocks the tick has given back, whose samples the decode steps fill
    // again (or free, when too small): what a worker allocated is freed off
    // the tick. At most the blocks in flight at once, since a step only
    // allocates when there is none.
    std::vector<audio_stream_block> spare;
    bool ended = false;    // the file has nothing more to give
    bool failed = false;   // ... since a read failed
    bool reader_failed = false;  // ... for the reader (audio_rw_failed), not the file's content
    bool pending = false;  // a decode step is queued or running
    bool closed = false;   // the source is gone: the pending step frees it
    bool looping = false;
    bool header_on_tick = true;  // its header may be read on the tick
    bool archived = false;       // inside an archive: no seek on the tick
    int64_t seek_to = -1;  // the next step starts there
    uint64_t generation = 0;  // counts seeks: a step's block from before one is dropped
    // The decode step's own.
    SDL_RWops *rw = nullptr;  // until the decoder takes it
    audio_decoder *decoder = nullptr;
    audio_decoder_info info = {};
    int64_t position = 0;  // frames
    bool broken = false;   // no decoder took it
    bool broken_reader = false;  // ... for its reader
    // The frames the sound plays (-1: as the file has them), and whether
    // its audio has ended before them (silence makes up the rest).
    int64_t target = -1;
    bool silent = false;
};

enum audio_stream_step { AUDIO_STREAM_FAILED = -1, AUDIO_STREAM_END = 0, AUDIO_STREAM_BLOCK = 1 };

static void audio_stream_free(audio_stream *s)
{
    for (audio_stream_block &b : s->ready)
        SDL_free(b.samples);
    for (audio_stream_block &b : s->spare)
        SDL_free(b.samples);
    if (s->rw)
        SDL_RWclose(s->rw);
    audio_decoder_close(s->decoder);
    delete s;
}

static void audio_stream_free_job(void *arg)
{
    audio_stream_free((audio_stream *)arg);
}

// Samples of at least bytes for a decode step: a spare block's (spares too
// small are freed), else new ones. On the tick only new ones, so that the
// tick frees nothing of a worker's.
static void *audio_stream_samples(audio_stream *s, uint32_t bytes, bool on_tick, uint32_t *capacity)
{
    *capacity = bytes;
    if (on_tick)
        return SDL_malloc(bytes);
    std::vector<void *> small;
    void *samples = nullptr;
    {
        std::lock_guard<std::mutex> hold(s->lock);
        while (!samples && !s->spare.empty()) {
            audio_stream_block b = s->spare.back();
            s->spare.pop_back();
            if (b.capacity >= bytes) {
                samples = b.samples;
                *capacity = b.capacity;
            } else {
                small.push_back(b.samples);
            }
        }
    }
    for (void *p : small)
        SDL_free(p);
    return samples ? samples : SDL_malloc(bytes);
}

// Up to want frames into to: the decoder's, then, once its audio has ended
// before the sound's length, silence. -1 on damage or a failed reader,
// which silence never stands in for.
static int64_t audio_stream_fill(audio_stream *s, void *to, int64_t want)
{
    if (!s->silent) {
        int64_t got = audio_decoder_read(s->decoder, to, want);
        if (got != 0 || s->target <= 0)
            return got;
        s->silent = true;
    }
    audio_silence(to, (uint64_t)want * (s->info.channels * s->info.bits / 8), s->info.bits);
    return want;
}

// Decodes one block (from the file's start again when it loops), or none
// at the end. On the tick the block ends early once the tick's budget is
// spent.
static audio_stream_step audio_stream_decode(audio_stream *s, int64_t seek, bool looping, bool on_tick,
                                             audio_stream_block *out)
{
    if (!s->decoder && !s->broken) {
        s->decoder = audio_decoder_open(s->rw, &s->info, nullptr, &s->broken_reader);
        s->rw = nullptr;
        s->broken = !s->decoder;
    }
    if (s->broken)
        return AUDIO_STREAM_FAILED;
    // The file is looked at before every block a worker decodes, whether
    // or not the block reads from it (a read brings 64 KB, seconds of a
    // compressed sound): a stream whose file changed ends within a block's
    // time. The tick's steps (a start, a seek) read the file as they begin.
    if (!on_tick && !audio_decoder_look(s->decoder))
        return AUDIO_STREAM_FAILED;
    if (seek >= 0) {
        s->silent = false;
        if (!audio_decoder_seek(s->decoder, seek)) {
            if (audio_decoder_reader_failed(s->decoder))
                return AUDIO_STREAM_FAILED;
            // Past its audio: within its length, in the silence after it.
            if (s->target <= 0 || seek >= s->target)
                return AUDIO_STREAM_END;
            s->silent = true;
        }
        s->position = seek;
    }
    // At its length a sound ends, or starts again.
    if (s->target > 0 && s->position >= s->target) {
        if (!looping)
            return AUDIO_STREAM_END;
        if (!audio_decoder_seek(s->decoder, 0))
            return audio_decoder_reader_failed(s->decoder) ? AUDIO_STREAM_FAILED : AUDIO_STREAM_END;
        s->position = 0;
        s->silent = false;
    }
    uint32_t frame_bytes = s->info.channels * s->info.bits / 8;
    int64_t frames = s->info.frequency / 5;  // 0.2 s
    if (frames < 2048)
        frames = 2048;
    // A short rest goes with the block before it: the source queues two
    // blocks, so a last block of a few ms would leave the tick that little
    // time to queue the next (a loop's start) and the source would starve
    // at the seam.
    if (s->target > 0 && s->target - s->position < frames + frames / 2)
        frames = s->target - s->position;
    uint32_t capacity = 0;
    void *samples = audio_stream_samples(s, (uint32_t)(frames * frame_bytes), on_tick, &capacity);
    if (!samples)
        return AUDIO_STREAM_END;
    int64_t step = on_tick && frames > AUDIO_STREAM_TICK_FRAMES ? AUDIO_STREAM_TICK_FRAMES : frames;
    int64_t got = audio_stream_fill(s, samples, step);
    // A file that gave something loops; an empty one would spin.
    if (got == 0 && looping && s->position > 0) {
        if (audio_decoder_seek(s->decoder, 0)) {
            s->position = 0;
            got = audio_stream_fill(s, samples, step);
        } else if (audio_decoder_reader_failed(s->decoder)) {
            got = -1;
        }
    }
    if (got <= 0) {
        audio_stream_block spare = {samples, 0, 0, 0, 0, 0, capacity};
        std::lock_guard<std::mutex> hold(s->lock);
        s->spare.push_back(spare);
        return got < 0 ? AUDIO_STREAM_FAILED : AUDIO_STREAM_END;
    }
    while (got < frames && !(on_tick && audio_tick_budget_left() <= 0.0)) {
        int64_t want = frames - got < step ? frames - got : step;
        int64_t more = audio_stream_fill(s, (char *)samples + got * frame_bytes, want);
        if (more <= 0)
            break;  // the next block ends the stream, loops it, or fails
        got += more;
    }
    *out = {samples, got, s->position, s->info.format, s->info.frequency, (uint32_t)(got * frame_bytes), capacity};
    s->position += got;
    return AUDIO_STREAM_BLOCK;
}

static bool audio_stream_wants(const audio_stream *s)
{
    return !s->closed && (s->seek_to >= 0 || (!s->ended && s->ready.size() < AUDIO_STREAM_AHEAD));
}

static void audio_stream_job(void *arg);
static void audio_stream_run(audio_stream *s, bool on_tick);

// Under lock: starts a decode step unless one is on its way. When the tick
// asks (on_tick) and has time left, the first step runs at once, so that a
// sound starting or seeking has a block in this tick; when the pool refuses
// a step, the steps run here.
static void audio_stream_kick(audio_stream *s, std::unique_lock<std::mutex> &hold, bool on_tick)
{
    if (s->pending || !audio_stream_wants(s))
        return;
    s->pending = true;
    // No step runs now (none was pending): the decoder is the tick's to look
    // at. A seek whose cost grows with the position (or a decoder not open
    // yet, whose kind is not known) is left to the workers.
    bool slow_seek = s->seek_to > 0 && (!s->decoder || s->archived || !audio_decoder_seeks_quickly(s->decoder));
    on_tick = on_tick && !slow_seek && (s->decoder || s->header_on_tick) && audio_tick_budget_left() > 0.0;
    // A playing sound waits for its blocks: they go before whole decodes.
    if (!on_tick && janitor_submit(audio_stream_job, s, AUDIO_JANITOR_SLOT, true))
        return;
    hold.unlock();
    audio_stream_run(s, on_tick);
    hold.lock();
}

static void audio_stream_job(void *arg)
{
    audio_stream_run((audio_stream *)arg, false);
}

// Decode steps while the stream wants blocks: the first here, the rest on
// the pool (here too when the pool refuses them).
static void audio_stream_run(audio_stream *s, bool on_tick)
{
    std::unique_lock<std::mutex> hold(s->lock);
    for (;;) {
        if (s->closed) {
            hold.unlock();
            audio_stream_free(s);
            return;
        }
        int64_t seek = s->seek_to;
        s->seek_to = -1;
        bool looping = s->looping;
        uint64_t generation = s->generation;
        hold.unlock();
        audio_stream_block block;
        audio_stream_step step;
        if (on_tick) {
            audio_tick_work work;
            step = audio_stream_decode(s, seek, looping, true, &block);
        } else {
            step = audio_stream_decode(s, seek, looping, false, &block);
        }
        bool reader_failed = step == AUDIO_STREAM_FAILED &&
                             (s->broken ? s->broken_reader : audio_decoder_reader_failed(s->decoder));
        hold.lock();
        bool got = step == AUDIO_STREAM_BLOCK;
        if (generation != s->generation) {
            // A seek came meanwhile: this block is from before it.
            if (got)
                s->spare.push_back(block);
        } else if (got) {
            s->ready.push_back(block);
        } else {
            s->ended = true;
            s->failed = step == AUDIO_STREAM_FAILED;
            s->reader_failed = reader_failed;
        }
        if (!audio_stream_wants(s)) {
            if (s->closed)
                continue;
            s->pending = false;
            return;
        }
        // One block a job, so that other jobs go on between blocks.
        on_tick = false;
        if (janitor_submit(audio_stream_job, s, AUDIO_JANITOR_SLOT, true))
            return;
    }
}

audio_stream *audio_stream_open(const char *path, bool looping, bool on_tick, bool archived, const vfs_stamp &seen,
                                int64_t target, int *error)
{
    SDL_RWops *rw = audio_rw_open(path, error);
    audio_stream *s = rw ? new (std::nothrow) audio_stream : nullptr;
    if (!s) {
        if (rw) {
            SDL_RWclose(rw);
            *error = ENOMEM;
        }
        return nullptr;
    }
    audio_rw_guard(rw, path, seen);
    s->rw = rw;
    s->target = target > 0 ? target : -1;
    s->looping = looping;
    s->header_on_tick = on_tick;
    s->archived = archived;
    std::unique_lock<std::mutex> hold(s->lock);
    audio_stream_kick(s, hold, on_tick);
    return s;
}

audio_stream *audio_stream_adopt(audio_decoder *decoder, const audio_decoder_info &info, void *samples,
                                 int64_t frames, bool looping, bool archived, int64_t target)
{
    audio_stream *s = new (std::nothrow) audio_stream;
    if (!s) {
        audio_decoder_close(decoder);
        SDL_free(samples);
        return nullptr;
    }
    s->decoder = decoder;
    s->info = info;
    s->looping = looping;
    s->archived = archived;
    s->target = target > 0 ? target : -1;
    if (s->target > 0 && frames > s->target)
        frames = s->target;
    if (samples && frames > 0) {
        uint32_t frame_bytes = info.channels * info.bits / 8;
        uint32_t bytes = (uint32_t)(frames * frame_bytes);
        s->ready.push_back({samples, frames, 0, info.format, info.frequency, bytes, bytes});
        s->position = frames;
    } else {
        SDL_free(samples);
    }
    std::unique_lock<std::mutex> hold(s->lock);
    audio_stream_kick(s, hold, s->ready.empty());
    return s;
}

void audio_stream_set_looping(audio_stream *s, bool looping)
{
    std::lock_guard<std::mutex> hold(s->lock);
    s->looping = looping;
}

bool audio_stream_take(audio_stream *s, audio_stream_block *out, bool *ended)
{
    std::unique_lock<std::mutex> hold(s->lock);
    bool got = !s->ready.empty();
    if (got) {
        *out = s->ready.front();
        s->ready.pop_front();
    }
    *ended = s->ended && s->ready.empty() && s->seek_to < 0 && !got;
    audio_stream_kick(s, hold, false);
    return got;
}

bool audio_stream_failed(audio_stream *s, bool *reader)
{
    std::lock_guard<std::mutex> hold(s->lock);
    if (reader)
        *reader = s->ended && s->reader_failed;
    return s->ended && s->failed;
}

void audio_stream_give_back(audio_stream *s, audio_stream_block *b)
{
    std::lock_guard<std::mutex> hold(s->lock);
    s->spare.push_back(*b);
    b->samples = nullptr;
}

void audio_stream_seek(audio_stream *s, int64_t frame)
{
    std::unique_lock<std::mutex> hold(s->lock);
    s->spare.insert(s->spare.end(), s->ready.begin(), s->ready.end());
    s->ready.clear();
    // A stream whose reader failed stays failed: its file is not the one
    // its entries were told of.
    if (s->ended && s->reader_failed)
        return;
    s->seek_to = frame < 0 ? 0 : frame;
    s->ended = false;
    s->failed = false;
    s->generation++;
    audio_stream_kick(s, hold, true);
}

void audio_stream_close(audio_stream *s)
{
    if (!s)
        return;
    std::unique_lock<std::mutex> hold(s->lock);
    s->closed = true;
    if (s->pending)
        return;
    hold.unlock();
    // Its decoder and blocks were mostly made on a worker: freed there too.
    if (!janitor_submit(audio_stream_free_job, s, AUDIO_JANITOR_SLOT, false))
        audio_stream_free(s);
}

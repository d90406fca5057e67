#pragma once
// A sound file read as it plays, for sounds too long to decode whole and
// for the plays of a sound whose whole decode has not finished: a decoder
// over the open file fills a few blocks ahead on the janitor workers (on the
// main thread after each frame when there are none; the first block on the
// tick, within its budget), and the simulation tick takes them in turn into
// its source's two queue buffers, as a dynamic stream's blocks are. Only
// the tick calls these.

#include <stdint.h>

struct audio_stream;

struct audio_stream_block {
    void *samples;  // SDL's allocator; the stream's
    int64_t frames;
    int64_t start;  // the frame of the file it starts at
    int format;     // an OpenAL format
    uint32_t frequency;
    uint32_t bytes;
    uint32_t capacity;  // bytes samples can hold
};

// Opens path here and starts decoding from the beginning (its first block,
// header included, here when on_tick and the tick has time for it); null
// when the file cannot be opened. archived: the file lies inside an archive,
// where a seek inflates what it passes, so that no seek of it runs on the
// tick. seen: the file as the walk that met it saw it; a stream whose file
// changed since fails. target: the frames the sound plays (-1 when not
// known): the stream ends there, its audio cut there or made up with
// silence to it. *error: the system's reason when it could not be opened
// (audio_rw_open's).
struct vfs_stamp;
audio_stream *audio_stream_open(const char *path, bool looping, bool on_tick, bool archived, const vfs_stamp &seen,
                                int64_t target, int *error);
// A stream that goes on with a decoder opened at the file's start, whose
// first frames (samples, SDL's allocator, or null) were decoded already.
// Takes decoder and samples; null when memory runs out.
struct audio_decoder;
struct audio_decoder_info;
audio_stream *audio_stream_adopt(audio_decoder *decoder, const audio_decoder_info &info, void *samples,
                                 int64_t frames, bool looping, bool archived, int64_t target);
// A looping stream goes back to the start at the end of the file.
void audio_stream_set_looping(audio_stream *s, bool looping);
// The next decoded block, or false when none is ready yet; ended is set when
// none will come any more. The caller gives it back once it has copied it.
bool audio_stream_take(audio_stream *s, audio_stream_block *out, bool *ended);
// Whether the stream ended on an error (a damaged file, or its reader's
// failure: a file that changed under it, a read error) rather than at its
// length; *reader, when given, whether it was the reader's.
bool audio_stream_failed(audio_stream *s, bool *reader = nullptr);
// Hands a taken block's samples back to the stream, whose decode steps fill
// them again: the tick never frees what a worker allocated (each such free
// takes that worker's heap lock, which the worker holds while it allocates).
void audio_stream_give_back(audio_stream *s, audio_stream_block *b);
// Drops what was decoded ahead and goes on from frame (decoded here when
// the tick has time for it and its decoder seeks quickly).
void audio_stream_seek(audio_stream *s, int64_t frame);
// Closes the stream; it is freed on the janitor (by a decode step still
// running when it ends, else by a job of its own).
void audio_stream_close(audio_stream *s);

#include "audio/audio_sync.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

#include <string>

#include "audio/audio_buffer.h"
#include "audio/audio_decoder.h"
#include "core/engine.h"
#include "ruby/ffi.h"
#include "ruby/ruby_call.h"

namespace {

struct audio_syms {
    mrb_sym input, cptr, length, playtime, x, y, z, gain, pitch, looping, paused, call, serial, audio;
};

audio_syms audio_sym;
mrb_state *audio_sym_state = nullptr;

const audio_syms &audio_symbols(mrb_state *mrb)
{
    if (audio_sym_state != mrb) {
        audio_sym = {mrb_intern_lit(mrb, "input"),   mrb_intern_lit(mrb, "cptr"),    mrb_intern_lit(mrb, "length"),
                     mrb_intern_lit(mrb, "playtime"), mrb_intern_lit(mrb, "x"),       mrb_intern_lit(mrb, "y"),
                     mrb_intern_lit(mrb, "z"),        mrb_intern_lit(mrb, "gain"),    mrb_intern_lit(mrb, "pitch"),
                     mrb_intern_lit(mrb, "looping"),  mrb_intern_lit(mrb, "paused"),  mrb_intern_lit(mrb, "call"),
                     mrb_intern_lit(mrb, "__audio_serial"), mrb_intern_lit(mrb, "audio")};
        audio_sym_state = mrb;
    }
    return audio_sym;
}

// A Symbol-keyed read that never runs Ruby (no default value or proc).
mrb_value audio_get(mrb_state *mrb, mrb_value hash, mrb_sym key)
{
    return mrb_hash_fetch(mrb, hash, mrb_symbol_value(key), mrb_nil_value());
}

bool audio_frozen(mrb_value v)
{
    return mrb_frozen_p(mrb_basic_ptr(v));
}

// Symbol-keyed writes only touch a Hash that is not frozen, which is all
// that makes them raise.
void audio_set(mrb_state *mrb, mrb_value hash, mrb_sym key, mrb_value value)
{
    if (!audio_frozen(hash))
        mrb_hash_set(mrb, hash, mrb_symbol_value(key), value);
}

// Keys of args.audio are anything the game likes: their hash and eql? may
// be Ruby methods that raise, so these run protected.
struct audio_hash_op {
    mrb_value hash, key, value;
};

bool audio_key_get(mrb_state *mrb, mrb_value hash, mrb_value key, mrb_value *out)
{
    audio_hash_op op = {hash, key, mrb_undef_value()};
    if (ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
            audio_hash_op *o = (audio_hash_op *)d;
            o->value = mrb_hash_fetch(m, o->hash, o->key, mrb_undef_value());
            return mrb_nil_value();
        }, &op, nullptr)) {
        report_ruby_exception(mrb);
        return false;
    }
    *out = op.value;
    return true;
}

// False when the key stays: a frozen Hash, or its hash method raised.
bool audio_key_remove(mrb_state *mrb, mrb_value hash, mrb_value key)
{
    if (audio_frozen(hash))
        return false;
    audio_hash_op op = {hash, key, mrb_nil_value()};
    if (ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
            audio_hash_op *o = (audio_hash_op *)d;
            mrb_hash_delete_key(m, o->hash, o->key);
            return mrb_nil_value();
        }, &op, nullptr)) {
        report_ruby_exception(mrb);
        return false;
    }
    return true;
}

int32_t audio_int(mrb_value v)
{
    if (mrb_integer_p(v)) {
        mrb_int i = mrb_integer(v);
        return i >= INT32_MIN && i <= INT32_MAX ? (int32_t)i : 0;
    }
    if (mrb_float_p(v)) {
        double d = (double)mrb_float(v);
        return d > -2147483649.0 && d < 2147483648.0 ? (int32_t)d : 0;
    }
    return 0;
}

float audio_gain_value(mrb_value v)
{
    if (mrb_nil_p(v))
        return 1.0f;
    return audio_number(v);
}

// The source on the active list that an FFI::CPtr names by address and
// serial; null for anything else (sources already kept this walk included).
audio_source *audio_find_active(mrb_state *mrb, mrb_value cptr)
{
    audio_source *p = (audio_source *)cptr_get(mrb, cptr);
    if (!p)
        return nullptr;
    for (audio_source *s = audio_main.sources; s; s = s->prev) {
        if (s != p)
            continue;
        mrb_value serial = mrb_iv_get(mrb, cptr, audio_symbols(mrb).serial);
        return mrb_integer_p(serial) && (uint64_t)mrb_integer(serial) == s->serial ? s : nullptr;
    }
    return nullptr;
}

// The FFI::CPtr that tracks source, serial included; nil (the exception
// reported) when it could not be made.
mrb_value audio_tracking_cptr(mrb_state *mrb, audio_source *source)
{
    mrb_value cptr = cptr_new(mrb, source);
    if (mrb->exc || cptr_get(mrb, cptr) != source) {
        report_ruby_exception(mrb);
        return mrb_nil_value();
    }
    struct iv { mrb_value obj; mrb_sym name; mrb_value value; };
    iv set = {cptr, audio_symbols(mrb).serial, mrb_int_value(mrb, (mrb_int)source->serial)};
    if (ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
            iv *s = (iv *)d;
            mrb_iv_set(m, s->obj, s->name, s->value);
            return mrb_nil_value();
        }, &set, nullptr)) {
        report_ruby_exception(mrb);
        return mrb_nil_value();
    }
    return cptr;
}

// What a new entry asks to play, read from its :input.
struct audio_input {
    uint32_t kind;  // an audio_source_kind
    int32_t channels, frequency;
    mrb_value third;   // static: the samples; dynamic: the callable
    std::string path;  // file
};

// False when the input cannot be played: the entry leaves args.audio.
bool audio_input_read(mrb_state *mrb, mrb_value entry, audio_input *in)
{
    const audio_syms &sym = audio_symbols(mrb);
    mrb_value input = audio_get(mrb, entry, sym.input);
    in->channels = in->frequency = 0;
    in->third = mrb_nil_value();
    if (mrb_array_p(input)) {
        if (RARRAY_LEN(input) <= 2)
            return false;
        in->channels = audio_int(RARRAY_PTR(input)[0]);
        in->frequency = audio_int(RARRAY_PTR(input)[1]);
        in->third = RARRAY_PTR(input)[2];
        if (mrb_array_p(in->third))
            in->kind = AUDIO_SOURCE_STATIC_PROCEDURAL;
        else if (mrb_respond_to(mrb, in->third, sym.call))
            in->kind = AUDIO_SOURCE_DYNAMIC_PROCEDURAL;
        else
            return false;
        return true;
    }
    if (!mrb_string_p(input) || memchr(RSTRING_PTR(input), 0, (size_t)RSTRING_LEN(input)))
        return false;
    in->kind = AUDIO_SOURCE_FILE;
    in->path.assign(RSTRING_PTR(input), (size_t)RSTRING_LEN(input));
    return true;
}

// The floats of a static block that play: whole frames only.
uint64_t audio_static_count(const audio_input &in)
{
    uint64_t n = (uint64_t)RARRAY_LEN(in.third);
    return in.channels == 2 ? n - n % 2 : n;
}

// The length a new entry's sound will have, as the walk that starts it
// writes it, and whether it plays: a file's is read from its header (a
// worker reads one the tick cannot: LATER), a block's counted, a dynamic
// stream's 0.0. What the play would refuse is REFUSED.
audio_look_result audio_input_length(const audio_input &in, float *seconds)
{
    *seconds = 0.0f;
    if (in.kind == AUDIO_SOURCE_FILE)
        return audio_buffer_look(in.path.c_str(), seconds);
    if ((in.channels != 1 && in.channels != 2) || in.frequency <= 0 || !audio_main.float32)
        return AUDIO_LOOK_REFUSED;
    if (in.kind == AUDIO_SOURCE_DYNAMIC_PROCEDURAL)
        return AUDIO_LOOK_KNOWN;
    uint64_t count = audio_static_count(in);
    if (count == 0 || count * 4 > 0x7FFFFFFFull)
        return AUDIO_LOOK_REFUSED;
    *seconds = (float)(count / (uint64_t)in.channels) / (float)in.frequency;
    return AUDIO_LOOK_KNOWN;
}

// Writes :length, which is written once: an entry that has it already (from
// the walks before the device opened) keeps it.
void audio_set_length(mrb_state *mrb, mrb_value entry, float seconds)
{
    const audio_syms &sym = audio_symbols(mrb);
    mrb_value had = audio_get(mrb, entry, sym.length);
    if (!mrb_float_p(had) || mrb_float(had) != (mrb_float)seconds)
        mrb_hash_set(mrb, entry, mrb_symbol_value(sym.length), mrb_float_value(mrb, seconds));
}

// An entry that waits to start (for the device's open, or for a worker to
// read what its file is) has the :playtime it asked for.
void audio_set_asked_playtime(mrb_state *mrb, mrb_value entry)
{
    const audio_syms &sym = audio_symbols(mrb);
    float playtime = audio_number(audio_get(mrb, entry, sym.playtime));
    mrb_hash_set(mrb, entry, mrb_symbol_value(sym.playtime), mrb_float_value(mrb, playtime));
}

// Starts the sound of a new entry; null when it cannot be played. A source
// that is made but cannot be tracked stays on the active list, which the
// walk's end stops.
audio_source *audio_start_entry(mrb_state *mrb, mrb_value entry, const audio_input &in)
{
    const audio_syms &sym = audio_symbols(mrb);
    audio_source params;
    memset(&params, 0, sizeof params);
    params.callable = mrb_nil_value();
    params.kind = in.kind;
    params.channels = in.channels;
    params.frequency = in.frequency;
    float *samples = nullptr;
    if (in.kind == AUDIO_SOURCE_STATIC_PROCEDURAL) {
        uint64_t n = audio_static_count(in);
        if (n * 4 > 0x7FFFFFFFull)
            return nullptr;
        // An empty block leaves data null, which the play refuses.
        if (n > 0) {
            samples = (float *)SDL_malloc((size_t)(n * 4));
            if (!samples)
                return nullptr;
            for (uint64_t i = 0; i < n; i++)
                samples[i] = audio_sample_clean(audio_number(RARRAY_PTR(in.third)[i]));
        }
        params.data = samples;
        params.kind_data.samples.count = (uint32_t)n;
    } else if (in.kind == AUDIO_SOURCE_DYNAMIC_PROCEDURAL) {
        params.data = (void *)audio_input_callback;
        params.kind_data.callback_data = &params.callable;
    } else {
        params.data = (void *)in.path.c_str();
    }

    audio_source_from_hash(mrb, entry, &params);
    audio_source *source = audio_play_source(&params);
    SDL_free(samples);
    if (!source)
        return nullptr;
    if (source->kind == AUDIO_SOURCE_DYNAMIC_PROCEDURAL)
        source->kind_data.callback_data = &source->callable;

    mrb_value cptr = audio_tracking_cptr(mrb, source);
    // The stream's call may have frozen the entry meanwhile.
    if (mrb_nil_p(cptr) || audio_frozen(entry))
        return nullptr;
    mrb_hash_set(mrb, entry, mrb_symbol_value(sym.cptr), cptr);
    audio_set_length(mrb, entry, source->duration);
    return source;
}

// What the walk does with an entry that has no :cptr yet.
enum audio_new_entry { AUDIO_NEW_STARTS, AUDIO_NEW_WAITS, AUDIO_NEW_LEAVES };

// Before the device has opened: what the first walk after the open would
// write of it but :cptr (:length, :playtime as asked); open: whether it
// starts now. An entry whose file a worker reads waits, with no :length
// (its sound has not started) until the walk that knows it; one that
// cannot be played leaves.
audio_new_entry audio_new_entry_look(mrb_state *mrb, mrb_value entry, const audio_input &in, bool open)
{
    float seconds = 0.0f;
    audio_look_result r = open && in.kind != AUDIO_SOURCE_FILE ? AUDIO_LOOK_KNOWN : audio_input_length(in, &seconds);
    if (r == AUDIO_LOOK_REFUSED)
        return AUDIO_NEW_LEAVES;
    if (r == AUDIO_LOOK_KNOWN && open)
        return AUDIO_NEW_STARTS;
    if (r == AUDIO_LOOK_KNOWN)
        audio_set_length(mrb, entry, seconds);
    audio_set_asked_playtime(mrb, entry);
    return AUDIO_NEW_WAITS;
}

// While the device opens, new entries wait for it: they start in the first
// walk after it has opened.
void audio_sync_waiting(mrb_state *mrb, mrb_value audio)
{
    const audio_syms &sym = audio_symbols(mrb);
    audio_tick_budget_begin(AUDIO_TICK_START_MS);
    mrb_value keys = mrb_hash_keys(mrb, audio);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        int key_ai = mrb_gc_arena_save(mrb);
        mrb_value key = RARRAY_PTR(keys)[i];
        mrb_value entry;
        // An entry with :length has been looked at.
        if (audio_key_get(mrb, audio, key, &entry) && mrb_hash_p(entry) && !audio_frozen(entry) &&
            mrb_nil_p(audio_get(mrb, entry, sym.cptr)) && !mrb_float_p(audio_get(mrb, entry, sym.length))) {
            audio_input in;
            if (!audio_input_read(mrb, entry, &in) || audio_new_entry_look(mrb, entry, in, false) == AUDIO_NEW_LEAVES)
                audio_key_remove(mrb, audio, key);
        }
        mrb_gc_arena_restore(mrb, key_ai);
    }
    audio_tick_budget_end();
}

}  // namespace

float audio_number(mrb_value v)
{
    if (mrb_float_p(v))
        return (float)mrb_float(v);
    if (mrb_integer_p(v))
        return (float)mrb_integer(v);
    return 0.0f;
}

void audio_source_from_hash(mrb_state *mrb, mrb_value entry, audio_source *s)
{
    const audio_syms &sym = audio_symbols(mrb);
    s->x = audio_number(audio_get(mrb, entry, sym.x));
    s->y = audio_number(audio_get(mrb, entry, sym.y));
    s->z = audio_number(audio_get(mrb, entry, sym.z));
    s->playtime = audio_number(audio_get(mrb, entry, sym.playtime));
    s->gain = audio_gain_value(audio_get(mrb, entry, sym.gain));
    s->pitch = audio_gain_value(audio_get(mrb, entry, sym.pitch));
    s->looping = mrb_test(audio_get(mrb, entry, sym.looping)) ? 1 : 0;
    s->paused = mrb_test(audio_get(mrb, entry, sym.paused)) ? 1 : 0;
    if (s->kind == AUDIO_SOURCE_DYNAMIC_PROCEDURAL) {
        mrb_value input = audio_get(mrb, entry, sym.input);
        s->callable = mrb_array_p(input) && RARRAY_LEN(input) > 2 ? RARRAY_PTR(input)[2] : mrb_nil_value();
    }
}

float *audio_input_callback(void *data, int *count)
{
    *count = 0;
    mrb_state *mrb = engine_runtime.mrb;
    mrb_value callable = *(mrb_value *)data;
    if (!mrb || !mrb_respond_to(mrb, callable, audio_symbols(mrb).call))
        return nullptr;
    int ai = mrb_gc_arena_save(mrb);
    mrb_value block = ruby_call_id(mrb, callable, audio_symbols(mrb).call, 0, nullptr);
    float *samples = nullptr;
    if (mrb->exc) {
        report_ruby_exception(mrb);
    } else if (mrb_array_p(block) && RARRAY_LEN(block) > 0 && (uint64_t)RARRAY_LEN(block) * 4 <= 0x7FFFFFFFull) {
        mrb_int n = RARRAY_LEN(block);
        samples = (float *)SDL_malloc((size_t)n * 4);
        if (samples) {
            const mrb_value *items = RARRAY_PTR(block);
            for (mrb_int i = 0; i < n; i++)
                samples[i] = audio_sample_clean(audio_number(items[i]));
            *count = (int)n;
        }
    }
    mrb_gc_arena_restore(mrb, ai);
    return samples;
}

void audio_sync(mrb_state *mrb, mrb_value runtime)
{
    audio_device_status device = audio_device_poll();
    if (device == AUDIO_DEVICE_NONE)
        return;
    const audio_syms &sym = audio_symbols(mrb);
    int ai = mrb_gc_arena_save(mrb);
    mrb_value audio = ruby_call_id(mrb, runtime, sym.audio, 0, nullptr);
    report_ruby_exception(mrb);
    if (!mrb_hash_p(audio)) {
        mrb_gc_arena_restore(mrb, ai);
        return;
    }
    if (device == AUDIO_DEVICE_OPENING) {
        audio_sync_waiting(mrb, audio);
        mrb_gc_arena_restore(mrb, ai);
        return;
    }
    // A stream's call may replace args.audio while this walk still reads it.
    mrb_gc_protect(mrb, audio);
    audio_tick_budget_begin(AUDIO_TICK_START_MS);
    mrb_value keys = mrb_hash_keys(mrb, audio);
    audio_source *kept = nullptr;

    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        int key_ai = mrb_gc_arena_save(mrb);
        mrb_value key = RARRAY_PTR(keys)[i];
        mrb_value entry;
        if (!audio_key_get(mrb, audio, key, &entry)) {
            mrb_gc_arena_restore(mrb, key_ai);
            continue;
        }
        if (!mrb_undef_p(entry))
            mrb_gc_protect(mrb, entry);  // a stream's call may drop it from audio
        if (!mrb_hash_p(entry)) {
            audio_key_remove(mrb, audio, key);
            mrb_gc_arena_restore(mrb, key_ai);
            continue;
        }
        mrb_value cptr = audio_get(mrb, entry, sym.cptr);
        audio_source *source = nullptr;
        if (mrb_nil_p(cptr)) {
            // An entry that cannot carry :cptr could never be followed or
            // stopped, so it is not started.
            audio_input in;
            audio_new_entry next = AUDIO_NEW_LEAVES;
            if (!audio_frozen(entry) && audio_input_read(mrb, entry, &in))
                next = audio_new_entry_look(mrb, entry, in, true);
            if (next == AUDIO_NEW_WAITS) {
                mrb_gc_arena_restore(mrb, key_ai);
                continue;
            }
            if (next == AUDIO_NEW_STARTS)
                source = audio_start_entry(mrb, entry, in);
        } else {
            source = audio_find_active(mrb, cptr);
            if (source) {
                audio_source_from_hash(mrb, entry, source);
                audio_update_source(source);
            }
        }
        if (!source) {
            audio_key_remove(mrb, audio, key);
            mrb_gc_arena_restore(mrb, key_ai);
            continue;
        }

        audio_set(mrb, entry, sym.playtime, mrb_float_value(mrb, source->last_playtime));
        if (source->finished) {
            // It stays on the active list and is stopped below. An entry
            // whose key cannot be removed keeps its :cptr, which then names
            // no source: it never plays again by itself.
            if (audio_key_remove(mrb, audio, key) && !audio_frozen(entry))
                mrb_hash_delete_key(mrb, entry, mrb_symbol_value(sym.cptr));
        } else {
            audio_source_unlink(source);
            source->prev = kept;
            if (kept)
                kept->next = source;
            kept = source;
        }
        mrb_gc_arena_restore(mrb, key_ai);
    }

    audio_tick_budget_end();
    while (audio_main.sources)
        audio_stop_source(audio_main.sources);
    audio_main.sources = kept;
    mrb_gc_arena_restore(mrb, ai);
}

#include "audio/audio_state.h"

#include "core/log.h"

static void audio_noop_device_label(ALCdevice *, const char *) {}
static void audio_noop_context_label(ALCcontext *, const char *) {}
static void audio_noop_text(const char *) {}
static void audio_noop_buffer_label(ALuint, const char *) {}

static void audio_trace_noop(void) {}

audio_state audio_main = {
    nullptr, nullptr, 0, 0, 0, nullptr, nullptr,
    audio_noop_device_label, audio_noop_context_label, audio_noop_text, audio_trace_noop, audio_noop_text,
    audio_noop_buffer_label, 0, nullptr, nullptr, nullptr,
};

void audio_trace_hooks_reset(void)
{
    audio_main.trace_device_label = audio_noop_device_label;
    audio_main.trace_context_label = audio_noop_context_label;
    audio_main.trace_push_scope = audio_noop_text;
    audio_main.trace_pop_scope = audio_trace_noop;
    audio_main.trace_message = audio_noop_text;
    audio_main.trace_buffer_label = audio_noop_buffer_label;
}

// Performance-counter ticks left of the walk's budget (-1: no limit), and
// while a decode runs the value at which it is spent.
static int64_t audio_tick_left = -1;
static Uint64 audio_tick_deadline = 0;

void audio_tick_budget_begin(double ms)
{
    audio_tick_left = (int64_t)(ms * (double)SDL_GetPerformanceFrequency() / 1000.0);
    audio_tick_deadline = 0;
}

void audio_tick_budget_end(void)
{
    audio_tick_left = -1;
    audio_tick_deadline = 0;
}

double audio_tick_budget_left(void)
{
    if (audio_tick_left < 0)
        return 1e9;
    int64_t left = audio_tick_deadline ? (int64_t)(audio_tick_deadline - SDL_GetPerformanceCounter()) : audio_tick_left;
    return left > 0 ? (double)left * 1000.0 / (double)SDL_GetPerformanceFrequency() : 0.0;
}

audio_tick_decoding::audio_tick_decoding()
{
    if (audio_tick_left >= 0 && !audio_tick_deadline)
        audio_tick_deadline = SDL_GetPerformanceCounter() + (Uint64)audio_tick_left;
}

audio_tick_decoding::~audio_tick_decoding()
{
    if (audio_tick_left < 0 || !audio_tick_deadline)
        return;
    int64_t left = (int64_t)(audio_tick_deadline - SDL_GetPerformanceCounter());
    audio_tick_left = left > 0 ? left : 0;
    audio_tick_deadline = 0;
}

void audio_trace(const char *text)
{
    audio_main.trace_message(text);
}

void audio_trace_failure(const char *text, const char *path)
{
    audio_main.trace_message(text);
    if (path)
        log_warn("Audio", "%s\n%s", text, path);
    else
        log_warn("Audio", "%s", text);
}

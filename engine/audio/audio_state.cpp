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

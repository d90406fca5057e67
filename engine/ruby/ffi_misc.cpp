#include "ruby/ffi_misc.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>
#include <string.h>

#include "core/append_queue.h"
#include "core/cvar.h"
#include "core/log.h"
#include "input/controller.h"
#include "net/http_client_ruby.h"
#include "net/httpserver_ruby.h"
#include "platform/host_file.h"
#include "platform/process_run.h"
#include "render/font.h"
#include "render/main_requests.h"
#include "render/texture_cache.h"
#include "ruby/ffi.h"
#include "ruby/json_ruby.h"
#include "ruby/log_origin.h"
#include "ruby/native_ext.h"
#include "ruby/xml_ruby.h"

// Pixel sizes of text are 22 + 2 x size_enum; this keeps that inside int32.
static const mrb_int SIZE_ENUM_LIMIT = 1 << 28;

mrb_value ffi_misc_calcstringbox(mrb_state *mrb, mrb_value)
{
    const char *text;
    mrb_int size_enum;
    const char *font_path;
    mrb_get_args(mrb, "ziz", &text, &size_enum, &font_path);
    if (size_enum > SIZE_ENUM_LIMIT) size_enum = SIZE_ENUM_LIMIT;
    if (size_enum < -SIZE_ENUM_LIMIT) size_enum = -SIZE_ENUM_LIMIT;
    float width = 0.0f;
    float height = 0.0f;
    // Measures from the font's tables only, so it is safe beside the main
    // thread's drawing; without any font both stay 0.
    font_cache_measure(ffi_render_context, font_path, text, (int32_t)(22 + 2 * size_enum), &width, &height);
    mrb_value box[2] = {mrb_float_value(mrb, width), mrb_float_value(mrb, height)};
    return mrb_ary_new_from_values(mrb, 2, box);
}

mrb_value ffi_misc_calcspritebox(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    int32_t width = 0;
    int32_t height = 0;
    // Never the texture itself: textures belong to the main thread. An image
    // that cannot be loaded measures as the fallback texture.
    if (!texture_size_query(ffi_render_context, path, &width, &height))
        return mrb_nil_value();
    mrb_value box[2] = {mrb_int_value(mrb, width), mrb_int_value(mrb, height)};
    return mrb_ary_new_from_values(mrb, 2, box);
}

mrb_value ffi_misc_getclipboard(mrb_state *mrb, mrb_value)
{
    char *text = main_requests_get_clipboard();
    if (!text)
        return mrb_str_new_lit(mrb, "");
    mrb_value s = mrb_str_new_cstr(mrb, text);
    SDL_free(text);
    return s;
}

// Instance ids are SDL_JoystickID (signed 32-bit); anything else names no
// joystick.
static SDL_Joystick *joystick_for(mrb_int instance_id)
{
    if (instance_id < INT32_MIN || instance_id > INT32_MAX)
        return nullptr;
    return SDL_JoystickFromInstanceID((SDL_JoystickID)instance_id);
}

mrb_value ffi_misc_close_raw_joystick(mrb_state *mrb, mrb_value)
{
    mrb_int instance_id;
    mrb_get_args(mrb, "i", &instance_id);
    SDL_Joystick *joystick = joystick_for(instance_id);
    if (joystick)
        SDL_JoystickClose(joystick);
    return mrb_nil_value();
}

mrb_value ffi_misc_add_controller_config(mrb_state *mrb, mrb_value)
{
    const char *mapping;
    mrb_get_args(mrb, "z", &mapping);
    size_t length = strlen(mapping);
    char *line = (char *)SDL_malloc(length + 3);
    if (!line)
        return mrb_false_value();
    // The file holds one mapping per line: a CR or LF inside would split it
    // into lines that start-up reads as mappings of their own.
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)mapping[i];
        line[i] = (c < 0x20 || c == 0x7f) ? ' ' : (char)c;
    }
    line[length] = '\0';
    // SDL matches mappings with the GUID's CRC (hex digits 5 to 8) cleared,
    // but the GUID text the screen was given carries it: such a mapping is
    // accepted and never applies.
    if (length >= 33 && line[32] == ',' && strspn(line, "0123456789abcdefABCDEF") == 32)
        memcpy(line + 4, "0000", 4);
    // Only what SDL takes is kept, so the file never gathers lines that
    // start-up would reject.
    bool ok = SDL_GameControllerAddMapping(line) >= 0;
    if (ok) {
        memcpy(line + length, "\r\n", 3);
        ok = host_save_file(true, ffi_runtime ? ffi_runtime->base_dir : nullptr, "user_controller_mappings.txt",
                            line, length + 2);
    }
    SDL_free(line);
    return mrb_bool_value(ok);
}

mrb_value ffi_misc_convert_rawjoystick_to_controller(mrb_state *mrb, mrb_value)
{
    mrb_int instance_id;
    mrb_get_args(mrb, "i", &instance_id);
    SDL_Joystick *joystick = joystick_for(instance_id);
    if (!joystick)
        return mrb_nil_value();
    SDL_JoystickClose(joystick);
    int count = SDL_NumJoysticks();
    for (int index = 0; index < count; index++) {
        if (SDL_JoystickGetDeviceInstanceID(index) != (SDL_JoystickID)instance_id)
            continue;
        if (SDL_IsGameController(index))
            controller_connect(index);
        break;
    }
    return mrb_nil_value();
}

mrb_value ffi_misc_set_window_title(mrb_state *mrb, mrb_value)
{
    const char *title;
    mrb_get_args(mrb, "z", &title);
    // The window belongs to the main thread; it sets the title next frame.
    main_requests_set_window_title(title);
    return mrb_nil_value();
}

mrb_value ffi_misc_get_local_ip_address(mrb_state *, mrb_value)
{
    return mrb_nil_value();
}

mrb_value ffi_misc_device_size(mrb_state *mrb, mrb_value)
{
    // A desktop has no device size apart from the window.
    return mrb_ary_new(mrb);
}

mrb_value ffi_misc_log(mrb_state *mrb, mrb_value)
{
    const char *subsystem = nullptr;
    mrb_int level = 0;
    const char *message = nullptr;
    mrb_get_args(mrb, "z!iz!", &subsystem, &level, &message);
    // A nil message stays absent: the log writes it as "(null)".
    qvx_log_write(subsystem ? subsystem : "Game", (int)level, message);
    return mrb_nil_value();
}

namespace {

// Texts this long are lent rather than copied, and reach the console as
// the String they came from.
const size_t LOG_TEXT_LEND_BYTES = 64 * 1024;

}  // namespace

mrb_value ffi_misc_log_text(mrb_state *mrb, mrb_value)
{
    const char *subsystem = nullptr;
    mrb_value level = mrb_nil_value();
    mrb_value string = mrb_nil_value();
    const char *append_name = nullptr;
    mrb_get_args(mrb, "z!oS|z!", &subsystem, &level, &string, &append_name);
    if (!mrb_nil_p(level) && !mrb_integer_p(level))
        mrb_raise(mrb, E_TYPE_ERROR, "the level is an Integer or nil");
    const size_t length = (size_t)RSTRING_LEN(string);
    if (!mrb_nil_p(level) && memchr(RSTRING_PTR(string), '\0', length))
        mrb_raise(mrb, E_ARGUMENT_ERROR, "a logged text holds no NUL byte");
    // A short text is copied: lending it would cost more than the copy.
    void *origin = nullptr;
    log_text *text = length >= LOG_TEXT_LEND_BYTES ? log_origin_lend(mrb, string, &origin)
                                                   : log_text_new(RSTRING_PTR(string), length);
    if (!text)
        return mrb_nil_value();
    if (append_name && ffi_runtime && ffi_runtime->base_dir)
        append_queue_add(ffi_runtime->base_dir, append_name, text);
    if (!mrb_nil_p(level))
        log_write_text(subsystem ? subsystem : "Game", (uint32_t)mrb_integer(level), text, origin);
    log_text_release(text);
    return mrb_nil_value();
}

mrb_value ffi_misc_cvar_register(mrb_state *mrb, mrb_value)
{
    const char *name;
    const char *description;
    const char *type_name;
    const char *default_text;
    mrb_get_args(mrb, "zzzz", &name, &description, &type_name, &default_text);
    cvar_type type = cvar_type_from_name(type_name);
    if (!type) {
        log_error("Engine",
                  "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', 'float', or 'bool').",
                  name, type_name);
        return mrb_false_value();
    }
    // No outside storage: the record keeps the value itself.
    return mrb_bool_value(cvar_register(name, type, description, nullptr, default_text));
}

mrb_value ffi_misc_cvar_get(mrb_state *mrb, mrb_value)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    cvar_type type = (cvar_type)0;
    void *value = cvar_get(name, &type, nullptr);
    if (!value)
        return mrb_nil_value();
    switch (type) {
    case CVAR_STRING: {
        // A copy taken under the registry lock: another thread may replace the text.
        char *text = cvar_get_string_copy(name);
        mrb_value s = mrb_str_new_cstr(mrb, text ? text : "");
        SDL_free(text);
        return s;
    }
    case CVAR_INT:
        return mrb_int_value(mrb, *(const int32_t *)value);
    case CVAR_UINT:
        return mrb_int_value(mrb, *(const uint32_t *)value);
    case CVAR_FLOAT:
        return mrb_float_value(mrb, *(const float *)value);
    case CVAR_BOOL:
        return mrb_bool_value(*(const int32_t *)value != 0);
    }
    return mrb_nil_value();
}

mrb_value ffi_misc_cvar_set(mrb_state *mrb, mrb_value)
{
    const char *name;
    const char *text;
    mrb_get_args(mrb, "zz", &name, &text);
    return mrb_bool_value(cvar_set(name, text));
}

mrb_value ffi_misc_cvar_islocked(mrb_state *mrb, mrb_value)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    return mrb_bool_value(cvar_is_locked(name) != 0);
}

// [output, exit status] of a command line run by the system shell; nil when
// no process could be started. The command never runs in a copy of this
// process: the game's tick waits only for the shell it started (never for a
// stopped one), and keeps at most PROCESS_OUTPUT_CAP bytes of what it printed.
mrb_value ffi_misc_shell_run(mrb_state *mrb, mrb_value)
{
    const char *command;
    mrb_bool join_stderr = false;
    mrb_get_args(mrb, "z|b", &command, &join_stderr);
    process_result run;
    if (!process_run(command, join_stderr, &run))
        return mrb_nil_value();
    if (run.dropped > 0)
        log_warn("Engine", "A command printed more than %u MB: the first %u MB were kept, %llu more bytes dropped. "
                           "The command: %.200s",
                 (unsigned)(PROCESS_OUTPUT_CAP >> 20), (unsigned)(PROCESS_OUTPUT_CAP >> 20),
                 (unsigned long long)run.dropped, command);
    // It could not go on, and the tick would have waited for it for ever.
    if (run.stopped)
        log_warn("Engine", "A command was stopped by a signal and has been ended. The command: %.200s", command);
    mrb_value result[2] = {mrb_str_new(mrb, run.output.data(), (mrb_int)run.output.size()),
                           mrb_int_value(mrb, run.status)};
    return mrb_ary_new_from_values(mrb, 2, result);
}

// Seconds on the performance counter the simulation is paced by: steady and
// finer than a millisecond, unlike the wall clock.
mrb_value ffi_misc_clock_seconds(mrb_state *mrb, mrb_value)
{
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    const uint64_t now = SDL_GetPerformanceCounter();
    const double seconds = (double)(now / frequency) + (double)(now % frequency) / (double)frequency;
    return mrb_float_value(mrb, seconds);
}

void ffi_misc_register(mrb_state *mrb, struct RClass *cls)
{
    xml_ruby_remember_string_methods(mrb);
    // Definition order is part of the API: keep every method in its slot.
    // Slots still marked "(later)" are filled by the components that own them.
    ffi_define_method(mrb, cls, "calcstringbox", ffi_misc_calcstringbox, true);                 //  1
    ffi_define_method(mrb, cls, "calcspritebox", ffi_misc_calcspritebox, true);                 //  2
    ffi_define_method(mrb, cls, "getclipboard", ffi_misc_getclipboard, false);                  //  3
    ffi_define_method(mrb, cls, "close_raw_joystick", ffi_misc_close_raw_joystick, true);       //  4
    ffi_define_method(mrb, cls, "add_controller_config", ffi_misc_add_controller_config, true); //  5
    ffi_define_method(mrb, cls, "convert_rawjoystick_to_controller",
                      ffi_misc_convert_rawjoystick_to_controller, true);                        //  6
    ffi_define_method(mrb, cls, "parse_xml_file", ffi_misc_parse_xml_file, true);               //  7
    ffi_define_method(mrb, cls, "parse_xml", ffi_misc_parse_xml, true);                         //  8
    ffi_define_method(mrb, cls, "parse_json_file", ffi_misc_parse_json_file, true);             //  9
    ffi_define_method(mrb, cls, "parse_json", ffi_misc_parse_json, true);                       // 10
    ffi_define_method(mrb, cls, "set_window_title", ffi_misc_set_window_title, true);           // 11
    ffi_define_method(mrb, cls, "http_get", ffi_misc_http_get, true);                           // 12
    ffi_define_method(mrb, cls, "http_head", ffi_misc_http_head, true);                         // 13
    ffi_define_method(mrb, cls, "http_post", ffi_misc_http_post, true);                         // 14
    ffi_define_method(mrb, cls, "http_post_body", ffi_misc_http_post_body, true);               // 15
    ffi_define_method(mrb, cls, "http_put", ffi_misc_http_put, true);                           // 16
    ffi_define_method(mrb, cls, "http_respond", ffi_misc_http_respond, true);                   // 17
    ffi_define_method(mrb, cls, "zub_dlopen", ffi_misc_zub_dlopen, true);                       // 18
    ffi_define_method(mrb, cls, "get_local_ip_address", ffi_misc_get_local_ip_address, false);  // 19
    ffi_define_method(mrb, cls, "device_size", ffi_misc_device_size, false);                    // 20
    ffi_define_method(mrb, cls, "httpserver_init", ffi_misc_httpserver_init, true);             // 21
    ffi_define_method(mrb, cls, "log", ffi_misc_log, true);                        // 22
    ffi_define_method(mrb, cls, "cvar_register", ffi_misc_cvar_register, true);    // 23
    ffi_define_method(mrb, cls, "cvar_get", ffi_misc_cvar_get, true);              // 24
    ffi_define_method(mrb, cls, "cvar_set", ffi_misc_cvar_set, true);              // 25
    ffi_define_method(mrb, cls, "cvar_islocked", ffi_misc_cvar_islocked, true);    // 26
    ffi_define_method(mrb, cls, "shell_run", ffi_misc_shell_run, true);            // 27
    ffi_define_method(mrb, cls, "clock_seconds", ffi_misc_clock_seconds, false);   // 28
    ffi_define_method(mrb, cls, "log_text", ffi_misc_log_text, true);              // 29
}

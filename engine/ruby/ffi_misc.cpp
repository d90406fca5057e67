#include "ruby/ffi_misc.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/string.h>

#include "core/cvar.h"
#include "core/log.h"
#include "ruby/ffi.h"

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

void ffi_misc_register(mrb_state *mrb, struct RClass *cls)
{
    // Definition order is part of the API: keep every method in its slot.
    // Slots still marked "(later)" are filled by the components that own them.
    //  1 calcstringbox                      (later)
    //  2 calcspritebox                      (later)
    //  3 getclipboard                       (later, no arguments)
    //  4 close_raw_joystick                 (later)
    //  5 add_controller_config              (later)
    //  6 convert_rawjoystick_to_controller  (later)
    //  7 parse_xml_file                     (later)
    //  8 parse_xml                          (later)
    //  9 parse_json_file                    (later)
    // 10 parse_json                         (later)
    // 11 set_window_title                   (later)
    // 12 http_get                           (later)
    // 13 http_head                          (later)
    // 14 http_post                          (later)
    // 15 http_post_body                     (later)
    // 16 http_put                           (later)
    // 17 http_respond                       (later)
    // 18 zub_dlopen                         (later)
    // 19 get_local_ip_address               (later, no arguments)
    // 20 device_size                        (later, no arguments)
    // 21 httpserver_init                    (later)
    ffi_define_method(mrb, cls, "log", ffi_misc_log, true);                        // 22
    ffi_define_method(mrb, cls, "cvar_register", ffi_misc_cvar_register, true);    // 23
    ffi_define_method(mrb, cls, "cvar_get", ffi_misc_cvar_get, true);              // 24
    ffi_define_method(mrb, cls, "cvar_set", ffi_misc_cvar_set, true);              // 25
    ffi_define_method(mrb, cls, "cvar_islocked", ffi_misc_cvar_islocked, true);    // 26
}

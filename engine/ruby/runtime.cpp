/*
 * Sets up the Ruby runtime object and calls it each step. runtime_prepare makes the ARGV image and
 * the program path as Strings and pins them against collection. runtime_create then reads those,
 * looks up the framework's classes into the engine record, and builds ZUBRuntime from the
 * platform, metadata and sizes; it must run after runtime_prepare. runtime_tick calls __sdl_tick__
 * on that object each step, and once the runtime exists, each cvar reported to the listener is
 * stored into $cvars as a ZUBCvar.
 */
#include "ruby/runtime.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/metadata.h"
#include "ruby/ruby_call.h"

// Zero until runtime_prepare interns it.
mrb_sym runtime_tick_symbol = 0;

int runtime_build_argv(int argc, char **argv, char out[RUNTIME_ARGV_BYTES])
{
    // Zeroing first leaves every byte past the last argument as NUL in the image.
    memset(out, 0, RUNTIME_ARGV_BYTES);
    size_t total = 0, used = 0;
    int left_out = 0;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i] ? argv[i] : "";
        size_t len = strlen(arg);
        // Example: for "game" then "--fast", 0+4 and 5+6 both stay within 253, so the image is
        // "game --fast " followed by NULs and 0 is returned.
        if (total + len > 253) {
            SDL_Log("WARNING: ARGV is too long. The following argument will not be sent over: %s.", arg);
            left_out++;
        } else {
            // Bounded to the 255-byte image; the test above keeps it inside.
            for (size_t k = 0; k < len && used < RUNTIME_ARGV_BYTES; k++)
                out[used++] = arg[k];
            if (used < RUNTIME_ARGV_BYTES)
                out[used++] = ' ';
        }
        // An argument left out still counts, so later ones are compared
        // against a total that includes it.
        total += len + 1;
    }
    return left_out;
}

mrb_value runtime_prepare(engine_runtime_record *rt, int argc, char **argv)
{
    mrb_state *mrb = rt->mrb;
    runtime_tick_symbol = mrb_intern_lit(mrb, "__sdl_tick__");
    memset(rt->controller_key_states, 0, sizeof rt->controller_key_states);
    char image[RUNTIME_ARGV_BYTES];
    runtime_build_argv(argc, argv, image);
    // All 255 bytes go into the String, trailing NULs included.
    rt->argv_string = mrb_str_new(mrb, image, RUNTIME_ARGV_BYTES);
    // Registered because only the C record holds it; the same holds for program_path, runtime and
    // ffi_draw below.
    mrb_gc_register(mrb, rt->argv_string);
    rt->program_path = mrb_str_new_cstr(mrb, argc > 0 && argv[0] ? argv[0] : "");
    mrb_gc_register(mrb, rt->program_path);
    return rt->program_path;
}

static struct RClass *cache_class(mrb_state *mrb, const char *name)
{
    return ruby_class_get(mrb, name);
}

void runtime_create(engine_runtime_record *rt, int argc, char **argv, int logical_width, int logical_height,
                    int landscape)
{
    (void)argc;
    (void)argv;
    mrb_state *mrb = rt->mrb;
    // The lookup comes first, but a missing class is only acted on after the cached classes are
    // filled in.
    struct RClass *runtime_class = ruby_class_get(mrb, "ZUBRuntime");
    mrb_sym orientation = landscape ? mrb_intern_lit(mrb, "landscape") : mrb_intern_lit(mrb, "portrait");

    rt->hash_class = mrb->hash_class;
    rt->vec2_class = cache_class(mrb, "Vec2");
    rt->mat2_class = cache_class(mrb, "Mat2");
    rt->vec3_class = cache_class(mrb, "Vec3");
    rt->mat3_class = cache_class(mrb, "Mat3");
    rt->vec4_class = cache_class(mrb, "Vec4");
    rt->mat4_class = cache_class(mrb, "Mat4");
    rt->value_type_module = cache_class(mrb, "ValueType");
    rt->struct_class = cache_class(mrb, "Struct");
    rt->enumerable_module = cache_class(mrb, "Enumerable");
    rt->array_class = mrb->array_class;
    // Null when zub_module is null or lacks the constant, since the lookup answers null for a null
    // outer.
    rt->open_entity_class = ruby_class_get_under(mrb, rt->zub_module, "OpenEntity");
    rt->strict_entity_class = ruby_class_get_under(mrb, rt->zub_module, "StrictEntity");
    rt->production = game_metadata.deployment ? 1 : 0;

    // With no runtime class the process ends with code -1, printing a NameError-like line.
    if (!runtime_class) {
        printf("#<NameError: uninitialized constant ZUBRuntime>\n");
        fflush(stdout);
        exit(-1);
    }
    const char *platform = SDL_GetPlatform();
    // The ten positional arguments passed to ZUBRuntime.new, in this order.
    mrb_value args[10] = {
        mrb_str_new_cstr(mrb, platform ? platform : ""),
        mrb_bool_value(game_metadata.deployment != 0),
        mrb_fixnum_value(game_metadata.vrmode),
        mrb_fixnum_value(logical_width),
        mrb_fixnum_value(logical_height),
        rt->argv_string,
        rt->program_path,
        mrb_float_value(mrb, -43.0),
        mrb_symbol_value(orientation),
        mrb_bool_value(game_metadata.remote_hotload != 0),
    };
    rt->runtime = ruby_call(mrb, mrb_obj_value(runtime_class), "new", 10, args);
    // ffi_draw is fetched only when new succeeded; either call's exception is handled below.
    if (!mrb->exc) {
        mrb_gc_register(mrb, rt->runtime);
        rt->ffi_draw = ruby_call(mrb, rt->runtime, "ffi_draw", 0, nullptr);
        mrb_gc_register(mrb, rt->ffi_draw);
    }
    // Any exception from either call is printed through inspect and ends the process.
    if (mrb->exc) {
        mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        printf("%s\n", ruby_inspect_cstr(mrb, exc));
        fflush(stdout);
        exit(-1);
    }
    // Installed only after the runtime exists; rt comes back as the listener's context.
    cvar_set_listener(runtime_mirror_cvar, rt);
}

void runtime_mirror_cvar(void *context, const char *name, const char *description, cvar_type type)
{
    engine_runtime_record *rt = (engine_runtime_record *)context;
    mrb_state *mrb = rt->mrb;
    if (!mrb) return;
    // Restoring the arena at the end drops the temporary Strings from it; stored pairs stay
    // reachable through $cvars.
    int ai = mrb_gc_arena_save(mrb);
    mrb_value cvars = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$cvars"));
    struct RClass *cvar_class = ruby_class_get(mrb, "ZUBCvar");
    const char *type_name = cvar_type_name(type);
    // Nothing is mirrored unless $cvars is a Hash, ZUBCvar exists and the type has a name.
    if (mrb_hash_p(cvars) && cvar_class && type_name) {
        mrb_value args[3] = {
            mrb_str_new_cstr(mrb, name ? name : ""),
            mrb_str_new_cstr(mrb, description ? description : ""),
            mrb_str_new_cstr(mrb, type_name),
        };
        mrb_value view = ruby_call(mrb, mrb_obj_value(cvar_class), "new", 3, args);
        if (!mrb->exc) {
            mrb_value key = args[0];
            mrb_value pair[2] = {key, view};
            // A frozen $cvars raises on store: go through Ruby's []= protected.
            ruby_call(mrb, cvars, "[]=", 2, pair);
        }
        // Logs and clears an exception from either new or []=.
        report_ruby_exception(mrb);
    }
    mrb_gc_arena_restore(mrb, ai);
}

mrb_value runtime_tick(engine_runtime_record *rt, uint64_t step)
{
    mrb_state *mrb = rt->mrb;
    mrb_value args[2] = {mrb_fixnum_value((mrb_int)SDL_GetTicks64()), mrb_fixnum_value((mrb_int)step)};
    // Nil, with the exception pending, when the tick raised.
    return ruby_call_id(mrb, rt->runtime, runtime_tick_symbol, 2, args);
}

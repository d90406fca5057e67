#include "ruby/native_ext.h"

#include <SDL.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/string.h>
#include <physfs.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "core/log.h"
#include "core/text.h"
#include "core/threadstream.h"
#include "core/vfs.h"
#include "platform/shared_object.h"
#include "render/draw.h"
#include "render/image.h"
#include "render/render_cmd.h"
#include "ruby/ffi.h"
#include "ruby/ruby_call.h"

static const char *const PLATFORM_WORD = "linux-amd64";
static const char *const LIBRARY_EXTENSION = "so";
static const char *const COPY_FOLDER = "quovant-sharedobjs";
// How long a library may take to load in its trial process: a constructor
// that never returns would otherwise hold the tick for ever.
static const int PROBE_DEADLINE_MS = 10000;

// Loaded libraries stay loaded; the list keeps their records reachable.
struct shared_object {
    void *handle;
    shared_object *next;
};
static shared_object *loaded_objects = nullptr;

cext_api cext_api_table;

// ---------------------------------------------------------------- qvx_*

extern "C" void qvx_free_foreign_object(mrb_state *, void *record)
{
    if (!record)
        return;
    qvx_foreign_object *o = (qvx_foreign_object *)record;
    if (o->kind == 1 && o->owns)
        free(o->data);
    free(o);
}

extern "C" void qvx_typecheck_float(mrb_state *mrb, mrb_value value)
{
    mrb_check_type(mrb, value, MRB_TT_FLOAT);
}

extern "C" void qvx_typecheck_int(mrb_state *mrb, mrb_value value)
{
    mrb_check_type(mrb, value, MRB_TT_INTEGER);
}

// How the type checks name a value.
static const char *type_text(mrb_state *mrb, mrb_value value)
{
    if (mrb_nil_p(value))
        return "nil";
    if (mrb_integer_p(value))
        return "Fixnum";
    if (mrb_symbol_p(value))
        return "Symbol";
    if (mrb_true_p(value))
        return "true";
    if (mrb_false_p(value))
        return "false";
    return mrb_obj_classname(mrb, value);
}

extern "C" void qvx_typecheck_bool(mrb_state *mrb, mrb_value value)
{
    if (mrb_nil_p(value) || mrb_true_p(value) || mrb_false_p(value))
        return;
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected true or false)", type_text(mrb, value));
}

extern "C" int qvx_typecheck_aggregate(mrb_state *mrb, mrb_value value, struct RClass *expected_class,
                                       const mrb_data_type *expected_type)
{
    if (mrb_type(value) == MRB_TT_DATA && DATA_TYPE(value) && expected_type && DATA_TYPE(value)->struct_name &&
        expected_type->struct_name && strcmp(DATA_TYPE(value)->struct_name, expected_type->struct_name) == 0)
        return 0;
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected %s)", type_text(mrb, value),
               expected_class ? mrb_class_name(mrb, expected_class) : "nil");
    return 0;
}

extern "C" mrb_value qvx_float_value(mrb_state *mrb, double value)
{
    return mrb_float_value(mrb, value);
}

extern "C" struct RClass *qvx_getruntime_error(mrb_state *mrb)
{
    return E_RUNTIME_ERROR;
}

extern "C" struct RClass *qvx_getargument_error(mrb_state *mrb)
{
    return E_ARGUMENT_ERROR;
}

extern "C" void qvx_upload_pixel_array(const char *name, int width, int height, const void *rgba_pixels)
{
    // Sizes come from the extension: checked in 64 bits before anything is
    // read, and the record must fit a signed 32-bit size.
    if (!name || !rgba_pixels || width <= 0 || height <= 0)
        return;
    uint64_t pixel_count = (uint64_t)width * (uint64_t)height;
    if (pixel_count > (uint64_t)INT32_MAX / 4)
        return;
    uint64_t bytes = pixel_count * 4;
    threadstream *buf = draw_top_level_buffer();
    if (!buf || buf->error)
        return;
    if (threadstream_write_int(buf, RENDER_CMD_UPLOAD_PIXELS) && threadstream_write_bytes(buf, name, strlen(name)) &&
        threadstream_write_int(buf, width) && threadstream_write_int(buf, height))
        threadstream_write_bytes(buf, rgba_pixels, bytes);
}

extern "C" void *qvx_load_image(const char *path, int *width, int *height)
{
    int32_t w = 0, h = 0;
    uint8_t *pixels = path ? image_load(path, &w, &h) : nullptr;
    if (!pixels)
        return nullptr;
    if (width)
        *width = w;
    if (height)
        *height = h;
    return pixels;
}

extern "C" void qvx_free_image(void *pixels)
{
    image_free(pixels);
}

// ---------------------------------------------------------------- the table

void cext_api_fill(cext_api *api)
{
    api->mrb_raise = mrb_raise;
    api->mrb_raisef = mrb_raisef;
    api->mrb_module_get = mrb_module_get;
    api->mrb_module_get_under = mrb_module_get_under;
    api->mrb_define_module_under = mrb_define_module_under;
    api->mrb_class_get_under = mrb_class_get_under;
    api->mrb_define_class_under = mrb_define_class_under;
    api->mrb_define_module_function = mrb_define_module_function;
    api->mrb_define_method = mrb_define_method;
    api->mrb_define_class_method = mrb_define_class_method;
    api->mrb_get_args = mrb_get_args;
    api->mrb_str_new_cstr = mrb_str_new_cstr;
    api->mrb_data_object_alloc = mrb_data_object_alloc;
    api->qvx_free_foreign_object = qvx_free_foreign_object;
    api->qvx_typecheck_float = qvx_typecheck_float;
    api->qvx_typecheck_int = qvx_typecheck_int;
    api->qvx_typecheck_bool = qvx_typecheck_bool;
    api->qvx_float_value = qvx_float_value;
    api->qvx_getruntime_error = qvx_getruntime_error;
    api->qvx_getargument_error = qvx_getargument_error;
    api->qvx_typecheck_aggregate = qvx_typecheck_aggregate;
    api->qvx_upload_pixel_array = qvx_upload_pixel_array;
    api->qvx_load_image = qvx_load_image;
    api->qvx_free_image = qvx_free_image;
    api->qvx_log_write = qvx_log_write;
}

template <typename F> static cext_function as_function(F f)
{
    return reinterpret_cast<cext_function>(f);
}

extern "C" cext_function cext_lookup_api(const char *name)
{
    if (!name)
        return nullptr;
    cext_api api;
    cext_api_fill(&api);
    const struct {
        const char *name;
        cext_function fn;
    } names[] = {
        {"mrb_raise", as_function(api.mrb_raise)},
        {"mrb_raisef", as_function(api.mrb_raisef)},
        {"mrb_module_get", as_function(api.mrb_module_get)},
        {"mrb_class_get_under", as_function(api.mrb_class_get_under)},
        {"mrb_get_args", as_function(api.mrb_get_args)},
        {"qvx_free_foreign_object", as_function(api.qvx_free_foreign_object)},
        {"qvx_typecheck_float", as_function(api.qvx_typecheck_float)},
        {"qvx_typecheck_int", as_function(api.qvx_typecheck_int)},
        {"qvx_typecheck_bool", as_function(api.qvx_typecheck_bool)},
        {"qvx_typecheck_aggregate", as_function(api.qvx_typecheck_aggregate)},
        {"mrb_define_module_under", as_function(api.mrb_define_module_under)},
        {"mrb_str_new_cstr", as_function(api.mrb_str_new_cstr)},
        {"mrb_define_class_under", as_function(api.mrb_define_class_under)},
        {"mrb_define_module_function", as_function(api.mrb_define_module_function)},
        {"mrb_data_object_alloc", as_function(api.mrb_data_object_alloc)},
        {"mrb_module_get_under", as_function(api.mrb_module_get_under)},
        {"mrb_define_method", as_function(api.mrb_define_method)},
        {"mrb_define_class_method", as_function(api.mrb_define_class_method)},
        {"qvx_float_value", as_function(api.qvx_float_value)},
        {"qvx_getruntime_error", as_function(api.qvx_getruntime_error)},
        {"qvx_getargument_error", as_function(api.qvx_getargument_error)},
        {"qvx_upload_pixel_array", as_function(api.qvx_upload_pixel_array)},
        {"qvx_load_image", as_function(api.qvx_load_image)},
        {"qvx_free_image", as_function(api.qvx_free_image)},
        {"qvx_log_write", as_function(api.qvx_log_write)},
    };
    for (const auto &entry : names)
        if (strcmp(entry.name, name) == 0)
            return entry.fn;
    return nullptr;
}

// ---------------------------------------------------------------- loading

shared_object *load_shared_object(const char *directory, const char *file, bool)
{
    // On Linux the copy is unlinked by the caller as soon as it is loaded,
    // so nothing has to be held open until exit.
    size_t dir_length = strlen(directory);
    bool separator = dir_length > 0 && directory[dir_length - 1] != '/';
    char *joined = str_format("%s%s%s", directory, separator ? "/" : "", file);
    if (!joined)
        return nullptr;
    char *absolute = shared_object_absolute_path(joined);
    SDL_free(joined);
    if (!absolute)
        return nullptr;
    log_info("Engine", "load_shared_object %s", absolute);
    // The dynamic loader itself faults on a cut-short library; such a file
    // never reaches it. Damage deeper inside (its symbol, string, hash or
    // relocation tables, its init array) kills whatever process loads it:
    // a process of its own tries it first. A copy from an archive is tried
    // here too, before the caller removes it.
    const char *reason = shared_object_check_file(absolute);
    std::string refused = reason ? std::string(reason) : shared_object_probe(absolute, PROBE_DEADLINE_MS);
    void *handle = refused.empty() ? SDL_LoadObject(absolute) : nullptr;
    if (!handle) {
        // SDL's error carries the loader's reason (wrong file, undefined
        // symbols); the info lines alone would not say why.
        log_warn("Engine", "Couldn't load native extension %s: %s", absolute,
                 refused.empty() ? SDL_GetError() : refused.c_str());
        SDL_free(absolute);
        return nullptr;
    }
    SDL_free(absolute);
    shared_object *lib = (shared_object *)SDL_calloc(1, sizeof(shared_object));
    if (!lib)
        return nullptr;  // the library stays loaded either way
    lib->handle = handle;
    lib->next = loaded_objects;
    loaded_objects = lib;
    return lib;
}

// Copies made so far in this process. The dynamic loader answers a path it
// has loaded before with the library it already has, so no copy ever takes
// the name of an earlier one, even after that one is gone from the disk.
static unsigned copies_made = 0;

// A library inside an archive: copied into a folder of its own that only
// this user may enter, loaded from there, and gone again at once.
static shared_object *load_from_copy(const char *fname)
{
    size_t length = 0;
    char *bytes = vfs_read_file(fname, &length);
    if (!bytes)
        return nullptr;
    const char *write_dir = PHYSFS_getWriteDir();
    if (!write_dir) {
        SDL_free(bytes);
        return nullptr;
    }
    size_t dir_length = strlen(write_dir);
    const char *sep = dir_length > 0 && write_dir[dir_length - 1] != '/' ? "/" : "";
    char *folder = str_format("%s%s%s", write_dir, sep, COPY_FOLDER);
    PHYSFS_mkdir(COPY_FOLDER);
    char *private_dir = folder ? shared_object_make_private_dir(folder, "run-") : nullptr;
    char name[128];
    int n = SDL_snprintf(name, sizeof name, "obj-%llu-%u.%s", (unsigned long long)time(nullptr), copies_made++,
                         LIBRARY_EXTENSION);
    bool written = false;
    if (private_dir && n > 0 && (size_t)n < sizeof name) {
        char *host_path = str_format("%s/%s", private_dir, name);
        written = host_path && shared_object_write_new(host_path, bytes, length);
        SDL_free(host_path);
    }
    SDL_free(bytes);
    shared_object *lib = nullptr;
    if (written) {
        lib = load_shared_object(private_dir, name, true);
        char *host_path = str_format("%s/%s", private_dir, name);
        if (host_path)
            shared_object_remove_file(host_path);
        SDL_free(host_path);
    }
    if (private_dir)
        shared_object_remove_dir(private_dir);
    // Removed only once empty: another running copy of the game may be
    // loading from its own folder inside.
    if (folder)
        shared_object_remove_dir(folder);
    SDL_free(private_dir);
    SDL_free(folder);
    return lib;
}

shared_object *dlopenfile(const char *path)
{
    log_info("Engine", "dlopenfile %s", path);
    char *fname = str_format("%s.%s", path, LIBRARY_EXTENSION);
    log_info("Engine", "fname_with_extension %s", fname ? fname : "(null)");
    if (!fname)
        return nullptr;
    log_info("Engine", "dlopenfile_internal %s", fname);
    // PhysicsFS refuses names with ".." components: nothing outside the
    // search path's folders is found.
    const char *real_dir = PHYSFS_getRealDir(fname);
    log_info("Engine", "PHYSFS_getRealDir is %s", real_dir ? real_dir : "(null)");
    shared_object *lib = nullptr;
    if (real_dir && shared_object_is_host_dir(real_dir))
        lib = load_shared_object(real_dir, fname, false);
    else if (real_dir)
        lib = load_from_copy(fname);
    SDL_free(fname);
    if (!lib)
        log_info("Engine", "dlopenfile dlopenfile was NULL!");
    return lib;
}

void *dlsymfile(shared_object *lib, const char *symbol)
{
    log_info("Engine", "dlsymfile");
    if (!lib) {
        log_info("Engine", "lib was NULL!");
        return nullptr;
    }
    return SDL_LoadFunction(lib->handle, symbol);
}

// ---------------------------------------------------------------- Ruby

namespace {
struct entry_call {
    void *fn;
    struct RClass *ffi_module;
};

// What an extension raised while registering goes to the game's log and
// console as an error: printed on its own it would pass for a success.
void report_registration_failure(mrb_state *mrb, const char *name, const char *entry_point)
{
    if (!mrb->exc)
        return;
    mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;
    log_error("Engine", "Native extension %s raised in %s: %s", name, entry_point, ruby_inspect_cstr(mrb, exc));
}
}  // namespace

mrb_value ffi_misc_zub_dlopen(mrb_state *mrb, mrb_value)
{
    const char *name = nullptr;
    mrb_get_args(mrb, "z", &name);
    char *path = str_format("native/%s/%s", PLATFORM_WORD, name);
    if (!path)
        return mrb_nil_value();
    // Constructors and entry points may start programs: they get no
    // blocked signal of this thread's.
    shared_object_signal_mask mask;
    shared_object_signals_unblock(&mask);
    shared_object *lib = dlopenfile(path);
    // What an extension raises while registering is reported, not passed
    // on: loading never raises.
    entry_call call = {dlsymfile(lib, "qvx_register_c_extensions"), ffi_runtime ? ffi_runtime->ffi_module : nullptr};
    if (call.fn) {
        ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
            entry_call *c = (entry_call *)d;
            ((qvx_register_c_extensions_fn)c->fn)(cext_lookup_api, m, c->ffi_module);
            return mrb_nil_value();
        }, &call, nullptr);
        report_registration_failure(mrb, path, "qvx_register_c_extensions");
    }
    call.fn = dlsymfile(lib, "qvx_register_c_extensions_with_api");
    if (call.fn) {
        cext_api_fill(&cext_api_table);
        ruby_protect(mrb, [](mrb_state *m, void *d) -> mrb_value {
            entry_call *c = (entry_call *)d;
            ((qvx_register_c_extensions_with_api_fn)c->fn)(m, &cext_api_table);
            return mrb_nil_value();
        }, &call, nullptr);
        report_registration_failure(mrb, path, "qvx_register_c_extensions_with_api");
    }
    shared_object_signals_restore(&mask);
    SDL_free(path);
    return mrb_nil_value();
}

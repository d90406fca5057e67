/* A game's native extension, built the way games build theirs: against the
 * system's mruby headers and cext_api.h only, without libmruby. Both entry
 * points define FFI.ext_answer (the second, called last, wins). */
#include "cext_api.h"

#include <mruby/class.h>

#include <stdio.h>
#include <stdlib.h>

/* api is set by the second entry point and lookup by the first. Each function below uses only the
   one its own entry point stored. */
static const cext_api *api;
static cext_lookup lookup;
static struct RClass *thing_class;
/* dfree is left NULL here and filled in at registration, because the engine's free function is
   only known from the api table. */
static mrb_data_type thing_type = {"ExtThing", NULL};

typedef mrb_value (*str_new_fn)(mrb_state *, const char *);
typedef void (*define_fn)(mrb_state *, struct RClass *, const char *, mrb_func_t, mrb_aspec);
typedef void (*log_fn)(const char *, int, const char *);

static mrb_value answer_first(mrb_state *mrb, mrb_value self)
{
    (void)self;
    /* Finds mrb_str_new_cstr by name through the stored lookup and casts it to the type it is
       called through. */
    return ((str_new_fn)lookup("mrb_str_new_cstr"))(mrb, "first");
}

static mrb_value answer_second(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return api->mrb_str_new_cstr(mrb, "second");
}

static mrb_value funcall_lookup_is_null(mrb_state *mrb, mrb_value self)
{
    (void)mrb;
    (void)self;
    /* Returns true when the lookup yields NULL for mrb_funcall. */
    return lookup("mrb_funcall") == NULL ? mrb_true_value() : mrb_false_value();
}

static mrb_value check_bool(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    (void)self;
    /* Returns true once the engine's check has returned for the argument. */
    api->mrb_get_args(mrb, "o", &v);
    api->qvx_typecheck_bool(mrb, v);
    return mrb_true_value();
}

static mrb_value check_aggregate(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    (void)self;
    api->mrb_get_args(mrb, "o", &v);
    api->qvx_typecheck_aggregate(mrb, v, thing_class, &thing_type);
    return mrb_true_value();
}

/* A data object owning a foreign record that owns its data. */
static mrb_value new_thing(mrb_state *mrb, mrb_value self)
{
    /* The record has kind 1 and owns its 64-byte buffer. When mruby frees the object,
       thing_type.dfree (the engine's qvx_free_foreign_object) gets the record. */
    qvx_foreign_object *record = (qvx_foreign_object *)malloc(sizeof *record);
    (void)self;
    record->kind = 1;
    record->owns = 1;
    record->data = malloc(64);
    return mrb_obj_value(api->mrb_data_object_alloc(mrb, thing_class, record, &thing_type));
}

static mrb_value check_numbers(mrb_state *mrb, mrb_value self)
{
    mrb_value f, i;
    (void)self;
    api->mrb_get_args(mrb, "oo", &f, &i);
    api->qvx_typecheck_float(mrb, f);
    api->qvx_typecheck_int(mrb, i);
    return mrb_true_value();
}

/* Width and height of an image the engine loads, or nil. */
static mrb_value image_size(mrb_state *mrb, mrb_value self)
{
    const char *path;
    int w = 0, h = 0;
    char text[64];
    void *pixels;
    (void)self;
    api->mrb_get_args(mrb, "z", &path);
    pixels = api->qvx_load_image(path, &w, &h);
    if (!pixels)
        return mrb_nil_value();
    /* Only the size is needed, so the pixels are handed back to the engine's own free at once. The
       result is formatted like "32x16". */
    api->qvx_free_image(pixels);
    snprintf(text, sizeof text, "%dx%d", w, h);
    return api->mrb_str_new_cstr(mrb, text);
}

static mrb_value float_value(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return api->qvx_float_value(mrb, 2.5);
}

int qvx_register_c_extensions(cext_lookup lookup_api, mrb_state *mrb, struct RClass *ffi_module)
{
    /* lookup is kept for answer_first and funcall_lookup_is_null, which run later from Ruby. */
    lookup = lookup_api;
    define_fn define = (define_fn)lookup("mrb_define_module_function");
    define(mrb, ffi_module, "ext_answer", answer_first, MRB_ARGS_NONE());
    define(mrb, ffi_module, "ext_funcall_lookup_null", funcall_lookup_is_null, MRB_ARGS_NONE());
    ((log_fn)lookup("qvx_log_write"))("Ext", 2, "first entry point");
    return 0;
}

int qvx_register_c_extensions_with_api(mrb_state *mrb, const cext_api *table)
{
    api = table;
    struct RClass *ffi = api->mrb_module_get(mrb, "FFI");
    thing_class = api->mrb_define_class_under(mrb, ffi, "ExtThing", mrb->object_class);
    /* Instances of ExtThing must be data objects for mrb_data_object_alloc in new_thing. */
    MRB_SET_INSTANCE_TT(thing_class, MRB_TT_DATA);
    thing_type.dfree = api->qvx_free_foreign_object;
    /* Defining ext_answer again replaces answer_first with answer_second. */
    api->mrb_define_module_function(mrb, ffi, "ext_answer", answer_second, MRB_ARGS_NONE());
    api->mrb_define_module_function(mrb, ffi, "ext_check_bool", check_bool, MRB_ARGS_REQ(1));
    api->mrb_define_module_function(mrb, ffi, "ext_check_aggregate", check_aggregate, MRB_ARGS_REQ(1));
    api->mrb_define_module_function(mrb, ffi, "ext_thing", new_thing, MRB_ARGS_NONE());
    api->mrb_define_module_function(mrb, ffi, "ext_float", float_value, MRB_ARGS_NONE());
    api->mrb_define_module_function(mrb, ffi, "ext_check_numbers", check_numbers, MRB_ARGS_REQ(2));
    api->mrb_define_module_function(mrb, ffi, "ext_image_size", image_size, MRB_ARGS_REQ(1));
    api->qvx_log_write("Ext", 2, "second entry point");
    return 0;
}

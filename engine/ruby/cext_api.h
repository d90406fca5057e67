/* What a game's native extension is handed. Plain C: extensions include it
 * after nothing else, build against the system's mruby headers and reach the
 * interpreter only through the functions given here (the engine exports no
 * mruby symbols).
 *
 * A library "native/linux-amd64/<name>.so" loaded by $zub.dlopen(name) may
 * export either entry point or both; the first is called before the second:
 *   int qvx_register_c_extensions(cext_lookup lookup, mrb_state *mrb, struct RClass *ffi_module);
 *   int qvx_register_c_extensions_with_api(mrb_state *mrb, const cext_api *api);
 * Their results are ignored. */
#ifndef QUOVANT_CEXT_API_H
#define QUOVANT_CEXT_API_H

/* The interpreter's value layout: the same settings as the engine's own. */
#ifndef MRB_WORD_BOXING
#define MRB_WORD_BOXING
#endif
#ifndef MRB_INT64
#define MRB_INT64
#endif

#include <mruby.h>
#include <mruby/data.h>

#ifdef __cplusplus
extern "C" {
#endif

/* mrb_int is also a function-like macro in these headers. */
typedef mrb_int cext_arg_count;

typedef struct cext_api {
    /* 0 .. 12: the interpreter's own functions of these names */
    void (*mrb_raise)(mrb_state *mrb, struct RClass *cls, const char *message);
    void (*mrb_raisef)(mrb_state *mrb, struct RClass *cls, const char *format, ...);
    struct RClass *(*mrb_module_get)(mrb_state *mrb, const char *name);
    struct RClass *(*mrb_module_get_under)(mrb_state *mrb, struct RClass *outer, const char *name);
    struct RClass *(*mrb_define_module_under)(mrb_state *mrb, struct RClass *outer, const char *name);
    struct RClass *(*mrb_class_get_under)(mrb_state *mrb, struct RClass *outer, const char *name);
    struct RClass *(*mrb_define_class_under)(mrb_state *mrb, struct RClass *outer, const char *name,
                                             struct RClass *super);
    void (*mrb_define_module_function)(mrb_state *mrb, struct RClass *cls, const char *name, mrb_func_t func,
                                       mrb_aspec aspec);
    void (*mrb_define_method)(mrb_state *mrb, struct RClass *cls, const char *name, mrb_func_t func,
                              mrb_aspec aspec);
    void (*mrb_define_class_method)(mrb_state *mrb, struct RClass *cls, const char *name, mrb_func_t func,
                                    mrb_aspec aspec);
    cext_arg_count (*mrb_get_args)(mrb_state *mrb, const char *format, ...);
    mrb_value (*mrb_str_new_cstr)(mrb_state *mrb, const char *text);
    struct RData *(*mrb_data_object_alloc)(mrb_state *mrb, struct RClass *cls, void *data,
                                           const mrb_data_type *type);
    /* 13 .. 24: the engine's */
    void (*qvx_free_foreign_object)(mrb_state *mrb, void *record);
    void (*qvx_typecheck_float)(mrb_state *mrb, mrb_value value);
    void (*qvx_typecheck_int)(mrb_state *mrb, mrb_value value);
    void (*qvx_typecheck_bool)(mrb_state *mrb, mrb_value value);
    mrb_value (*qvx_float_value)(mrb_state *mrb, double value);
    struct RClass *(*qvx_getruntime_error)(mrb_state *mrb);
    struct RClass *(*qvx_getargument_error)(mrb_state *mrb);
    int (*qvx_typecheck_aggregate)(mrb_state *mrb, mrb_value value, struct RClass *expected_class,
                                   const mrb_data_type *expected_type);
    void (*qvx_upload_pixel_array)(const char *name, int width, int height, const void *rgba_pixels);
    void *(*qvx_load_image)(const char *path, int *width, int *height);
    void (*qvx_free_image)(void *pixels);
    void (*qvx_log_write)(const char *subsystem, int log_level, const char *message);
} cext_api;

/* A record an extension may hang on a data object; kind 1 with a non-zero
 * owns flag means data belongs to the record. Freed by
 * qvx_free_foreign_object (the standard library's free for both). */
typedef struct qvx_foreign_object {
    int32_t kind;
    void *data;
    int32_t owns;
} qvx_foreign_object;

/* Any function of the table by its name; null for any other name. */
typedef void (*cext_function)(void);
typedef cext_function (*cext_lookup)(const char *name);

typedef int (*qvx_register_c_extensions_fn)(cext_lookup lookup, mrb_state *mrb, struct RClass *ffi_module);
typedef int (*qvx_register_c_extensions_with_api_fn)(mrb_state *mrb, const cext_api *api);

#ifdef __cplusplus
}
#endif

#endif

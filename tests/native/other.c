/* A second extension, so one game can load two libraries from one archive:
 * it defines FFI.other_answer and nothing else. */
#include "cext_api.h"

static const cext_api *api;

static mrb_value other_answer(mrb_state *mrb, mrb_value self)
{
    (void)self;
    return api->mrb_str_new_cstr(mrb, "other");
}

int qvx_register_c_extensions_with_api(mrb_state *mrb, const cext_api *table)
{
    api = table;
    api->mrb_define_module_function(mrb, api->mrb_module_get(mrb, "FFI"), "other_answer", other_answer,
                                    MRB_ARGS_NONE());
    return 0;
}

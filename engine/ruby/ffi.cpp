#include "ruby/ffi.h"

#include <mruby.h>
#include <mruby/class.h>

#include "math/geometry.h"
#include "math/matrix.h"
#include "ruby/array_helpers.h"
#include "ruby/array_primitive.h"
#include "ruby/ffi_file.h"
#include "ruby/fn.h"
#include "ruby/ffi_mrb.h"
#include "ruby/ffi_misc.h"
#include "ruby/outputs_array.h"
#include "ruby/ruby_call.h"
#include "ruby/state_literal.h"

engine_runtime_record *ffi_runtime = nullptr;
render_context *ffi_render_context = nullptr;
static struct RClass *cptr_class = nullptr;

static void cptr_free(mrb_state *, void *)
{
    // The pointer always belongs to engine code.
}

const mrb_data_type cptr_data_type = {"CPtr", cptr_free};

void ffi_define_method(mrb_state *mrb, struct RClass *cls, const char *name, mrb_func_t fn, bool takes_args)
{
    int ai = mrb_gc_arena_save(mrb);
    mrb_define_method(mrb, cls, name, fn, takes_args ? MRB_ARGS_ANY() : MRB_ARGS_NONE());
    mrb_gc_arena_restore(mrb, ai);
}

static mrb_value ffi_cptr_initialize(mrb_state *mrb, mrb_value self)
{
    mrb_data_init(self, nullptr, &cptr_data_type);
    (void)mrb;
    return self;
}

mrb_value cptr_new(mrb_state *mrb, void *pointer)
{
    if (!cptr_class)
        return mrb_nil_value();
    // FFI::CPtr#initialize is Ruby-visible and may be redefined to raise.
    mrb_value obj = ruby_call(mrb, mrb_obj_value(cptr_class), "new", 0, nullptr);
    if (mrb->exc)
        return mrb_nil_value();
    // Only a CPtr (or a data object not yet typed) takes the pointer: another
    // data object's own pointer must not be overwritten.
    if (mrb_type(obj) == MRB_TT_DATA && (!DATA_TYPE(obj) || DATA_TYPE(obj) == &cptr_data_type))
        mrb_data_init(obj, pointer, &cptr_data_type);
    return obj;
}

void *cptr_get(mrb_state *mrb, mrb_value obj)
{
    (void)mrb;
    if (mrb_type(obj) != MRB_TT_DATA || DATA_TYPE(obj) != &cptr_data_type)
        return nullptr;
    return DATA_PTR(obj);
}

void ffi_register(engine_runtime_record *rt, render_context *ctx)
{
    mrb_state *mrb = rt->mrb;
    ffi_runtime = rt;
    ffi_render_context = ctx;
    rt->ffi_module = mrb_define_module(mrb, "FFI");

    rt->ffi_file_class = mrb_define_class_under(mrb, rt->ffi_module, "File", mrb->object_class);
    ffi_file_register(mrb, rt->ffi_file_class);

    rt->ffi_misc_class = mrb_define_class_under(mrb, rt->ffi_module, "Misc", mrb->object_class);
    ffi_misc_register(mrb, rt->ffi_misc_class);
    rt->ffi_mrb_class = mrb_define_class_under(mrb, rt->ffi_module, "MRB", mrb->object_class);
    ffi_mrb_register(mrb, rt->ffi_mrb_class);

    cptr_class = mrb_define_class_under(mrb, rt->ffi_module, "CPtr", mrb->object_class);
    MRB_SET_INSTANCE_TT(cptr_class, MRB_TT_DATA);
    ffi_define_method(mrb, cptr_class, "initialize", ffi_cptr_initialize, false);

    rt->ffi_compiler_class = mrb_define_class_under(mrb, rt->ffi_module, "Compiler", mrb->object_class);
    ffi_compiler_register(mrb, rt->ffi_compiler_class);

    // The other native registrars, in this order: Fn, outputs arrays,
    // Array primitive marking, geometry, matrix functions.
    fn_register(rt);
    outputs_array_register(rt);
    array_primitive_register(rt);
    geometry_register(rt);
    matrix_register(rt);
    state_literal_register(rt);

    // Array's native helpers come last, over the framework's own methods.
    array_helpers_register(rt);
}

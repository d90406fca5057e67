#include "ruby/kernel_print.h"

#include <mruby/string.h>

#include "core/log.h"

namespace {

mrb_value kernel_printstr(mrb_state *mrb, mrb_value)
{
    mrb_value text = mrb_nil_value();
    mrb_get_args(mrb, "o", &text);
    if (mrb_string_p(text))
        log_write_stdout(RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
    return text;
}

}  // namespace

void kernel_print_init(mrb_state *mrb)
{
    mrb_define_method(mrb, mrb->kernel_module, "__printstr__", kernel_printstr, MRB_ARGS_REQ(1));
}

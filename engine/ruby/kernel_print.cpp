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

// IO#syswrite, under which IO#write, print, puts, printf and << of the
// interpreter's IO all write: text for descriptor 1 ($stdout, STDOUT)
// takes the same road as print, every other descriptor the interpreter's
// own write.
mrb_value io_syswrite(mrb_state *mrb, mrb_value self)
{
    mrb_value text = mrb_nil_value();
    mrb_get_args(mrb, "o", &text);
    mrb_value fd = mrb_funcall(mrb, self, "fileno", 0);
    if (mrb_fixnum_p(fd) && mrb_fixnum(fd) == 1) {
        text = mrb_obj_as_string(mrb, text);
        log_write_stdout(RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
        return mrb_fixnum_value(RSTRING_LEN(text));
    }
    return mrb_funcall(mrb, self, "__descriptor_syswrite__", 1, text);
}

}  // namespace

void kernel_print_init(mrb_state *mrb)
{
    mrb_define_method(mrb, mrb->kernel_module, "__printstr__", kernel_printstr, MRB_ARGS_REQ(1));
    if (mrb_class_defined(mrb, "IO")) {
        RClass *io = mrb_class_get(mrb, "IO");
        if (mrb_obj_respond_to(mrb, io, mrb_intern_lit(mrb, "syswrite"))) {
            mrb_define_alias(mrb, io, "__descriptor_syswrite__", "syswrite");
            mrb_define_method(mrb, io, "syswrite", io_syswrite, MRB_ARGS_REQ(1));
        }
    }
}

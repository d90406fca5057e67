#include "ruby/kernel_print.h"

#include <mruby/data.h>
#include <mruby/string.h>
#include <string.h>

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

// The interpreter's own record of an IO object (its io gem's, which no
// header of Debian's build installs): descriptor, the descriptor written
// to when it differs (or -1), child process, and the mode's flags.
struct interpreter_io {
    int fd;
    int fd2;
    int pid;
    unsigned int readable : 1, writable : 1, sync : 1, is_socket : 1;
};

// The record of an open IO; null for a closed one or another object.
const interpreter_io *io_record(mrb_value self)
{
    if (!mrb_data_p(self) || !DATA_TYPE(self) || strcmp(DATA_TYPE(self)->struct_name, "IO") != 0)
        return nullptr;
    const interpreter_io *io = (const interpreter_io *)DATA_PTR(self);
    return io && io->fd >= 0 ? io : nullptr;
}

// IO#syswrite, under which IO#write, print, puts, printf and << of the
// interpreter's IO all write: text for descriptor 1 ($stdout, STDOUT)
// takes the same road as print, every other descriptor the interpreter's
// own write. An IO opened for reading refuses, as the interpreter's does.
mrb_value io_syswrite(mrb_state *mrb, mrb_value self)
{
    mrb_value text = mrb_nil_value();
    mrb_get_args(mrb, "o", &text);
    const interpreter_io *io = io_record(self);
    if (io && (io->fd2 == -1 ? io->fd : io->fd2) == 1) {
        if (!io->writable)
            mrb_raise(mrb, mrb_class_get(mrb, "IOError"), "not opened for writing");
        text = mrb_obj_as_string(mrb, text);
        log_write_stdout(RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
        return mrb_fixnum_value(RSTRING_LEN(text));
    }
    // A closed IO, or one of another descriptor: the interpreter's own
    // write, and its errors.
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

#pragma once
// Running a line of Ruby on a bare interpreter in a unit test.

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <string>

// The inspect text of what the code answers, or "raised <class>: <message>"
// (the exception is cleared).
inline std::string ruby_eval_text(mrb_state *mrb, const char *code)
{
    mrb_value v = mrb_load_string(mrb, code);
    if (mrb->exc) {
        mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        mrb_value cls = mrb_funcall(mrb, exc, "class", 0);
        mrb_value text = mrb_funcall(mrb, exc, "message", 0);
        return "raised " + std::string(mrb_str_to_cstr(mrb, mrb_inspect(mrb, cls))) + ": " +
               mrb_str_to_cstr(mrb, text);
    }
    return mrb_str_to_cstr(mrb, mrb_inspect(mrb, v));
}

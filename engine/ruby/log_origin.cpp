#include "ruby/log_origin.h"

#include <mruby/string.h>

#include <mutex>
#include <vector>

namespace {

// Strings the log let go of, waiting for the simulation thread to unroot
// them: the collector is the interpreter's, never another thread's.
std::mutex returned_mutex;
std::vector<struct RBasic *> returned;  // under returned_mutex

void log_origin_returned(void *owner)
{
    std::lock_guard<std::mutex> lock(returned_mutex);
    returned.push_back(static_cast<struct RBasic *>(owner));
}

}  // namespace

log_text *log_origin_lend(mrb_state *mrb, mrb_value string, void **origin)
{
    *origin = nullptr;
    const size_t length = static_cast<size_t>(RSTRING_LEN(string));
    // The copy shares the bytes: a String's own buffer, counted by every
    // String that shares it, or a frozen String's, kept alive by the copy.
    // Sharing may move the buffer (it is cut to its length first). Bytes of
    // a literal belong to code that a reload may free.
    mrb_value lent = mrb_obj_freeze(mrb, mrb_str_dup(mrb, string));
    struct RString *s = RSTRING(lent);
    if (RSTR_EMBED_P(s) || RSTR_NOFREE_P(s) || RSTR_PTR(s) != RSTRING_PTR(string) || RSTR_PTR(s)[length] != '\0')
        return log_text_new(RSTR_PTR(s), length);
    mrb_gc_register(mrb, lent);
    log_text *text = log_text_borrow(RSTR_PTR(s), length, log_origin_returned, mrb_obj_ptr(lent));
    if (!text) {
        mrb_gc_unregister(mrb, lent);
        return nullptr;
    }
    *origin = mrb_obj_ptr(lent);
    return text;
}

void log_origin_collect(mrb_state *mrb)
{
    std::vector<struct RBasic *> done;
    {
        std::lock_guard<std::mutex> lock(returned_mutex);
        done.swap(returned);
    }
    for (struct RBasic *object : done)
        mrb_gc_unregister(mrb, mrb_obj_value(object));
}

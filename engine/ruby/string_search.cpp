/*
 * Replaces String#rindex on the interpreter's String class. string_rindex first settles the start
 * position: with no position it is the length; a negative one counts from the end, giving nil if
 * still negative; anything past the end is clamped. last_occurrence then walks backward, using
 * memrchr to find the sub's first byte and memcmp to check each hit.
 */
#include "ruby/string_search.h"

#include <string.h>

#include <mruby/string.h>

namespace {

// The byte index of the last occurrence of sub that starts at or before
// pos (0 <= pos <= the text's length), or -1.
mrb_int last_occurrence(const char *text, mrb_int length, const char *sub, mrb_int sub_length, mrb_int pos)
{
    if (length < sub_length)
        return -1;
    // A match must fit before the end: length 10, sub_length 3, pos 9 gives pos 7.
    if (length - pos < sub_length)
        pos = length - sub_length;
    if (sub_length == 0)
        return pos;
    const char *candidate = text + pos;
    for (;;) {
        // The +1 makes the search include the candidate byte itself.
        const void *hit = memrchr(text, (unsigned char)sub[0], (size_t)(candidate - text) + 1);
        if (!hit)
            return -1;
        const char *at = static_cast<const char *>(hit);
        if (memcmp(at, sub, (size_t)sub_length) == 0)
            return at - text;
        if (at == text)
            return -1;
        candidate = at - 1;
    }
}

mrb_value string_rindex(mrb_state *mrb, mrb_value self)
{
    mrb_value sub;
    mrb_int pos = 0;
    const mrb_int length = RSTRING_LEN(self);
    // A count of 1 means no position was passed.
    if (mrb_get_args(mrb, "S|i", &sub, &pos) == 1) {
        pos = length;
    } else {
        if (pos < 0) {
            pos += length;
            if (pos < 0)
                return mrb_nil_value();
        }
        if (pos > length)
            pos = length;
    }
    const mrb_int found = last_occurrence(RSTRING_PTR(self), length, RSTRING_PTR(sub), RSTRING_LEN(sub), pos);
    return found < 0 ? mrb_nil_value() : mrb_int_value(mrb, found);
}

}  // namespace

void string_search_init(mrb_state *mrb)
{
    mrb_define_method(mrb, mrb->string_class, "rindex", string_rindex, MRB_ARGS_ARG(1, 1));
}

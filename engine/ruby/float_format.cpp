#include "ruby/float_format.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "ruby/float_text.h"

int float_format_text(char *buf, size_t size, const float_format_spec &spec, double value)
{
    if (!isfinite(value)) {
        const bool nan = isnan(value);
        char body[5];
        size_t k = 0;
        if (!nan && value < 0)
            body[k++] = '-';
        else if (spec.plus)
            body[k++] = '+';
        else if (spec.blank)
            body[k++] = ' ';
        memcpy(body + k, nan ? "NaN" : "Inf", 4);
        return snprintf(buf, size, spec.left ? "%-*s" : "%*s", spec.width, body);
    }
    char format[12];
    size_t k = 0;
    format[k++] = '%';
    if (spec.left) format[k++] = '-';
    if (spec.plus) format[k++] = '+';
    if (spec.blank) format[k++] = ' ';
    if (spec.zero) format[k++] = '0';
    if (spec.alternate) format[k++] = '#';
    format[k++] = '*';
    const bool precise = spec.precision >= 0;
    if (precise) {
        format[k++] = '.';
        format[k++] = '*';
    }
    format[k++] = strchr("fFeEgGaA", spec.conversion) && spec.conversion ? spec.conversion : 'f';
    format[k] = 0;
    return precise ? float_text_printf(buf, size, format, spec.width, spec.precision, value)
                   : float_text_printf(buf, size, format, spec.width, value);
}

namespace {

// How a conversion names its argument, and so the kind of the whole format:
// the interpreter refuses a format that mixes kinds.
enum ref_kind { REF_NONE, REF_NEXT, REF_NUMBERED, REF_NAMED };

struct ref {
    ref_kind kind = REF_NONE;
    mrb_int number = 0;  // REF_NUMBERED: 1-based
};

// One conversion as read from the format.
enum piece_kind {
    PIECE_STOP,      // not understood here: the rest goes to the interpreter as it is
    PIECE_VERBATIM,  // copied as it is: "%%", "%{name}", a conversion that is not a Float's
    PIECE_FLOAT,
};

struct piece {
    piece_kind kind = PIECE_STOP;
    size_t end = 0;           // just after the conversion
    bool consumes = false;    // PIECE_VERBATIM: a conversion that takes arguments
    bool named_text = false;  // "%{name}"
    float_format_spec spec;
    ref width, precision, value;
    size_t name_start = 0, name_len = 0;  // REF_NAMED: the name between '<' and '>'
    bool has_width = false, has_precision = false;
};

// The digits at fmt[*j], moved past; -1 when the number passes INT_MAX
// (the interpreter answers "width too big" and the like itself).
long read_number(const char *fmt, size_t len, size_t *j)
{
    long n = 0;
    for (; *j < len && fmt[*j] >= '0' && fmt[*j] <= '9'; (*j)++) {
        n = n * 10 + (fmt[*j] - '0');
        if (n > INT_MAX) return -1;
    }
    return n;
}

// "*" or "*N$" at fmt[*j] (just after the star).
bool read_star(const char *fmt, size_t len, size_t *j, ref *r)
{
    if (*j < len && fmt[*j] >= '1' && fmt[*j] <= '9') {
        long n = read_number(fmt, len, j);
        if (n < 0 || *j >= len || fmt[*j] != '$') return false;
        (*j)++;
        r->kind = REF_NUMBERED;
        r->number = n;
    } else {
        r->kind = REF_NEXT;
    }
    return true;
}

// The conversion that starts with the '%' at fmt[start]. Reads the usual
// order only (flags, a "N$" or "<name>", width, precision, letter); any
// other order, which the interpreter refuses, ends the rewriting.
piece read_piece(const char *fmt, size_t len, size_t start)
{
    piece p;
    float_format_spec &s = p.spec;
    size_t j = start + 1;
    while (j < len) {
        const char c = fmt[j];
        switch (c) {
        case ' ': case '#': case '+': case '-': case '0':
            if (p.has_width || p.has_precision) return p;
            if (c == ' ') s.blank = true;
            if (c == '#') s.alternate = true;
            if (c == '+') s.plus = true;
            if (c == '-') s.left = true;
            if (c == '0') s.zero = true;
            j++;
            continue;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            long n = read_number(fmt, len, &j);
            if (n < 0) return p;
            if (j < len && fmt[j] == '$') {
                if (p.value.kind != REF_NONE || p.has_width || p.has_precision) return p;
                p.value.kind = REF_NUMBERED;
                p.value.number = n;
                j++;
                continue;
            }
            if (p.has_width || p.has_precision) return p;
            p.has_width = true;
            s.width = (int)n;
            continue;
        }
        case '<': {
            const char *close = (const char *)memchr(fmt + j, '>', len - j);
            if (!close || p.value.kind != REF_NONE || p.has_width || p.has_precision) return p;
            p.value.kind = REF_NAMED;
            p.name_start = j + 1;
            p.name_len = (size_t)(close - fmt) - p.name_start;
            j = (size_t)(close - fmt) + 1;
            continue;
        }
        case '{': {
            const char *close = (const char *)memchr(fmt + j, '}', len - j);
            if (!close || p.value.kind != REF_NONE) return p;
            p.kind = PIECE_VERBATIM;
            p.named_text = true;
            p.end = (size_t)(close - fmt) + 1;
            return p;
        }
        case '*':
            if (p.has_width || p.has_precision) return p;
            j++;
            if (!read_star(fmt, len, &j, &p.width)) return p;
            p.has_width = true;
            continue;
        case '.':
            if (p.has_precision) return p;
            p.has_precision = true;
            j++;
            if (j < len && fmt[j] == '*') {
                j++;
                if (!read_star(fmt, len, &j, &p.precision)) return p;
            } else {
                long n = read_number(fmt, len, &j);
                if (n < 0) return p;
                s.precision = (int)n;
            }
            continue;
        case '%': case '\n': case '\0':
            // "%%", and a '%' before a line end or NUL, stand for themselves.
            if (j != start + 1) return p;
            p.kind = PIECE_VERBATIM;
            p.end = j + 1;
            return p;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            s.conversion = c;
            p.kind = PIECE_FLOAT;
            p.end = j + 1;
            return p;
        default:
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                p.kind = PIECE_VERBATIM;
                p.consumes = true;
                p.end = j + 1;
            }
            return p;
        }
    }
    return p;
}

// The rewriting of one format call.
struct rewrite {
    mrb_state *mrb;
    mrb_value args;  // [format, arguments...] as given
    mrb_int argc;    // the arguments after the format
    ref_kind mode = REF_NONE;
    mrb_int next = 0;          // the next unnumbered argument (0-based)
    mrb_value out_format;      // nil until the first Float conversion is rewritten
    mrb_value out_args;        // the arguments handed on; a copy once out_format exists
    int named_count = 0;
};

mrb_value arg_at(const rewrite &w, mrb_int i)
{
    return RARRAY_PTR(w.args)[i + 1];
}

// The argument a reference names, checked against the kind of format so
// far; false where the interpreter would raise (it will, given the text).
bool resolve(rewrite &w, ref r, mrb_int *index)
{
    if (r.kind == REF_NONE) r.kind = REF_NEXT;
    if (w.mode != REF_NONE && w.mode != r.kind) return false;
    w.mode = r.kind;
    if (r.kind == REF_NEXT) {
        *index = w.next++;
        return *index < w.argc;
    }
    if (r.kind == REF_NUMBERED) {
        *index = r.number - 1;
        return r.number <= w.argc;
    }
    *index = 0;  // named: the one Hash
    return w.argc == 1 && mrb_hash_p(arg_at(w, 0));
}

// A '*' width or precision: an Integer, or a finite Float, cut towards zero,
// as the interpreter takes them.
enum star_result { STAR_OK, STAR_NOT_A_NUMBER, STAR_TOO_BIG };

star_result star_value(mrb_value v, int *out)
{
    double d;
    if (mrb_integer_p(v))
        d = (double)mrb_integer(v);
    else if (mrb_float_p(v) && isfinite(mrb_float(v)))
        d = trunc(mrb_float(v));
    else
        return STAR_NOT_A_NUMBER;
    if (d > INT_MAX || d < -INT_MAX) return STAR_TOO_BIG;
    *out = (int)d;
    return STAR_OK;
}

// The interpreter's format takes a '*' precision beyond an int as none at
// all and a '*' width beyond an int as its low 32 bits (2**32 + 5 pads to
// 5), without a word; given as digits it refuses both with "precision too
// big" and "width too big". Both forms are refused alike.
void raise_precision_too_big(mrb_state *mrb)
{
    mrb_raise(mrb, E_ARGUMENT_ERROR, "precision too big");
}

void raise_width_too_big(mrb_state *mrb)
{
    mrb_raise(mrb, E_ARGUMENT_ERROR, "width too big");
}

// The largest width and precision of a Float conversion. The C library
// takes about 50 ns a digit (minutes near 2**31, the tick waiting), and no
// Float has more than 1,100 digits that are not zeros.
constexpr int FLOAT_FORMAT_LIMIT = 100000;

// What the interpreter makes of an Integer given to a Float conversion: the
// Float it would convert it to (two mantissa bits dropped, as every Float).
double integer_as_float(mrb_state *mrb, mrb_int i)
{
    return mrb_float(mrb_float_value(mrb, (mrb_float)i));
}

mrb_value text_value(mrb_state *mrb, const float_format_spec &spec, double value)
{
    char local[256];
    int n = float_format_text(local, sizeof local, spec, value);
    if (n < 0) return mrb_nil_value();
    if ((size_t)n < sizeof local) return mrb_str_new(mrb, local, (size_t)n);
    mrb_value s = mrb_str_new_capa(mrb, (size_t)n);
    mrb_str_resize(mrb, s, n);
    if (float_format_text(RSTRING_PTR(s), (size_t)n + 1, spec, value) != n) return mrb_nil_value();
    return s;
}

void start_output(rewrite &w, const char *fmt, size_t upto)
{
    if (!mrb_nil_p(w.out_format)) return;
    w.out_format = mrb_str_new(w.mrb, fmt, upto);
    if (w.mode == REF_NAMED)
        w.out_args = mrb_ary_new_from_values(w.mrb, 1, &RARRAY_PTR(w.args)[0]);
    else
        w.out_args = mrb_ary_new_from_values(w.mrb, RARRAY_LEN(w.args), RARRAY_PTR(w.args));
    if (w.mode == REF_NAMED) mrb_ary_push(w.mrb, w.out_args, mrb_hash_dup(w.mrb, arg_at(w, 0)));
}

// Writes one Float conversion into the output as a %s of its finished text;
// false to hand it, and the rest, to the interpreter as it stands.
bool rewrite_float(rewrite &w, const piece &p, const char *fmt, size_t start)
{
    mrb_state *mrb = w.mrb;
    float_format_spec spec = p.spec;
    mrb_int width_index = -1, precision_index = -1, value_index = 0;
    if (p.width.kind != REF_NONE) {
        int v;
        if (!resolve(w, p.width, &width_index)) return false;
        star_result r = star_value(arg_at(w, width_index), &v);
        if (r == STAR_TOO_BIG) raise_width_too_big(mrb);
        if (r != STAR_OK) return false;
        // A negative width pads on the right, as the '-' flag does.
        if (v < 0) spec.left = true;
        spec.width = v < 0 ? -v : v;
    }
    if (p.precision.kind != REF_NONE) {
        int v;
        if (!resolve(w, p.precision, &precision_index)) return false;
        star_result r = star_value(arg_at(w, precision_index), &v);
        if (r == STAR_TOO_BIG) raise_precision_too_big(mrb);
        if (r != STAR_OK) return false;
        spec.precision = v < 0 ? -1 : v;
    }
    if (spec.precision > FLOAT_FORMAT_LIMIT) raise_precision_too_big(mrb);
    if (spec.width > FLOAT_FORMAT_LIMIT) raise_width_too_big(mrb);
    if (!resolve(w, p.value, &value_index)) return false;
    mrb_value v = arg_at(w, value_index);
    if (p.value.kind == REF_NAMED) {
        mrb_value key = mrb_symbol_value(mrb_intern(mrb, fmt + p.name_start, p.name_len));
        if (!mrb_hash_key_p(mrb, v, key)) return false;
        v = mrb_hash_get(mrb, v, key);
    }
    double value;
    if (mrb_float_p(v))
        value = mrb_float(v);
    else if (mrb_integer_p(v))
        value = integer_as_float(mrb, mrb_integer(v));
    else if (spec.conversion == 'a' || spec.conversion == 'A' || spec.conversion == 'F')
        value = mrb_float(mrb_to_float(mrb, v));  // the interpreter's own TypeError; it knows no such letter
    else
        return false;

    // The output and its arguments are made once and live until format
    // returns; each text is kept by them, so the arena need not keep it.
    start_output(w, fmt, start);
    int ai = mrb_gc_arena_save(mrb);
    mrb_value text = text_value(mrb, spec, value);
    if (mrb_nil_p(text)) {
        mrb_gc_arena_restore(mrb, ai);
        return false;
    }
    char ref_text[48];
    if (w.mode == REF_NEXT) {
        // Star arguments are still taken, as nothing, so every later
        // conversion and error message counts arguments as before.
        if (width_index >= 0) mrb_str_cat_lit(mrb, w.out_format, "%.0s");
        if (precision_index >= 0) mrb_str_cat_lit(mrb, w.out_format, "%.0s");
        mrb_str_cat_lit(mrb, w.out_format, "%s");
        mrb_ary_set(mrb, w.out_args, value_index + 1, text);
    } else if (w.mode == REF_NUMBERED) {
        mrb_ary_push(mrb, w.out_args, text);
        snprintf(ref_text, sizeof ref_text, "%%%ld$s", (long)(RARRAY_LEN(w.out_args) - 1));
        mrb_str_cat_cstr(mrb, w.out_format, ref_text);
    } else {
        snprintf(ref_text, sizeof ref_text, "__float_text_%d", w.named_count++);
        mrb_hash_set(mrb, RARRAY_PTR(w.out_args)[1], mrb_symbol_value(mrb_intern_cstr(mrb, ref_text)), text);
        mrb_str_cat_lit(mrb, w.out_format, "%<");
        mrb_str_cat_cstr(mrb, w.out_format, ref_text);
        mrb_str_cat_lit(mrb, w.out_format, ">s");
    }
    mrb_gc_arena_restore(mrb, ai);
    return true;
}

// Accounts for the arguments a conversion that stays as it is takes; false
// where the interpreter will raise.
bool take_verbatim(rewrite &w, const piece &p)
{
    mrb_int index;
    if (p.named_text) {
        ref named;
        named.kind = REF_NAMED;
        return resolve(w, named, &index);
    }
    if (!p.consumes) return true;
    if (p.width.kind != REF_NONE) {
        if (!resolve(w, p.width, &index)) return false;
        int unused;
        if (star_value(arg_at(w, index), &unused) == STAR_TOO_BIG) raise_width_too_big(w.mrb);
    }
    if (p.precision.kind != REF_NONE) {
        if (!resolve(w, p.precision, &index)) return false;
        int unused;
        if (star_value(arg_at(w, index), &unused) == STAR_TOO_BIG) raise_precision_too_big(w.mrb);
    }
    return resolve(w, p.value, &index);
}

const char *const INTERPRETER_FORMAT_KEY = "__interpreter_format__";

// The interpreter's own format: the one method of a module no constant
// names, kept in a hidden variable of Kernel (not an "@" name, so games
// never list it).
mrb_value interpreter_format_holder(mrb_state *mrb)
{
    return mrb_iv_get(mrb, mrb_obj_value(mrb->kernel_module), mrb_intern_cstr(mrb, INTERPRETER_FORMAT_KEY));
}

mrb_value call_interpreter_format(mrb_state *mrb, mrb_value args)
{
    return mrb_funcall_argv(mrb, interpreter_format_holder(mrb), mrb_intern_lit(mrb, "format"), RARRAY_LEN(args),
                            RARRAY_PTR(args));
}

// args: [format, arguments...].
mrb_value format_args(mrb_state *mrb, mrb_value args)
{
    if (RARRAY_LEN(args) == 0 || !mrb_string_p(RARRAY_PTR(args)[0])) return call_interpreter_format(mrb, args);
    rewrite w;
    w.mrb = mrb;
    w.args = args;
    w.argc = RARRAY_LEN(args) - 1;
    w.out_format = mrb_nil_value();
    w.out_args = mrb_nil_value();
    // The format's bytes may move if a conversion's argument changed it: a
    // copy of its own.
    mrb_value format = mrb_str_dup(mrb, RARRAY_PTR(args)[0]);
    const char *fmt = RSTRING_PTR(format);
    const size_t len = (size_t)RSTRING_LEN(format);
    size_t i = 0;
    while (i < len) {
        const char *percent = (const char *)memchr(fmt + i, '%', len - i);
        if (!percent) {
            if (!mrb_nil_p(w.out_format)) mrb_str_cat(mrb, w.out_format, fmt + i, len - i);
            break;
        }
        const size_t start = (size_t)(percent - fmt);
        if (!mrb_nil_p(w.out_format)) mrb_str_cat(mrb, w.out_format, fmt + i, start - i);
        piece p = read_piece(fmt, len, start);
        bool kept = false;
        if (p.kind == PIECE_VERBATIM) {
            kept = take_verbatim(w, p);
            if (kept && !mrb_nil_p(w.out_format)) mrb_str_cat(mrb, w.out_format, fmt + start, p.end - start);
        } else if (p.kind == PIECE_FLOAT) {
            kept = rewrite_float(w, p, fmt, start);
        }
        if (!kept) {
            if (!mrb_nil_p(w.out_format)) mrb_str_cat(mrb, w.out_format, fmt + start, len - start);
            break;
        }
        i = p.end;
    }
    if (mrb_nil_p(w.out_format)) return call_interpreter_format(mrb, args);
    mrb_ary_set(mrb, w.out_args, 0, w.out_format);
    return call_interpreter_format(mrb, w.out_args);
}

mrb_value kernel_format(mrb_state *mrb, mrb_value)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    // Off the interpreter's stack before anything can grow it.
    return format_args(mrb, mrb_ary_new_from_values(mrb, argc, argv));
}

// String#%: an Array gives the arguments, anything else is the one argument.
mrb_value string_percent(mrb_state *mrb, mrb_value self)
{
    mrb_value arg;
    mrb_get_args(mrb, "o", &arg);
    mrb_value args = mrb_ary_new_capa(mrb, 1 + (mrb_array_p(arg) ? RARRAY_LEN(arg) : 1));
    mrb_ary_push(mrb, args, self);
    if (mrb_array_p(arg)) {
        for (mrb_int i = 0; i < RARRAY_LEN(arg); i++) mrb_ary_push(mrb, args, RARRAY_PTR(arg)[i]);
    } else {
        mrb_ary_push(mrb, args, arg);
    }
    return format_args(mrb, args);
}

}  // namespace

void float_format_register(mrb_state *mrb)
{
    struct RClass *kernel = mrb->kernel_module;
    mrb_sym format = mrb_intern_lit(mrb, "format");
    mrb_method_t original = mrb_method_search(mrb, kernel, format);
    struct RClass *holder = mrb_module_new(mrb);
    mrb_value holder_value = mrb_obj_value(holder);
    mrb_define_method_raw(mrb, mrb_class_ptr(mrb_singleton_class(mrb, holder_value)), format, original);
    mrb_iv_set(mrb, mrb_obj_value(kernel), mrb_intern_cstr(mrb, INTERPRETER_FORMAT_KEY), holder_value);

    mrb_define_module_function(mrb, kernel, "format", kernel_format, MRB_ARGS_ANY());
    mrb_define_module_function(mrb, kernel, "sprintf", kernel_format, MRB_ARGS_ANY());
    mrb_define_method(mrb, mrb->string_class, "%", string_percent, MRB_ARGS_REQ(1));
}

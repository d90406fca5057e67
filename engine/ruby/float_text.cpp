#include "ruby/float_text.h"

#include <errno.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mruby.h>

namespace {

// The "C" locale, made once: the decimal point is always '.', whatever
// locale a library may have set for the process.
locale_t c_locale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

double read_c(const char *text)
{
    locale_t loc = c_locale();
    return loc ? strtod_l(text, nullptr, loc) : strtod(text, nullptr);
}

// What the interpreter keeps of a double: its Floats are immediate words
// with the two lowest mantissa bits dropped.
double as_ruby_float(double d)
{
    return mrb_float(mrb_float_value(nullptr, d));
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length written to a buffer of size bytes by a print that answered n.
int written(int n, size_t size)
{
    if (n < 0) return 0;
    return (size_t)n < size ? n : (int)(size - 1);
}

}  // namespace

int float_text_printf(char *buf, size_t size, const char *format, ...)
{
    locale_t loc = c_locale();
    locale_t previous = loc ? uselocale(loc) : (locale_t)0;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, size, format, args);
    va_end(args);
    if (previous)
        uselocale(previous);
    return n;
}

int float_text_shortest(double f, char *buf, size_t buf_size)
{
    if (!buf || buf_size == 0)
        return 0;
    const double target = as_ruby_float(f);
    char text[32];
    int n = 0;
    for (int digits = 15; digits <= 17; digits++) {
        n = float_text_printf(text, sizeof text, "%.*g", digits, f);
        if (n < 0 || (size_t)n >= sizeof text)
            break;
        if (as_ruby_float(read_c(text)) == target)
            break;
    }
    if (n < 0)
        n = 0;
    return written(snprintf(buf, buf_size, "%.*s", n, text), buf_size);
}

extern "C" double mrb_float_read(const char *text, char **end)
{
    const char *p = text;
    while (is_blank(*p))
        p++;
    const char *start = p;
    if (*p == '+' || *p == '-')
        p++;
    size_t digits = 0;
    bool nonzero = false;
    for (; is_digit(*p); p++, digits++)
        nonzero = nonzero || *p != '0';
    // A point counts only with a digit after it: "1." is 1 followed by ".".
    if (*p == '.' && is_digit(p[1]))
        for (p++; is_digit(*p); p++, digits++)
            nonzero = nonzero || *p != '0';
    if (digits == 0) {
        if (end)
            *end = (char *)text;
        return 0.0;
    }
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-')
            q++;
        if (is_digit(*q)) {
            while (is_digit(*q))
                q++;
            p = q;
        }
    }
    // Exactly the text taken, so the C library reads nothing more (its hex,
    // "inf" and "nan" forms, or "1.e5").
    size_t length = (size_t)(p - start);
    char local[128];
    char *copy = length < sizeof local ? local : (char *)malloc(length + 1);
    double value = 0.0;
    const int saved_errno = errno;
    if (copy) {
        memcpy(copy, start, length);
        copy[length] = 0;
        value = read_c(copy);
        if (copy != local)
            free(copy);
    }
    // The parser warns of a literal out of range by ERANGE; a subnormal
    // value (5e-324) is no such case.
    errno = isinf(value) || (value == 0.0 && nonzero) ? ERANGE : saved_errno;
    if (end)
        *end = (char *)p;
    return value;
}

extern "C" int mrb_format_float(double f, char *buf, size_t buf_size, char fmt, int prec, char sign)
{
    if (!buf || buf_size == 0)
        return 0;
    const bool alternate = (fmt & 0x80) != 0;
    char conversion = (char)(fmt & 0x7f);
    // Float#to_s: "%.15g" into 25 bytes. Kernel#format always hands over at
    // least 20 bytes more than the precision, so no format call asks this.
    if (conversion == 'g' && prec == 15 && sign == 0 && !alternate && buf_size == 25)
        return float_text_shortest(f, buf, buf_size);
    if (!strchr("eEfFgG", conversion) || conversion == 0)
        conversion = 'g';
    if (prec < 0)
        prec = 6;
    char format[8];
    size_t k = 0;
    format[k++] = '%';
    if (sign == '+' || sign == ' ')
        format[k++] = sign;
    if (alternate)
        format[k++] = '#';
    format[k++] = '.';
    format[k++] = '*';
    format[k++] = conversion;
    format[k] = 0;
    return written(float_text_printf(buf, buf_size, format, prec, f), buf_size);
}

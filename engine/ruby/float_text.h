#pragma once
// Floats as text for the interpreter: its number reader (Float literals,
// String#to_f, Float()) and its number formatter (Float#to_s, #inspect,
// Kernel#format). The interpreter's own pair reads a few units in the last
// place wrong and prints 15 digits, so a Float's text did not read back as
// the same Float. These read correctly rounded and print the shortest text
// that reads back, through the C library in the "C" locale.
//
// Both are defined under the interpreter's own names, mrb_float_read and
// mrb_format_float, and the link takes them in place of the library's (each
// is an archive member of its own there): the build names them as undefined
// symbols first, so the engine's archive, which comes first, supplies them.

#include <stddef.h>

extern "C" {
// The Float at the start of text: blanks, a sign, digits with at most one
// point (a digit before or after it), then an exponent ("e" or "E", a sign,
// digits) when one follows in full. No hexadecimal, "inf" or "nan" form.
// *end is set after the last character used, or to text when there is no
// number. errno is ERANGE only when the value is out of range (infinite, or
// zero although a digit was not).
double mrb_float_read(const char *text, char **end);

// f formatted as C's printf would in the "C" locale with conversion fmt
// ("e", "f", "g" and upper case; bit 0x80 set asks for the alternate "#"
// form), precision prec (6 when negative) and sign ('+', ' ' or 0). The
// interpreter's Float#to_s asks for "%.15g" into 25 bytes: it gets the
// shortest of 15, 16 or 17 digits that reads back as the same Float. Answers
// the length written (without the terminating zero).
int mrb_format_float(double f, char *buf, size_t buf_size, char fmt, int prec, char sign);
}

// The shortest of f's "%.15g", "%.16g" and "%.17g" texts that reads back as
// the same interpreter Float, into buf (32 bytes are always enough).
// Answers the length.
int float_text_shortest(double f, char *buf, size_t buf_size);

// snprintf in the "C" locale, whatever locale a library set for the process:
// the decimal point is always '.'.
int float_text_printf(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

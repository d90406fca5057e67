#pragma once
// Kernel#format, #sprintf and String#% with the engine's own Float
// conversions. The interpreter's format pads a Float itself and gets it
// wrong ('%010.2f' % -3.14159 gave "-000003.1"), it ignores '+' next to ' '
// and knows no %a, %A or %F; its code is no archive member of its own, so
// it cannot be replaced at link time the way the Float reader was. The
// engine's format therefore writes every Float conversion (%f %F %e %E %g %G
// %a %A with their flags, width and precision, '*' widths and numbered or
// named references) as the C library does in the "C" locale, and hands the
// format, with those conversions turned into %s of the finished text, to
// the interpreter's own format for everything else: integers, strings,
// %c, %p, %%, and every error it reports. A '*' width or precision beyond
// an int (any conversion) raises ArgumentError "width too big" or
// "precision too big", as one written in digits does; the interpreter's
// format cut the width to its low 32 bits and dropped the precision without
// a word. A
// Float conversion's width or precision beyond 100,000 raises "width too
// big" or "precision too big": the C library takes minutes over the
// largest (and the interpreter's format then answered an empty text).

#include <mruby.h>

#include <stddef.h>

// One Float conversion: its flags, width (0: none), precision (-1: none) and
// conversion letter, one of "fFeEgGaA".
struct float_format_spec {
    bool left = false;       // '-'
    bool plus = false;       // '+'
    bool blank = false;      // ' '
    bool zero = false;       // '0'
    bool alternate = false;  // '#'
    int width = 0;
    int precision = -1;
    char conversion = 'f';
};

// Writes value as C's snprintf writes it under spec in the "C" locale, except
// that infinities and NaNs read "Inf" and "NaN", as the interpreter has
// always written them (a NaN takes no '-'), padded with blanks. Answers the
// length of the whole text, as snprintf does (buf may be null when size is
// 0), or -1 when the C library could not write it.
int float_format_text(char *buf, size_t size, const float_format_spec &spec, double value);

// Replaces Kernel#format, Kernel#sprintf and String#% (keeping the
// interpreter's format for the rest of the work). May raise: run it
// protected, once per interpreter, after the interpreter's own gems.
void float_format_register(mrb_state *mrb);

#pragma once
// MatrixFunctions: the constructors vec2 ... mat4 and the native arithmetic on
// the framework's vector and matrix classes (Hash subclasses keyed :x, :y,
// :z, :w, rows under 0 to 3). Components are read as 32-bit floats
// (non-numbers as 0.0); every computed component is a 32-bit float.

#include "core/engine.h"

// Looks up the framework's MatrixFunctions (raises NameError when missing)
// and defines its fifteen module functions.
void matrix_register(engine_runtime_record *rt);

// The length divisor of normalize for n components: the 32-bit length,
// or, when the 32-bit sum of squares is 0 or infinite for a vector that is
// not zero, the length in double precision (so 1e-23 or 1e30 components
// still normalize). out receives the normalized components.
void matrix_normalize_values(const float *in, int n, float *out);

// The native reader of saved state: the literal text of Hashes, Arrays,
// Strings, Symbols, Integers, Floats, true, false and nil that the
// framework's state writer produces. It builds the values and runs nothing;
// its grammar and its error messages are those of the framework's own
// reader (ZUB::StateLiteral::Reader), which it replaces for speed.
#pragma once

#include <mruby.h>

#include <cstddef>

struct engine_runtime_record;

// Reads text[0, length) into a Ruby value. On a syntax error it raises an
// exception of error_class whose message ends in "at line L, column C" and
// whose @offset is the byte offset of the error.
mrb_value state_literal_read(mrb_state *mrb, const char *text, size_t length, struct RClass *error_class);

// FFI.read_state_literal(text, error_class).
void state_literal_register(engine_runtime_record *rt);

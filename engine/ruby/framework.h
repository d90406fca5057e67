#pragma once
// The framework's bytecode block, built into the executable.

#include <mruby.h>
#include <stddef.h>
#include <stdint.h>

extern "C" const uint8_t zub_framework_irep[];

// Loads and runs one bytecode block of `length` bytes on the state.
// Null on success, otherwise why it failed (the exception stays cleared).
const char *framework_load_block(mrb_state *mrb, const uint8_t *block, size_t length);

// Loads the embedded framework and checks that start-up finds what it needs
// (module ZUB, ZUB::OpenEntity and ZUBRuntime). Null on success, else the reason.
const char *framework_load(mrb_state *mrb);
const char *framework_check(mrb_state *mrb);

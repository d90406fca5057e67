// Kernel#print, #p and the interpreter's own puts write through
// __printstr__; here it hands the text to standard output's own writer, so
// a game that prints never waits for a reader that does not read.
#pragma once

#include <mruby.h>

void kernel_print_init(mrb_state *mrb);

// Kernel#print, #p and the interpreter's own puts write through
// __printstr__; here it queues the text with the log's lines
// (log_write_stdout), so standard output shows what the game printed and
// what it logged in the order it wrote them, and a game that prints never
// waits for a reader that does not read. The interpreter's IO objects for
// descriptor 1 ($stdout, STDOUT) write the same way.
#pragma once

#include <mruby.h>

void kernel_print_init(mrb_state *mrb);

// String#rindex from the end with memrchr rather than a compare at every
// byte: the console looks for the last lines of whatever a game logs, and
// a text of 100 MB without a line end cost the interpreter's rindex a
// fifth of a second. Answers, arguments and errors are the interpreter's.
#pragma once

#include <mruby.h>

void string_search_init(mrb_state *mrb);

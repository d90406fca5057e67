#pragma once
// XML text to a tree of plain Ruby values (FFI::Misc#parse_xml and
// #parse_xml_file): elements {type: :element, name:, children: [...]} with
// attributes: after children: when they have any, text runs
// {type: :content, data:} and instructions {type: :pi, name:, data:}, under
// a root element whose name is nil. Any failure gives nil.

#include <mruby.h>

#include <cstddef>

// The tree of bytes, or nil. strip: each text run is stripped with
// String#strip!, and runs that are then empty are dropped.
mrb_value xml_ruby_parse(mrb_state *mrb, const char *bytes, size_t length, bool strip);

// Remembers the interpreter's own String#strip! and #empty?, so that a
// parse strips natively while nobody has redefined them. Call before any
// Ruby code runs.
void xml_ruby_remember_string_methods(mrb_state *mrb);

mrb_value ffi_misc_parse_xml(mrb_state *mrb, mrb_value self);
mrb_value ffi_misc_parse_xml_file(mrb_state *mrb, mrb_value self);

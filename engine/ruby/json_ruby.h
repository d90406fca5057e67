#pragma once
// JSON text to plain Ruby values (FFI::Misc#parse_json and
// #parse_json_file) through cJSON: objects become Hashes with String keys,
// arrays Arrays, numbers Integers when whole and within 64 bits (else
// Floats), strings Strings, true/false/null themselves. Bad JSON gives nil.

#include <mruby.h>

struct cJSON;

// One item converted. Without a parent (nil) the value is returned; with
// one (the Array or Hash being filled) the value is pushed or stored under
// the item's key and the parent is returned. Invalid and unknown items
// insert nothing and print "JSON: INVALID TYPE!" or "JSON: UNKNOWN TYPE!"
// to standard output.
mrb_value json_to_ruby(mrb_state *mrb, mrb_value parent, const cJSON *item);

// The value of the first complete JSON value in text (what follows it is
// ignored), or nil.
mrb_value json_ruby_parse(mrb_state *mrb, const char *text);

mrb_value ffi_misc_parse_json(mrb_state *mrb, mrb_value self);
mrb_value ffi_misc_parse_json_file(mrb_state *mrb, mrb_value self);

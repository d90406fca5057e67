#pragma once
// What every native drawing path shares: the attribute names interned once
// at start-up, the rules by which a Ruby value becomes a record field, the
// visibility test, and the FFI::Draw methods through which Ruby code writes
// render commands into the tick's command buffer.

#include <mruby.h>
#include <stdint.h>

#include "render/render_cmd.h"

// Primitive attributes that exist as method, instance variable and Hash key.
enum draw_attr {
    DRAW_PATH,
    DRAW_X,
    DRAW_Y,
    DRAW_W,
    DRAW_H,
    DRAW_ANGLE,
    DRAW_R,
    DRAW_G,
    DRAW_B,
    DRAW_A,
    DRAW_TILE_X,
    DRAW_TILE_Y,
    DRAW_TILE_W,
    DRAW_TILE_H,
    DRAW_SOURCE_X,
    DRAW_SOURCE_Y,
    DRAW_SOURCE_W,
    DRAW_SOURCE_H,
    DRAW_FLIP_HORIZONTALLY,
    DRAW_FLIP_VERTICALLY,
    DRAW_ANGLE_ANCHOR_X,
    DRAW_ANGLE_ANCHOR_Y,
    DRAW_BLENDMODE_ENUM,
    DRAW_X2,
    DRAW_Y2,
    DRAW_X3,
    DRAW_Y3,
    DRAW_SOURCE_X2,
    DRAW_SOURCE_Y2,
    DRAW_SOURCE_X3,
    DRAW_SOURCE_Y3,
    DRAW_ATTR_COUNT
};

struct draw_attribute {
    mrb_sym method;  // the reader's name
    mrb_sym ivar;    // "@" + name
    mrb_value key;   // the Symbol as a Hash key
};

// Open-addressed slots from an attribute's symbol to its index: a Hash
// primitive's keys are matched without comparing each against every name.
enum { DRAW_ATTR_SLOTS = 128 };

struct draw_symbol_table {
    draw_attribute attrs[DRAW_ATTR_COUNT];
    mrb_sym attr_slot_sym[DRAW_ATTR_SLOTS];  // 0: empty
    int8_t attr_slot_index[DRAW_ATTR_SLOTS];
    mrb_sym sprite, line, primitives, primitive_marker;
    mrb_sym draw_override;
    mrb_sym hash_ivar;           // @hash of an OpenEntity
    mrb_sym as_hash, draw_sprite, draw_line;
    // Hash#default as start-up found it: a Hash whose class still answers
    // missing keys with it can be read in one pass over its entries.
    mrb_sym default_method;
    mrb_method_t hash_default;
    const mrb_value *ffi_draw;   // engine_runtime's FFI::Draw slot, read at each use
    bool ready;
};

extern draw_symbol_table draw_symbols;

// The attribute a symbol names, or -1.
int draw_attr_of_symbol(mrb_sym sym);

// Interns every name once; start-up calls it after the interpreter exists.
void draw_intern_symbols(void);

// Whether a sprite, triangle, solid, border or label with alpha a is drawn:
// nil yes; an Integer unless its low 32 bits are zero; a Float unless it
// lies strictly between -1 and 1; anything else no.
bool render_alpha_visible(mrb_value a);

// Field values. Integers and Floats give their value, everything else the
// fallback; so do NaN and Floats outside the field's range.
float draw_value_float(mrb_value v, float fallback);
int32_t draw_value_int(mrb_value v, int32_t fallback);
int32_t draw_value_flag(mrb_value v);
// A String's bytes (all of them), anything else the absent text.
render_text draw_value_text(mrb_value v);
// A String up to its first NUL byte, a Symbol's name, anything else absent.
render_text draw_value_name(mrb_state *mrb, mrb_value v);

// The render context's display scale in percent (100 without a context).
int32_t draw_scale_percent(void);

// Where the tick's output step stands in the command buffer. Primitive
// records belong inside a pass, the other commands at top level; one written
// anywhere else would be misread (a primitive at top level ends the reading
// of the buffer, a command inside a pass has its fields read as opcodes), so
// it is dropped instead. Outside the output step the place is top level.
enum draw_place {
    DRAW_PLACE_TOP_LEVEL,  // before RENDER_CMD_PASSES or after its last pass
    DRAW_PLACE_PASSES,     // inside RENDER_CMD_PASSES, between two passes
    DRAW_PLACE_PASS,       // after a pass header, before its END_PASS
};

void draw_place_set(draw_place place);
draw_place draw_place_get(void);
// render_current_commands when a primitive record may be written now, else null.
struct threadstream *draw_pass_buffer(void);
// render_current_commands when a top-level command may be written now, else null.
struct threadstream *draw_top_level_buffer(void);

// FFI::Draw#draw_sprite_4 once its arguments are read (path a String, the
// flips flags): the texture-atlas lookup and the sprite record.
void draw_sprite_values(const struct render_sprite_values *v);
// Whether m is FFI::Draw#draw_sprite_4 as the engine defines it.
bool draw_is_sprite_4(mrb_method_t m);

// Defines the 31 drawing methods on FFI::Draw.
void draw_register(mrb_state *mrb, struct RClass *draw_class);

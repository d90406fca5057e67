#pragma once
// The native functions of ZUB::Geometry: the rectangle intersection test,
// the linear and quad-tree searches, and find_collisions, which builds and
// frees a quad tree of its own within the call. All geometry is in 32-bit
// floats.

#include <mruby.h>
#include <stddef.h>
#include <stdint.h>

#include "core/engine.h"

// Looks up ZUB::Geometry (raises NameError when the framework lacks it),
// stores it in rt->geometry_module and defines the native functions on it.
void geometry_register(engine_runtime_record *rt);

// The nearest 32-bit float; beyond the float range, an infinity (never an
// out-of-range conversion).
float geometry_f32(double d);

// An Integer or a Float as a 32-bit float into *out; false for anything else.
bool geometry_number(mrb_value v, float *out);

// The intersection test on values already read: written as the inclusive
// negation of the four exclusions, so that NaN never intersects.
bool geometry_rects_intersect_values(float x1, float y1, float w1, float h1, float x2, float y2, float w2, float h2,
                                     float t);

struct geometry_rect_item {
    mrb_value rect;   // the element itself: the result key, compared by identity
    float x, y, w, h;
    int32_t node;     // set by geometry_collide: the tree node holding it, or -1
};

// The collision search of find_collisions over items already read: hits[i]
// is the index of the first item met that overlaps item i (touching counts),
// or -1. Items with a NaN value (or a NaN right or top edge) take no part.
// Same-object items (by mrb_value identity) never hit each other. Returns
// false when memory ran out (hits then untouched). Memory from SDL's
// allocator, all freed before it returns.
bool geometry_collide(geometry_rect_item *items, size_t count, int32_t *hits);

#include "math/geometry.h"

#include <SDL.h>
#include <float.h>
#include <math.h>
#include <string.h>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "ruby/ruby_call.h"

// Kept for the functions below; set once at registration.
static engine_runtime_record *geometry_runtime = nullptr;

namespace {

struct geometry_symbols {
    mrb_sym x, y, w, h;
    mrb_sym bounding_box, top_left, top_right, bottom_left, bottom_right, rects;
    mrb_sym new_;
};
geometry_symbols sym;

// Nested framework nodes searched below one root; a deeper (cyclic) branch
// ends there.
const int QUAD_TREE_MAX_NESTING = 4096;

const float DEFAULT_TOLERANCE = 0.1f;

float tolerance_of(mrb_value v)
{
    float t;
    return geometry_number(v, &t) ? t : DEFAULT_TOLERANCE;
}

bool same_object(mrb_value a, mrb_value b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

mrb_value to_s_of(mrb_state *mrb, mrb_value v)
{
    mrb_value s = mrb_funcall_id(mrb, v, mrb_intern_lit(mrb, "to_s"), 0);
    return mrb_string_p(s) ? s : mrb_any_to_s(mrb, v);
}

// Built from Ruby strings, so a text holding a zero byte stays whole.
void raise_invalid(mrb_state *mrb, mrb_value one, mrb_value two)
{
    mrb_value msg = mrb_str_new_lit(mrb, "* ERROR: ~Geometry::intersect_rect~\n"
                                         "I was given arguments that look invalid.\n** rect_one:\n");
    mrb_str_cat_str(mrb, msg, to_s_of(mrb, one));
    mrb_str_cat_lit(mrb, msg, "\n** rect_two:\n");
    mrb_str_cat_str(mrb, msg, to_s_of(mrb, two));
    mrb_str_cat_lit(mrb, msg, "\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, "
                              "~:y~, ~:w~, and ~:h~ all of which must return ~Numeric~ values.");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, msg));
}

// Keyed reading: Symbol lookups on a Hash, else the methods x, y, w, h.
// Returns false when a value was not a number (all four are read anyway).
bool read_keyed(mrb_state *mrb, mrb_value r, float out[4])
{
    const mrb_sym keys[4] = {sym.x, sym.y, sym.w, sym.h};
    bool ok = true;
    bool hash = mrb_hash_p(r);
    for (int i = 0; i < 4; i++) {
        mrb_value v = hash ? mrb_hash_get(mrb, r, mrb_symbol_value(keys[i])) : mrb_funcall_id(mrb, r, keys[i], 0);
        if (!geometry_number(v, &out[i])) {
            out[i] = 0.0f;
            ok = false;
        }
    }
    return ok;
}

// Method reading: every value is asked for; a non-number counts as 0.0.
void read_methods(mrb_state *mrb, mrb_value r, float out[4])
{
    const mrb_sym keys[4] = {sym.x, sym.y, sym.w, sym.h};
    for (int i = 0; i < 4; i++) {
        mrb_value v = mrb_funcall_id(mrb, r, keys[i], 0);
        if (!geometry_number(v, &out[i])) out[i] = 0.0f;
    }
}

// geometry_rects_intersect: reads both rectangles, raises when invalid.
bool rects_intersect(mrb_state *mrb, mrb_value one, mrb_value two, float t)
{
    int ai = mrb_gc_arena_save(mrb);
    // Reading runs Ruby, which may drop the last other reference to either.
    mrb_gc_protect(mrb, one);
    mrb_gc_protect(mrb, two);
    float a[4], b[4];
    bool ok_one = read_keyed(mrb, one, a);
    bool ok_two = read_keyed(mrb, two, b);
    if (!ok_one || !ok_two) raise_invalid(mrb, one, two);
    mrb_gc_arena_restore(mrb, ai);
    return geometry_rects_intersect_values(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3], t);
}

// The rectangle a search looks for. A Hash holding four numbers is read
// once (reading it again runs no Ruby and gives the same values); anything
// else is read at every test, as the intersection test does.
struct searched_rect {
    mrb_value rect;
    bool cached;
    float v[4];
};

searched_rect searched_of(mrb_state *mrb, mrb_value rect)
{
    searched_rect s = {rect, false, {0, 0, 0, 0}};
    if (mrb_hash_p(rect)) s.cached = read_keyed(mrb, rect, s.v);
    return s;
}

// The intersection test with the searched rect as rect_one (searched_first)
// or as rect_two.
bool search_test(mrb_state *mrb, const searched_rect &s, mrb_value other, float t, bool searched_first)
{
    if (!s.cached) return searched_first ? rects_intersect(mrb, s.rect, other, t) : rects_intersect(mrb, other, s.rect, t);
    int ai = mrb_gc_arena_save(mrb);
    mrb_gc_protect(mrb, other);
    float b[4];
    if (!read_keyed(mrb, other, b)) {
        if (searched_first)
            raise_invalid(mrb, s.rect, other);
        else
            raise_invalid(mrb, other, s.rect);
    }
    mrb_gc_arena_restore(mrb, ai);
    const float *a = s.v;
    return searched_first ? geometry_rects_intersect_values(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3], t)
                          : geometry_rects_intersect_values(b[0], b[1], b[2], b[3], a[0], a[1], a[2], a[3], t);
}

void require_array_or_nil(mrb_state *mrb, mrb_value v, const char *function)
{
    if (!mrb_nil_p(v) && !mrb_array_p(v))
        mrb_raisef(mrb, E_TYPE_ERROR, "~%s~ must be given an Array of rects (or nil), not %T.", function, v);
}

mrb_value geometry_intersect_rect_p(mrb_state *mrb, mrb_value)
{
    mrb_value one, two, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &one, &two, &tolerance);
    return mrb_bool_value(rects_intersect(mrb, one, two, tolerance_of(tolerance)));
}

mrb_value geometry_intersect_rect_p_receiver(mrb_state *mrb, mrb_value self)
{
    mrb_value other, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "o|o", &other, &tolerance);
    return mrb_bool_value(rects_intersect(mrb, self, other, tolerance_of(tolerance)));
}

mrb_value geometry_find_intersect_rect(mrb_state *mrb, mrb_value)
{
    mrb_value rect, rects, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &rects, &tolerance);
    if (mrb_nil_p(rect) || mrb_nil_p(rects)) return mrb_nil_value();
    require_array_or_nil(mrb, rects, "find_intersect_rect");
    float t = tolerance_of(tolerance);
    searched_rect searched = searched_of(mrb, rect);
    mrb_int n = RARRAY_LEN(rects);
    for (mrb_int i = 0; i < n; i++) {
        // Bounds-checked: reading may shrink the Array.
        mrb_value e = mrb_ary_ref(mrb, rects, i);
        if (search_test(mrb, searched, e, t, true)) return e;
    }
    return mrb_nil_value();
}

// Frees the native block and raises the pending exception again.
void free_and_reraise(mrb_state *mrb, void *block)
{
    SDL_free(block);
    mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;
    mrb_exc_raise(mrb, exc);
}

// Nodes already searched, by object address. A search returns at its first
// hit, so a node met again (a shared or cyclic child) can only yield nothing
// again: skipping it changes no result and ends cycles.
struct visited_set {
    uintptr_t *slots;
    size_t capacity, count;
    uintptr_t local[256];
};

// False when p was there already (or memory ran out: the node is skipped).
bool visited_insert(visited_set *set, uintptr_t p)
{
    if ((set->count + 1) * 2 > set->capacity) {
        size_t capacity = set->capacity * 4;
        uintptr_t *grown = (uintptr_t *)SDL_calloc(capacity, sizeof(uintptr_t));
        if (!grown) return false;
        for (size_t i = 0; i < set->capacity; i++) {
            uintptr_t q = set->slots[i];
            if (!q) continue;
            size_t j = (q >> 4) * 0x9E3779B97F4A7C15ull & (capacity - 1);
            while (grown[j]) j = (j + 1) & (capacity - 1);
            grown[j] = q;
        }
        if (set->slots != set->local) SDL_free(set->slots);
        set->slots = grown;
        set->capacity = capacity;
    }
    size_t j = (p >> 4) * 0x9E3779B97F4A7C15ull & (set->capacity - 1);
    while (set->slots[j]) {
        if (set->slots[j] == p) return false;
        j = (j + 1) & (set->capacity - 1);
    }
    set->slots[j] = p;
    set->count++;
    return true;
}

struct tree_search {
    mrb_value rect, tree;
    float t;
    visited_set visited;
};

// Runs protected (the reads may raise and the visited set may own memory).
// Depth-first in the order node, top_left, top_right, bottom_left,
// bottom_right, on an explicit stack of (node, nesting) pairs that the
// collector sees.
mrb_value search_tree(mrb_state *mrb, void *data)
{
    tree_search *s = (tree_search *)data;
    searched_rect searched = searched_of(mrb, s->rect);
    float t = s->t;
    mrb_value stack = mrb_ary_new_capa(mrb, 32);
    mrb_ary_push(mrb, stack, s->tree);
    mrb_ary_push(mrb, stack, mrb_fixnum_value(0));
    const mrb_sym children[4] = {sym.bottom_right, sym.bottom_left, sym.top_right, sym.top_left};
    while (RARRAY_LEN(stack) > 0) {
        mrb_int nesting = mrb_integer(mrb_ary_pop(mrb, stack));
        mrb_value node = mrb_ary_pop(mrb, stack);
        if (!mrb_hash_p(node) || nesting > QUAD_TREE_MAX_NESTING) continue;
        if (!visited_insert(&s->visited, (uintptr_t)mrb_obj_ptr(node))) continue;
        int ai = mrb_gc_arena_save(mrb);
        mrb_gc_protect(mrb, node);
        mrb_value box = mrb_hash_get(mrb, node, mrb_symbol_value(sym.bounding_box));
        if (!search_test(mrb, searched, box, t, false)) {
            mrb_gc_arena_restore(mrb, ai);
            continue;
        }
        mrb_value rects = mrb_hash_get(mrb, node, mrb_symbol_value(sym.rects));
        if (mrb_array_p(rects)) {
            mrb_gc_protect(mrb, rects);
            mrb_int n = RARRAY_LEN(rects);
            for (mrb_int i = 0; i < n; i++) {
                mrb_value e = mrb_ary_ref(mrb, rects, i);
                if (search_test(mrb, searched, e, t, true)) return e;
            }
        }
        for (mrb_sym child_key : children) {
            mrb_value child = mrb_hash_get(mrb, node, mrb_symbol_value(child_key));
            if (mrb_nil_p(child)) continue;
            mrb_ary_push(mrb, stack, child);
            mrb_ary_push(mrb, stack, mrb_fixnum_value(nesting + 1));
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

mrb_value geometry_find_intersect_rect_quad_tree(mrb_state *mrb, mrb_value)
{
    mrb_value rect, tree, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &tree, &tolerance);
    if (mrb_nil_p(rect) || mrb_nil_p(tree)) return mrb_nil_value();
    tree_search s;
    s.rect = rect;
    s.tree = tree;
    s.t = tolerance_of(tolerance);
    memset(s.visited.local, 0, sizeof s.visited.local);
    s.visited.slots = s.visited.local;
    s.visited.capacity = sizeof s.visited.local / sizeof s.visited.local[0];
    s.visited.count = 0;
    mrb_value found;
    bool raised = ruby_protect(mrb, search_tree, &s, &found);
    void *owned = s.visited.slots != s.visited.local ? s.visited.slots : nullptr;
    if (raised) {
        free_and_reraise(mrb, owned);
        return mrb_nil_value();
    }
    SDL_free(owned);
    return found;
}

// Hash.new and Hash#initialize as they were at registration.
mrb_method_t plain_hash_new, plain_hash_initialize;

void hash_methods(mrb_state *mrb, mrb_method_t *new_method, mrb_method_t *initialize)
{
    struct RClass *meta = mrb->hash_class->c, *cls = mrb->hash_class;
    *new_method = mrb_method_search_vm(mrb, &meta, sym.new_);
    *initialize = mrb_method_search_vm(mrb, &cls, mrb_intern_lit(mrb, "initialize"));
}

// Whether Hash.new and Hash#initialize are still those.
bool hash_new_is_plain(mrb_state *mrb)
{
    mrb_method_t new_method, initialize;
    hash_methods(mrb, &new_method, &initialize);
    return memcmp(&new_method, &plain_hash_new, sizeof new_method) == 0 &&
           memcmp(&initialize, &plain_hash_initialize, sizeof initialize) == 0;
}

struct collision_read {
    mrb_value copy;
    geometry_rect_item *items;
};

// Runs protected: the element methods may raise.
mrb_value read_items(mrb_state *mrb, void *data)
{
    collision_read *c = (collision_read *)data;
    mrb_int n = RARRAY_LEN(c->copy);
    for (mrb_int i = 0; i < n; i++) {
        int ai = mrb_gc_arena_save(mrb);
        geometry_rect_item *item = &c->items[i];
        item->rect = RARRAY_PTR(c->copy)[i];
        float v[4];
        read_methods(mrb, item->rect, v);
        item->x = v[0];
        item->y = v[1];
        item->w = v[2];
        item->h = v[3];
        item->node = -1;
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

struct collision_pairs {
    geometry_rect_item *items;
    int32_t *hits;
    mrb_int count;
};

mrb_value build_pairs(mrb_state *mrb, void *data)
{
    collision_pairs *c = (collision_pairs *)data;
    mrb_value pairs = mrb_ary_new(mrb);
    for (mrb_int i = 0; i < c->count; i++) {
        if (c->hits[i] < 0) continue;
        mrb_ary_push(mrb, pairs, c->items[i].rect);
        mrb_ary_push(mrb, pairs, c->items[c->hits[i]].rect);
    }
    return pairs;
}

mrb_value geometry_find_collisions(mrb_state *mrb, mrb_value)
{
    mrb_value rects;
    mrb_get_args(mrb, "o", &rects);
    struct RClass *hash_class = geometry_runtime->hash_class;
    // Made at the end, sized for its entries, when Hash.new is Hash's own (so
    // nothing observable differs); otherwise sent new first.
    bool plain_new = hash_class == mrb->hash_class && hash_new_is_plain(mrb);
    mrb_value result = plain_new ? mrb_nil_value() : ruby_new_hash(mrb, hash_class);
    if (mrb_nil_p(rects)) return plain_new ? mrb_hash_new(mrb) : result;
    require_array_or_nil(mrb, rects, "find_collisions");
    mrb_int n = RARRAY_LEN(rects);
    if (n == 0) return plain_new ? mrb_hash_new(mrb) : result;

    // The element methods run Ruby, which may change the caller's Array: the
    // search works on a copy the collector can see.
    collision_read read = {mrb_ary_new_from_values(mrb, n, RARRAY_PTR(rects)), nullptr};
    size_t bytes = (size_t)n * (sizeof(geometry_rect_item) + sizeof(int32_t));
    void *block = SDL_malloc(bytes);
    if (!block) mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
    read.items = (geometry_rect_item *)block;
    int32_t *hits = (int32_t *)(read.items + n);
    if (ruby_protect(mrb, read_items, &read, nullptr)) {
        free_and_reraise(mrb, block);
        return mrb_nil_value();
    }

    if (!geometry_collide(read.items, (size_t)n, hits)) {
        SDL_free(block);
        mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
    }
    collision_pairs c = {read.items, hits, n};
    mrb_value pairs;
    if (ruby_protect(mrb, build_pairs, &c, &pairs)) {
        free_and_reraise(mrb, block);
        return mrb_nil_value();
    }
    SDL_free(block);

    // Hash assignment may run the keys' hash and eql?: nothing native is
    // held any more.
    mrb_int count = RARRAY_LEN(pairs);
    if (plain_new) result = mrb_hash_new_capa(mrb, count / 2);
    for (mrb_int i = 0; i + 1 < count; i += 2)
        mrb_hash_set(mrb, result, RARRAY_PTR(pairs)[i], RARRAY_PTR(pairs)[i + 1]);
    return result;
}

// The native quad tree of find_collisions: nodes in one growing block,
// children as four consecutive entries.
struct quad_node {
    float x, y, w, h;
    float right, top;     // x + w, y + h
    int32_t first_child;  // -1 until created
    int32_t start, n;     // its items: packed[start .. start + n), insertion order
};

// An item's bounds side by side with its neighbours at the same node, so a
// query walks memory in order.
struct packed_item {
    float x, y, right, top;
    int32_t index;
};

struct quad_tree {
    quad_node *nodes;
    size_t count, capacity;
    packed_item *packed;
};

quad_node make_node(float x, float y, float w, float h)
{
    return {x, y, w, h, x + w, y + h, -1, 0, 0};
}

// Index of the first of four new children of node, or -1 out of memory.
int32_t quad_add_children(quad_tree *tree, int32_t node, float hw, float hh)
{
    if (tree->count + 4 > tree->capacity) {
        size_t capacity = tree->capacity * 2;
        if (capacity < tree->count + 4) capacity = tree->count + 4;
        void *grown = SDL_realloc(tree->nodes, capacity * sizeof(quad_node));
        if (!grown) return -1;
        tree->nodes = (quad_node *)grown;
        tree->capacity = capacity;
    }
    quad_node parent = tree->nodes[node];
    int32_t first = (int32_t)tree->count;
    const float xs[4] = {parent.x, parent.x + hw, parent.x, parent.x + hw};
    const float ys[4] = {parent.y, parent.y, parent.y + hh, parent.y + hh};
    for (int i = 0; i < 4; i++) tree->nodes[first + i] = make_node(xs[i], ys[i], hw, hh);
    tree->count += 4;
    tree->nodes[node].first_child = first;
    return first;
}

bool quad_contains(const quad_node &n, const geometry_rect_item &it)
{
    return n.x <= it.x && it.x + it.w <= n.x + n.w && n.y <= it.y && it.y + it.h <= n.y + n.h;
}

bool item_is_nan(const geometry_rect_item &it)
{
    return isnan(it.x) || isnan(it.y) || isnan(it.w) || isnan(it.h) || isnan(it.x + it.w) || isnan(it.y + it.h);
}

// geometry_quad_tree_query: the first item met that overlaps item (touching
// counts), own node first, then the children depth-first. The overlap tests
// are the inclusive negation of the exclusions, so NaN never overlaps.
int32_t quad_query(const quad_tree *tree, int32_t node_index, const geometry_rect_item *items, int32_t item_index)
{
    const quad_node &node = tree->nodes[node_index];
    const geometry_rect_item &it = items[item_index];
    float right = it.x + it.w, top = it.y + it.h;
    if (!(it.x <= node.right && node.x <= right && it.y <= node.top && node.y <= top)) return -1;
    const packed_item *p = tree->packed + node.start;
    for (int32_t k = 0; k < node.n; k++) {
        const packed_item &o = p[k];
        if (o.x <= right && it.x <= o.right && o.y <= top && it.y <= o.top && !same_object(items[o.index].rect, it.rect))
            return o.index;
    }
    if (node.first_child < 0) return -1;
    for (int i = 0; i < 4; i++) {
        int32_t hit = quad_query(tree, node.first_child + i, items, item_index);
        if (hit >= 0) return hit;
    }
    return -1;
}

} // namespace

float geometry_f32(double d)
{
    // Halfway between FLT_MAX and 2^128: from there on, nearest is infinity.
    const double limit = 0x1.ffffffp127;
    if (d >= limit) return INFINITY;
    if (d <= -limit) return -INFINITY;
    return (float)d;
}

bool geometry_number(mrb_value v, float *out)
{
    if (mrb_integer_p(v)) {
        *out = (float)mrb_integer(v);
        return true;
    }
    if (mrb_float_p(v)) {
        *out = geometry_f32(mrb_float(v));
        return true;
    }
    return false;
}

bool geometry_rects_intersect_values(float x1, float y1, float w1, float h1, float x2, float y2, float w2, float h2,
                                     float t)
{
    return x2 + t <= (x1 + w1) - t && x1 + t <= (x2 + w2) - t && y2 + t <= (y1 + h1) - t &&
           y1 + t <= (y2 + h2) - t;
}

bool geometry_collide(geometry_rect_item *items, size_t count, int32_t *hits)
{
    for (size_t i = 0; i < count; i++) hits[i] = -1;
    float min_x = 0, min_y = 0, max_right = 0, max_top = 0;
    bool any = false;
    for (size_t i = 0; i < count; i++) {
        const geometry_rect_item &it = items[i];
        items[i].node = -1;
        if (item_is_nan(it)) continue;
        float right = it.x + it.w, top = it.y + it.h;
        if (!any) {
            min_x = it.x;
            min_y = it.y;
            max_right = right;
            max_top = top;
            any = true;
            continue;
        }
        if (it.x < min_x) min_x = it.x;
        if (it.y < min_y) min_y = it.y;
        if (right > max_right) max_right = right;
        if (top > max_top) max_top = top;
    }
    if (!any) return true;

    quad_tree tree = {nullptr, 0, 0, nullptr};
    tree.capacity = 64;
    tree.nodes = (quad_node *)SDL_malloc(tree.capacity * sizeof(quad_node));
    if (!tree.nodes) return false;
    tree.nodes[0] = make_node(min_x, min_y, geometry_f32(fabs((double)min_x) + fabs((double)max_right)),
                              geometry_f32(fabs((double)min_y) + fabs((double)max_top)));
    tree.count = 1;

    for (size_t i = 0; i < count; i++) {
        const geometry_rect_item &it = items[i];
        if (item_is_nan(it)) continue;
        int32_t cur = 0;
        while (true) {
            float w = tree.nodes[cur].w, h = tree.nodes[cur].h;
            float hw = w * 0.5f, hh = h * 0.5f;
            // Children no smaller than their node (zero or infinite sizes)
            // would hold a zero-size rect on their corner forever.
            if (hw == w && hh == h) break;
            int32_t first = tree.nodes[cur].first_child;
            if (first < 0) {
                first = quad_add_children(&tree, cur, hw, hh);
                if (first < 0) {
                    SDL_free(tree.nodes);
                    return false;
                }
            }
            int32_t into = -1;
            for (int c = 0; c < 4 && into < 0; c++)
                if (quad_contains(tree.nodes[first + c], it)) into = first + c;
            if (into < 0) break;
            cur = into;
        }
        tree.nodes[cur].n++;
        items[i].node = cur;
    }

    // Each node's items side by side, in Array order.
    size_t stored = 0;
    for (size_t k = 0; k < tree.count; k++) {
        tree.nodes[k].start = (int32_t)stored;
        stored += (size_t)tree.nodes[k].n;
        tree.nodes[k].n = 0;
    }
    tree.packed = (packed_item *)SDL_malloc((stored ? stored : 1) * sizeof(packed_item));
    if (!tree.packed) {
        SDL_free(tree.nodes);
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        const geometry_rect_item &it = items[i];
        if (it.node < 0) continue;
        quad_node &node = tree.nodes[it.node];
        tree.packed[node.start + node.n++] = {it.x, it.y, it.x + it.w, it.y + it.h, (int32_t)i};
    }

    for (size_t i = 0; i < count; i++)
        if (items[i].node >= 0) hits[i] = quad_query(&tree, 0, items, (int32_t)i);
    SDL_free(tree.packed);
    SDL_free(tree.nodes);
    return true;
}

void geometry_register(engine_runtime_record *rt)
{
    mrb_state *mrb = rt->mrb;
    sym.x = mrb_intern_lit(mrb, "x");
    sym.y = mrb_intern_lit(mrb, "y");
    sym.w = mrb_intern_lit(mrb, "w");
    sym.h = mrb_intern_lit(mrb, "h");
    sym.bounding_box = mrb_intern_lit(mrb, "bounding_box");
    sym.top_left = mrb_intern_lit(mrb, "top_left");
    sym.top_right = mrb_intern_lit(mrb, "top_right");
    sym.bottom_left = mrb_intern_lit(mrb, "bottom_left");
    sym.bottom_right = mrb_intern_lit(mrb, "bottom_right");
    sym.rects = mrb_intern_lit(mrb, "rects");
    sym.new_ = mrb_intern_lit(mrb, "new");
    geometry_runtime = rt;
    hash_methods(mrb, &plain_hash_new, &plain_hash_initialize);
    // Raises NameError (start-up fails) when the framework has no such module.
    struct RClass *mod = mrb_module_get_under(mrb, rt->zub_module ? rt->zub_module : mrb->object_class, "Geometry");
    rt->geometry_module = mod;
    mrb_define_module_function(mrb, mod, "find_collisions", geometry_find_collisions, MRB_ARGS_REQ(1));
    mrb_define_module_function(mrb, mod, "intersect_rect?", geometry_intersect_rect_p, MRB_ARGS_ARG(2, 1));
    mrb_define_module_function(mrb, mod, "find_intersect_rect", geometry_find_intersect_rect, MRB_ARGS_ARG(2, 1));
    mrb_define_module_function(mrb, mod, "find_intersect_rect?", geometry_find_intersect_rect, MRB_ARGS_ARG(2, 1));
    mrb_define_module_function(mrb, mod, "find_intersect_rect_quad_tree", geometry_find_intersect_rect_quad_tree,
                               MRB_ARGS_ARG(2, 1));
    mrb_define_method(mrb, mod, "intersect_rect?", geometry_intersect_rect_p_receiver, MRB_ARGS_ARG(1, 1));
}

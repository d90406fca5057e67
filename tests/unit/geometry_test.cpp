// The native geometry core without Ruby: 32-bit conversion, the intersection
// test, and find_collisions' quad tree search against a plain pairwise one.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "math/geometry.h"
#include "math/matrix.h"
#include "ruby/ruby_call.h"

#include <mruby/array.h>
#include <mruby/compile.h>

namespace {

// Builds an item whose first field holds the id as an mruby fixnum, so items built from the same
// id count as the same object.
geometry_rect_item item(int id, float x, float y, float w, float h)
{
    return {mrb_fixnum_value(id), x, y, w, h, -1};
}

// Every slot starts at -2, so a slot geometry_collide left unwritten shows up as -2 in the
// comparison; the call itself must report true.
std::vector<int32_t> collide(std::vector<geometry_rect_item> &items)
{
    std::vector<int32_t> hits(items.size(), -2);
    EXPECT_TRUE(geometry_collide(items.data(), items.size(), hits.data()));
    return hits;
}

// Edges that merely meet count: with a at x 0, width 10 and b at x 10, the test 10 > 10 is false,
// so they touch.
bool touching_or_overlapping(const geometry_rect_item &a, const geometry_rect_item &b)
{
    return !(b.x > a.x + a.w || a.x > b.x + b.w || b.y > a.y + a.h || a.y > b.y + b.h);
}

// 1 to 120 rects, some the same object (the id repeats). Snapped sets lie on
// an integer grid, so touching edges and zero sizes occur.
std::vector<geometry_rect_item> random_rect_set(std::mt19937 &rng, bool snapped)
{
    std::uniform_int_distribution<int> count_of(1, 120);
    std::uniform_real_distribution<float> pos(-200.0f, 200.0f);
    std::uniform_int_distribution<int> size_of(0, 40);
    std::uniform_int_distribution<int> grid(-10, 10);
    int n = count_of(rng);
    std::vector<geometry_rect_item> items;
    for (int i = 0; i < n; i++) {
        float x = snapped ? (float)grid(rng) * 10 : pos(rng);
        float y = snapped ? (float)grid(rng) * 10 : pos(rng);
        // On the grid a size is cut down to a multiple of ten, e.g. a draw of 37 gives 30 and
        // anything under 10 gives 0, which makes zero sizes common.
        float w = snapped ? (float)(size_of(rng) / 10 * 10) : (float)size_of(rng);
        float h = snapped ? (float)(size_of(rng) / 10 * 10) : (float)size_of(rng);
        // Ids wrap at 97, so only sets of more than 97 rects hold repeats, e.g. item 97 shares id
        // 0 with item 0.
        items.push_back(item(i % 97, x, y, w, h));
    }
    return items;
}

// find_collisions' search written out plainly: the root area, the four
// children made together, each item at the deepest node whose quadrant holds
// it whole, and a query that tries the node's own items first, then the
// children depth-first. Children no smaller than their node are not made
// (zero or underflowed sizes), as in the engine.
struct reference_tree {
    struct node {
        float x, y, w, h;
        std::vector<size_t> items;
        std::vector<node> kids;
    };
    const std::vector<geometry_rect_item> &all;
    node root;

    explicit reference_tree(const std::vector<geometry_rect_item> &items) : all(items)
    {
        // The bounds are seeded from the first item, so the constructor needs at least one item;
        // random_rect_set never returns an empty set.
        float min_x = items[0].x, min_y = items[0].y;
        float max_right = items[0].x + items[0].w, max_top = items[0].y + items[0].h;
        for (const geometry_rect_item &it : items) {
            min_x = std::min(min_x, it.x);
            min_y = std::min(min_y, it.y);
            max_right = std::max(max_right, it.x + it.w);
            max_top = std::max(max_top, it.y + it.h);
        }
        // The root size is the sum of the absolute bounds, computed in double, not max minus min:
        // x from -3 to 5 gives width 8, and x from 2 to 10 gives width 12, still reaching past the
        // right edge.
        root = {min_x, min_y, (float)(fabs((double)min_x) + fabs((double)max_right)),
                (float)(fabs((double)min_y) + fabs((double)max_top)), {}, {}};
        for (size_t i = 0; i < items.size(); i++) insert(i);
    }

    void insert(size_t i)
    {
        const geometry_rect_item &it = all[i];
        node *cur = &root;
        while (true) {
            float hw = cur->w * 0.5f, hh = cur->h * 0.5f;
            // Stops only when neither half is smaller than the node, e.g. width and height both 0
            // (0 * 0.5 is 0); if only one side stops shrinking, descent goes on while the item
            // still fits.
            if (hw == cur->w && hh == cur->h) break;
            // All four children are created on first entry, even if the item then fits none; order
            // is low x low y, high x low y, low x high y, high x high y.
            if (cur->kids.empty())
                cur->kids = {{cur->x, cur->y, hw, hh, {}, {}},
                             {cur->x + hw, cur->y, hw, hh, {}, {}},
                             {cur->x, cur->y + hh, hw, hh, {}, {}},
                             {cur->x + hw, cur->y + hh, hw, hh, {}, {}}};
            node *into = nullptr;
            // The first child in that order that holds the item whole wins, so a point on a split
            // line that fits two children goes into the earlier one.
            for (node &k : cur->kids)
                if (!into && k.x <= it.x && it.x + it.w <= k.x + k.w && k.y <= it.y && it.y + it.h <= k.y + k.h)
                    into = &k;
            // An item straddling a split line stays at the current node.
            if (!into) break;
            cur = into;
        }
        cur->items.push_back(i);
    }

    // Returns the index of the first partner met, or -1; a node the item does not touch, edges
    // included, is skipped with its whole subtree.
    int32_t query(const node &n, size_t i) const
    {
        const geometry_rect_item &it = all[i];
        if (it.x > n.x + n.w || n.x > it.x + it.w || it.y > n.y + n.h || n.y > it.y + it.h) return -1;
        for (size_t j : n.items) {
            const geometry_rect_item &c = all[j];
            // Partners are told apart by rect.w, not by index, so an item is skipped against
            // itself and against every item made from the same id.
            if (!(c.x > it.x + it.w || it.x > c.x + c.w || c.y > it.y + it.h || it.y > c.y + c.h) &&
                c.rect.w != it.rect.w)
                return (int32_t)j;
        }
        // Children are searched only after the node's own items miss, in creation order, each
        // subtree fully before the next.
        for (const node &k : n.kids) {
            int32_t hit = query(k, i);
            if (hit >= 0) return hit;
        }
        return -1;
    }
};

} // namespace

TEST(GeometryF32, OutOfRangeBecomesInfinityAndNaNStays)
{
    // Beyond float range the conversion gives a signed infinity rather than clamping to FLT_MAX.
    EXPECT_EQ(geometry_f32(1e300), INFINITY);
    EXPECT_EQ(geometry_f32(-1e300), -INFINITY);
    // Just above FLT_MAX but nearer to it than to 2^128 rounds down.
    EXPECT_EQ(geometry_f32((double)FLT_MAX * (1 + 1e-9)), FLT_MAX);
    // This value lies exactly halfway between FLT_MAX and 2^128; round-half-to-even picks 2^128
    // because FLT_MAX's last bit is odd, so the result is infinity.
    EXPECT_EQ(geometry_f32(0x1.ffffffp127), INFINITY);
    EXPECT_TRUE(isnan(geometry_f32(NAN)));
    // An in-range double rounds as a plain cast would, matching the float literal.
    EXPECT_EQ(geometry_f32(0.1), 0.1f);
}

TEST(GeometryIntersect, ToleranceEdgesAndNaN)
{
    // Each case slides a second rect of height 10 along x against the 10 by 10 rect at the origin,
    // with tolerance t.
    struct intersect_case {
        float x2, w2, t;
        bool want;
    } cases[] = {
        {9.75f, 10, 0.1f, true},   // 0.25 overlap
        {9.8f, 10, 0.1f, false},   // 0.2 in decimal, less in 32-bit sums
        {10, 10, 0.1f, false},     // touching
        {10, 10, -0.1f, true},     // a negative tolerance lets touching count
        {10, 10, 0.0f, true},
        {NAN, 10, 0.1f, false},    // NaN never intersects
        {5, NAN, 0.1f, false},
        {5, 10, NAN, false},
    };
    for (const intersect_case &c : cases)
        EXPECT_EQ(geometry_rects_intersect_values(0, 0, 10, 10, c.x2, 0, c.w2, 10, c.t), c.want)
            << "x2 " << c.x2 << " w2 " << c.w2 << " t " << c.t;
    // A zero-size rect well inside intersects the outer one, never itself.
    EXPECT_TRUE(geometry_rects_intersect_values(0, 0, 10, 10, 5, 5, 0, 0, 0.1f));
    // Two zero-size rects at one point have zero overlap, which does not exceed the tolerance.
    EXPECT_FALSE(geometry_rects_intersect_values(5, 5, 0, 0, 5, 5, 0, 0, 0.1f));
}

TEST(GeometryCollide, ExampleSetDuplicatesAndTouching)
{
    std::vector<geometry_rect_item> items = {item(0, 0, 0, 10, 10), item(1, 10, 0, 10, 10), item(2, 5, 5, 10, 10),
                                             item(3, 100, 100, 5, 5)};
    // Item 0 touches item 1 at x 10 and gets 1; item 2 overlaps both 0 and 1 yet gets 1, since the
    // result is the first partner the search meets, not the lowest index.
    EXPECT_EQ(collide(items), (std::vector<int32_t>{1, 2, 1, -1}));

    // The same object twice never collides with itself.
    std::vector<geometry_rect_item> twice = {item(7, 0, 0, 10, 10), item(7, 0, 0, 10, 10)};
    EXPECT_EQ(collide(twice), (std::vector<int32_t>{-1, -1}));
}

TEST(GeometryCollide, DegenerateSizesEndAndNaNTakesNoPart)
{
    // A zero-size rect on the root's corner, infinite sizes, an all-zero set:
    // each used to descend forever.
    std::vector<std::vector<geometry_rect_item>> sets = {
        {item(0, 0, 0, 0, 0), item(1, 0, 0, 5, 5)},
        {item(0, -3, -3, 0, 0), item(1, -3, -3, 0, 0), item(2, 4, 4, 1, 1)},
        {item(0, 0, 0, INFINITY, INFINITY), item(1, 5, 5, 1, 1)},
        {item(0, 0, 0, INFINITY, 2), item(1, 5, 1, 1, 1)},
        {item(0, 0, 0, 0, 0), item(1, 0, 0, 0, 0)},
        {item(0, 1e-30f, 1e-30f, 0, 0), item(1, 3e38f, 3e38f, 3e38f, 3e38f)},
    };
    // In the last set the big rect's right edge, 3e38 + 3e38, overflows float to infinity, but the
    // point near zero lies left of its x, so neither finds a partner.
    std::vector<std::vector<int32_t>> want = {{1, 0}, {1, 0, -1}, {1, 0}, {1, 0}, {1, 0}, {-1, -1}};
    for (size_t s = 0; s < sets.size(); s++) EXPECT_EQ(collide(sets[s]), want[s]) << "set " << s;

    std::vector<geometry_rect_item> nan_set = {item(0, NAN, 0, 10, 10), item(1, 0, 0, 10, 10),
                                               item(2, 5, 5, 10, 10), item(3, 0, 0, 10, NAN)};
    // Items with a NaN coordinate or size get -1 and are never chosen as a partner, while items 1
    // and 2 still pair with each other.
    EXPECT_EQ(collide(nan_set), (std::vector<int32_t>{-1, 2, 1, -1}));
    std::vector<geometry_rect_item> all_nan = {item(0, NAN, NAN, NAN, NAN)};
    EXPECT_EQ(collide(all_nan), (std::vector<int32_t>{-1}));
}

TEST(GeometryCollide, AgreesWithAPairwiseSearchOnRandomSets)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; round++) {
        std::vector<geometry_rect_item> items = random_rect_set(rng, round % 2 == 0);
        const int n = (int)items.size();
        std::vector<int32_t> hits = collide(items);
        // This checks only that a partner exists exactly when a pairwise scan finds one and that
        // the reported one is valid; which partner is checked by the next test.
        for (int i = 0; i < n; i++) {
            bool any = false;
            for (int j = 0; j < n; j++)
                if (items[j].rect.w != items[i].rect.w && touching_or_overlapping(items[i], items[j])) any = true;
            ASSERT_EQ(hits[i] >= 0, any) << "round " << round << " item " << i;
            if (hits[i] >= 0) {
                EXPECT_TRUE(touching_or_overlapping(items[i], items[hits[i]]));
                EXPECT_NE(items[hits[i]].rect.w, items[i].rect.w);
            }
        }
    }
}

TEST(GeometryCollide, EachRectGetsThePartnerTheSearchOrderMeetsFirst)
{
    std::mt19937 rng(4321);
    for (int round = 0; round < 40; round++) {
        std::vector<geometry_rect_item> items = random_rect_set(rng, round % 2 == 0);
        // The reference tree is built from the same items, so its answer per item must match
        // geometry_collide exactly, search order included.
        reference_tree tree(items);
        std::vector<int32_t> want;
        for (size_t i = 0; i < items.size(); i++) want.push_back(tree.query(tree.root, i));
        EXPECT_EQ(collide(items), want) << "round " << round;
    }
}

TEST(MatrixNormalize, TinyAndHugeComponentsStillGiveUnitLength)
{
    struct normalize_case {
        float in[2];
        float want[2];
    } cases[] = {
        {{3, 4}, {0.6f, 0.8f}},
        {{1e-23f, 0}, {1, 0}},
        {{3e38f, 3e38f}, {(float)(1 / sqrt(2.0)), (float)(1 / sqrt(2.0))}},
        {{0, -0.0f}, {0, 0}},
    };
    // 1e-23 squared is below the smallest float subnormal and 3e38 squared overflows, yet both
    // cases expect unit length; the zero vector gives zero, and -0.0 compares equal to 0 here.
    for (const normalize_case &c : cases) {
        float out[2];
        matrix_normalize_values(c.in, 2, out);
        EXPECT_FLOAT_EQ(out[0], c.want[0]) << c.in[0] << ", " << c.in[1];
        EXPECT_FLOAT_EQ(out[1], c.want[1]) << c.in[0] << ", " << c.in[1];
    }
}

TEST(GeometryRegister, AFrameworkWithoutTheModulesFailsToRegister)
{
    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    engine_runtime_record rt{};
    rt.mrb = mrb;
    rt.hash_class = mrb->hash_class;
    // Only ZUB exists here, without ZUB::Geometry or MatrixFunctions, so both register calls below
    // must raise.
    rt.zub_module = mrb_define_module(mrb, "ZUB");
    // ruby_protect returns true when the callback raised; geometry_register raises NameError
    // rather than creating the missing module.
    EXPECT_TRUE(ruby_protect(mrb, [](mrb_state *, void *r) -> mrb_value {
        geometry_register((engine_runtime_record *)r);
        return mrb_nil_value();
    }, &rt, nullptr));
    ASSERT_NE(mrb->exc, nullptr);
    EXPECT_EQ(mrb_obj_class(mrb, mrb_obj_value(mrb->exc)), mrb_class_get(mrb, "NameError"));
    // The pending exception is cleared by hand so the next protected call starts clean.
    mrb->exc = nullptr;
    EXPECT_TRUE(ruby_protect(mrb, [](mrb_state *, void *r) -> mrb_value {
        matrix_register((engine_runtime_record *)r);
        return mrb_nil_value();
    }, &rt, nullptr));
    // For matrix_register only the raise is checked, not the exception class.
    mrb->exc = nullptr;

    // With both modules present, registration defines the functions.
    mrb_define_module_under(mrb, rt.zub_module, "Geometry");
    mrb_define_module(mrb, "MatrixFunctions");
    // False here means neither registration raised.
    EXPECT_FALSE(ruby_protect(mrb, [](mrb_state *, void *r) -> mrb_value {
        geometry_register((engine_runtime_record *)r);
        matrix_register((engine_runtime_record *)r);
        return mrb_nil_value();
    }, &rt, nullptr));
    // Registration stores the module it found in the runtime record.
    EXPECT_EQ(rt.geometry_module, mrb_module_get_under(mrb, rt.zub_module, "Geometry"));
    // Calls the registered intersect_rect? with two overlapping hashes and asks whether
    // MatrixFunctions responds to inverse; both elements must be truthy.
    mrb_value found = mrb_load_string(mrb, "[ZUB::Geometry.intersect_rect?({x: 0, y: 0, w: 10, h: 10}, "
                                           "{x: 5, y: 5, w: 10, h: 10}), MatrixFunctions.respond_to?(:inverse)]");
    ASSERT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(mrb_test(mrb_ary_ref(mrb, found, 0)));
    EXPECT_TRUE(mrb_test(mrb_ary_ref(mrb, found, 1)));
    mrb_close(mrb);
}

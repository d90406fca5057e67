// Rounding to multiples of powers of ten in 128-bit integers, at the edges
// of 64 bits and of the unit sizes; and the native Integer methods on a
// bare interpreter, installed twice.
#include "ruby/integer_rounding.h"

#include <gtest/gtest.h>
#include <mruby.h>

#include <stdint.h>

#include "ruby/integer_compare.h"
#include "ruby_eval.h"

namespace {

struct places_case {
    __int128 value;
    int64_t places;
    integer_rounding_mode mode;
    bool fits;
    int64_t expected;
};

__int128 power_of_ten(int n)
{
    __int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

} // namespace

TEST(IntegerRoundPlaces, EdgesOfUnitsAndOf64Bits)
{
    const __int128 below_2_126 = ((__int128)1 << 126) - 1;
    const places_case cases[] = {
        {12345, 2, INTEGER_ROUND_HALF_UP, true, 12300},
        {12350, 2, INTEGER_ROUND_HALF_UP, true, 12400},
        {-12350, 2, INTEGER_ROUND_HALF_UP, true, -12400},
        {-12349, 2, INTEGER_ROUND_HALF_UP, true, -12300},
        {-12345, 2, INTEGER_ROUND_FLOOR, true, -12400},
        {-12345, 2, INTEGER_ROUND_CEIL, true, -12300},
        {-12345, 2, INTEGER_ROUND_TRUNCATE, true, -12300},
        {12300, 2, INTEGER_ROUND_CEIL, true, 12300},
        {INT64_MAX, 1, INTEGER_ROUND_FLOOR, true, 9223372036854775800},
        {INT64_MAX, 1, INTEGER_ROUND_HALF_UP, false, 0},
        {INT64_MIN, 1, INTEGER_ROUND_CEIL, true, -9223372036854775800},
        {INT64_MIN, 1, INTEGER_ROUND_FLOOR, false, 0},
        {INT64_MAX, 18, INTEGER_ROUND_HALF_UP, true, 9000000000000000000},
        {INT64_MAX, 19, INTEGER_ROUND_HALF_UP, false, 0},
        {4999999999999999999, 19, INTEGER_ROUND_HALF_UP, true, 0},
        {INT64_MAX, 19, INTEGER_ROUND_TRUNCATE, true, 0},
        {INT64_MAX, 19, INTEGER_ROUND_CEIL, false, 0},
        // 10**38, the largest unit 128 bits hold, and past it.
        {power_of_ten(37) * 5, 38, INTEGER_ROUND_HALF_UP, false, 0},
        {power_of_ten(37) * 5 - 1, 38, INTEGER_ROUND_HALF_UP, true, 0},
        {below_2_126, 38, INTEGER_ROUND_TRUNCATE, true, 0},
        {below_2_126, 37, INTEGER_ROUND_CEIL, false, 0},
        {-below_2_126, 38, INTEGER_ROUND_CEIL, true, 0},
        {below_2_126, 39, INTEGER_ROUND_HALF_UP, true, 0},
        {-1, 39, INTEGER_ROUND_FLOOR, false, 0},
        {-1, 39, INTEGER_ROUND_CEIL, true, 0},
        {1, 39, INTEGER_ROUND_CEIL, false, 0},
        {1, INT64_MAX, INTEGER_ROUND_FLOOR, true, 0},
        {0, INT64_MAX, INTEGER_ROUND_CEIL, true, 0},
        // Halves by mode: away from zero, to the even multiple, towards zero.
        {25, 1, INTEGER_ROUND_HALF_EVEN, true, 20},
        {35, 1, INTEGER_ROUND_HALF_EVEN, true, 40},
        {-35, 1, INTEGER_ROUND_HALF_EVEN, true, -40},
        {-25, 1, INTEGER_ROUND_HALF_EVEN, true, -20},
        {26, 1, INTEGER_ROUND_HALF_EVEN, true, 30},
        {25, 1, INTEGER_ROUND_HALF_DOWN, true, 20},
        {-25, 1, INTEGER_ROUND_HALF_DOWN, true, -20},
        {26, 1, INTEGER_ROUND_HALF_DOWN, true, 30},
        {-26, 1, INTEGER_ROUND_HALF_DOWN, true, -30},
        // A half of the largest unit: away from zero it is 10**38, which no
        // Integer holds; the other two keep 0.
        {power_of_ten(37) * 5, 38, INTEGER_ROUND_HALF_EVEN, true, 0},
        {power_of_ten(37) * 5, 38, INTEGER_ROUND_HALF_DOWN, true, 0},
        {-power_of_ten(37) * 5, 38, INTEGER_ROUND_HALF_DOWN, true, 0},
        {-power_of_ten(37) * 5, 38, INTEGER_ROUND_HALF_EVEN, true, 0},
        // 9223372036854775807 is 922337203685477580 tens and 7: halves of
        // 64 bits' end.
        {9223372036854775805, 1, INTEGER_ROUND_HALF_DOWN, true, 9223372036854775800},
        {9223372036854775805, 1, INTEGER_ROUND_HALF_EVEN, true, 9223372036854775800},
        {9223372036854775795, 1, INTEGER_ROUND_HALF_EVEN, true, 9223372036854775800},
        {9223372036854775805, 1, INTEGER_ROUND_HALF_UP, false, 0},
        {1, INT64_MAX, INTEGER_ROUND_HALF_EVEN, true, 0},
    };
    for (const places_case &c : cases) {
        int64_t out = -1;
        bool fits = integer_round_places(c.value, c.places, c.mode, &out);
        EXPECT_EQ(fits, c.fits) << (long long)c.value << " places " << c.places << " mode " << c.mode;
        if (fits && c.fits) {
            EXPECT_EQ(out, c.expected) << (long long)c.value << " places " << c.places;
        }
    }
}

// A second installation must keep the interpreter's own methods for the
// arguments it hands on (a Float, a String), not hand them to itself.
TEST(IntegerNative, ASecondInitKeepsTheInterpretersMethods)
{
    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    for (int i = 0; i < 2; i++) {
        integer_rounding_init(mrb);
        integer_compare_init(mrb);
        ASSERT_EQ(mrb->exc, nullptr);
    }
    EXPECT_EQ(ruby_eval_text(mrb, "[(2**53 + 1) <=> 2**53, 3 <=> 2.5, 3 <=> 'a', 3.send(:<, 3.5), 12345.round(-2)]"),
              "[1, 1, nil, true, 12300]");
    EXPECT_EQ(ruby_eval_text(mrb, "3.send(:>=, 'a')"), "raised ArgumentError: comparison of Integer with String failed");
    EXPECT_EQ(ruby_eval_text(mrb, "[[2**62].include?(2**61 * 2), 2**62 != 2**61 * 2, {a: 2**62} == {a: 2**61 * 2}]"),
              "[true, false, true]");
    EXPECT_EQ(ruby_eval_text(mrb, "n = 0.0 / 0; [1 <=> n, n <=> 1.5, 2.5 <=> 2, 2.5 <=> 'a', 25.round(-1, half: :even)]"),
              "[nil, nil, 1, nil, 20]");
    mrb_close(mrb);
}

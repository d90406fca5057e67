#pragma once
// The engine's random numbers for Ruby: Random, Kernel#rand and #srand,
// Array#shuffle, #shuffle! and #sample over MT19937. The interpreter's own
// random gem is replaced wholesale so that a seed gives the same numbers on
// every platform the engine runs on.

#include <mruby.h>
#include <stdint.h>

constexpr int MT_WORDS = 624;

struct mt_state {
    uint32_t mt[MT_WORDS];
    int32_t mti;  // next word; MT_WORDS: block used up; MT_WORDS + 1: never initialised
    union {
        uint32_t u32;  // the last 32-bit draw
        double real;   // or the last real draw
    } gen;
    int64_t seed;
    unsigned seeded : 1;
};

// A state that was never initialised: its first draw seeds it with 5489.
void mt_state_reset(mt_state *s);
void mt_init_genrand(mt_state *s, uint32_t seed);
uint32_t mt_genrand_int32(mt_state *s);

// Defines Kernel#rand and #srand, Random and its methods, Array#shuffle,
// #shuffle! and #sample and Random::DEFAULT, replacing what the interpreter's
// own gem defined, and removes the gem's Random#bytes and Random.bytes. May
// raise: run it protected.
void random_gem_init(mrb_state *mrb);

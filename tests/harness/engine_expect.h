#pragma once
// GoogleTest checks on what harness_run hands back.

#include <gtest/gtest.h>

#include "engine_harness.h"

// Passes when the run ended by itself with exit code 0; otherwise says how it
// ended and shows what it printed.
inline ::testing::AssertionResult harness_exited_cleanly(const harness_result &r)
{
    if (r.timed_out)
        return ::testing::AssertionFailure() << "timed out\n" << r.out << r.err;
    if (r.signal != 0)
        return ::testing::AssertionFailure() << "ended by signal " << r.signal << "\n" << r.out << r.err;
    if (r.exit_code != 0)
        return ::testing::AssertionFailure() << "exit code " << r.exit_code << "\n" << r.out << r.err;
    return ::testing::AssertionSuccess();
}

// Passes when the run's quit took less than most_seconds, from its start
// (SIGTERM, else the moment the run first showed the options' mark_when_text,
// which the game leaves as it asks to quit) to the run's end.
inline ::testing::AssertionResult harness_quit_within(const harness_result &r, double most_seconds)
{
    const double start = r.sigterm_at >= 0 ? r.sigterm_at : r.marked_at;
    if (start < 0)
        return ::testing::AssertionFailure() << "the quit's start was never seen\n" << r.out << r.err;
    const double took = r.seconds - start;
    if (took >= most_seconds)
        return ::testing::AssertionFailure() << "the quit took " << took << " s, not less than " << most_seconds << " s";
    return ::testing::AssertionSuccess() << "the quit took " << took << " s";
}

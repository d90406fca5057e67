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

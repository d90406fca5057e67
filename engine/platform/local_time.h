// Local wall-clock time (for the log banner).
#pragma once

#include <cstdint>

// Fills each non-null out parameter from the local time; month is 1-12.
void local_time_fields(int32_t *year, int32_t *month, int32_t *day, int32_t *hour, int32_t *minute,
                       int32_t *second);

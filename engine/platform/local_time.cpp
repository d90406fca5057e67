#include "platform/local_time.h"

#include <ctime>

void local_time_fields(int32_t *year, int32_t *month, int32_t *day, int32_t *hour, int32_t *minute,
                       int32_t *second) {
    const time_t now = time(nullptr);
    struct tm fields {};
    const bool known = localtime_r(&now, &fields) != nullptr;
    // When the clock cannot be read every field is 0 rather than a made-up date.
    if (year) *year = known ? fields.tm_year + 1900 : 0;
    if (month) *month = known ? fields.tm_mon + 1 : 0;
    if (day) *day = known ? fields.tm_mday : 0;
    if (hour) *hour = known ? fields.tm_hour : 0;
    if (minute) *minute = known ? fields.tm_min : 0;
    if (second) *second = known ? fields.tm_sec : 0;
}

/*
 * Computes the hash that name-keyed tables take modulo their bucket count.
 */
#include "render/name_table.h"

uint32_t cache_name_hash(const char *name) {
    uint32_t h = 5381;
    for (const char *p = name; *p; ++p) h = (h * 33) ^ (uint32_t)(int32_t)(signed char)*p;
    return h;
}

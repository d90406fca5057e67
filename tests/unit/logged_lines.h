#pragma once
// The log's queued lines as plain values, for checking what a call logged.

#include <cstdint>
#include <string>
#include <vector>

#include "core/log.h"

struct logged_line {
    uint32_t level;
    std::string message;
};

// Takes every queued line off the log's queue.
inline std::vector<logged_line> take_log()
{
    std::vector<logged_line> lines;
    log_entry *list = log_take_entries();
    for (log_entry *entry = list; entry; entry = entry->next)
        lines.push_back({entry->level, entry->message});
    log_free_entries(list);
    return lines;
}

// How many of lines have exactly this level and message.
inline int count_logged(const std::vector<logged_line> &lines, uint32_t level, const std::string &message)
{
    int count = 0;
    for (const logged_line &line : lines)
        if (line.level == level && line.message == message) ++count;
    return count;
}

inline bool logged(const std::vector<logged_line> &lines, uint32_t level, const std::string &message)
{
    return count_logged(lines, level, message) > 0;
}

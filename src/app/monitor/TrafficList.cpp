/*
 * Builds the list's time-stamped lines and bounds the list: each new line goes in front, and the
 * 51st line cuts the list to its 25 newest.
 */
#include "app/monitor/TrafficList.h"

#include <cstdio>

namespace halvex {

std::string TrafficLine(const std::string& text, std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    // A two-digit year is what the operators read in this list.
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%02d %02d:%02d:%02d] ", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp + text;
}

std::string CTrafficList::AddTrafficLine(const std::string& text, std::time_t now) {
    lines_.push_front(TrafficLine(text, now));
    std::string added = lines_.front();
    // With 51 lines, 51 > 50, so the 26 oldest are dropped; the added line is copied first.
    if (lines_.size() > kMostLines) lines_.resize(kKeptLines);
    return added;
}

}  // namespace halvex

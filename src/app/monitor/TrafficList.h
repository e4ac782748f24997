#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <string>

namespace halvex {

// The "Network Traffic" list: time-stamped lines, newest first. It grows to 50 lines;
// the 51st trims it back to the 25 newest. Not thread-safe: the monitor model guards it.
class CTrafficList {
public:
    static constexpr size_t kMostLines = 50;
    static constexpr size_t kKeptLines = 25;

    // Adds "[mm/dd/yy HH:MM:SS] " (local time of `now`) + text as the first line;
    // returns that line.
    std::string AddTrafficLine(const std::string& text, std::time_t now);

    const std::deque<std::string>& Lines() const { return lines_; }

private:
    std::deque<std::string> lines_;
};

// "[mm/dd/yy HH:MM:SS] " + text, in local time.
std::string TrafficLine(const std::string& text, std::time_t now);

}  // namespace halvex

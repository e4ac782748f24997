#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace halvex {

// Keeps lines that anyone can make the server repeat at will (a connection's greeting,
// login and end) from filling the disk. Per cause (the calling code's format) and client
// address, the first kLinesPerAddress lines of a minute are written and the rest counted
// into one summary line when the minute is over; per cause, beyond a ceiling of bytes a
// minute over all addresses, lines are counted into a summary of the cause alone. Owned by
// the log writer; callers of its Log and its writer thread share it. Thread-safe.
class CLogSummariser {
public:
    static constexpr uint32_t kWindowMs = 60 * 1000;
    static constexpr int kLinesPerAddress = 5;

    CLogSummariser(const IClock& clock, size_t causeBytesPerMinute);

    // Whether the line (without its time stamp) is to be written; if not, it is counted.
    bool Admit(const char* cause, const std::string& address, const std::string& text);
    // The summary lines of the minutes that are over (of every minute, when `all`).
    std::vector<std::string> TakeSummaries(bool all = false);
    // Whether a minute is open whose summary may still be due.
    bool HasOpenWindows();

private:
    struct Window {
        uint32_t start = 0;
        size_t bytes = 0;  // written in this minute (causes only)
        int written = 0;  // lines written in this minute (addresses only)
        uint64_t more = 0;  // lines counted instead of written
        std::string sample;  // the first line of the minute
    };
    using AddressKey = std::pair<const char*, std::string>;

    bool IsOver(const Window& window, uint32_t now) const;
    // Queues the window's summary, if it counted any line.
    void Close(const Window& window, const std::string& address) REQUIRES(lock_);

    const IClock& clock_;
    const size_t causeBytesPerMinute_;
    CMutex lock_;  // guards everything below
    std::map<const char*, Window> causes_ GUARDED_BY(lock_);
    std::map<AddressKey, Window> addresses_ GUARDED_BY(lock_);
    std::vector<std::string> due_ GUARDED_BY(lock_);  // summaries of minutes that are over
};

}  // namespace halvex

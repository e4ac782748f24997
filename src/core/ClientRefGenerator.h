#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace halvex {

// Gives out Datawire client references, "%07dV000500" over a counter of 1..999999. The
// first call of each local calendar day restarts the counter from the day and the time of
// day, so references stay distinct across restarts. Thread-safe; one per server process,
// built by main and reached through the server context (tests make their own over a
// manual clock).
class CClientRefGenerator {
public:
    explicit CClientRefGenerator(const IClock& clock = SystemClock()) : clock_(clock) {}
    CClientRefGenerator(const CClientRefGenerator&) = delete;
    CClientRefGenerator& operator=(const CClientRefGenerator&) = delete;

    std::string Next();

private:
    const IClock& clock_;
    CMutex lock_;
    int64_t day_ GUARDED_BY(lock_) = -1;  // local days since 1 January 2000 of the last call
    int32_t counter_ GUARDED_BY(lock_) = 0;
};

}  // namespace halvex

/*
 * Supplies the process clock as one function-local static that takes its tick from TickCountNow
 * and its wall time from the C and chrono system clocks.
 */
#include "platform/Clock.h"

#include <chrono>

#include "platform/Tick.h"

namespace halvex {

namespace {

class CSystemClock final : public IClock {
public:
    uint32_t TickCount() const override { return TickCountNow(); }
    std::time_t WallTime() const override { return std::time(nullptr); }
    int64_t WallTimeMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

IClock& SystemClock() {
    // Built on the first call; the language makes that first construction thread-safe.
    static CSystemClock clock;
    return clock;
}

}  // namespace halvex

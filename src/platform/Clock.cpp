#include "platform/Clock.h"

#include "platform/Tick.h"

namespace halvex {

namespace {

class CSystemClock final : public IClock {
public:
    uint32_t TickCount() const override { return TickCountNow(); }
    std::time_t WallTime() const override { return std::time(nullptr); }
};

}  // namespace

IClock& SystemClock() {
    static CSystemClock clock;
    return clock;
}

}  // namespace halvex

#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace halvex {

// The one source of time for timing rules (pacing, drains, the critical-stop window):
// the real clock in the server, a hand-driven one in tests. Implementations are thread-safe.
class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t TickCount() const = 0;  // 32-bit millisecond tick, wraps
    virtual std::time_t WallTime() const = 0;  // seconds since the epoch, for local dates
    // Milliseconds since the epoch, for references finer than a second; a clock without a
    // finer source answers whole seconds.
    virtual int64_t WallTimeMs() const { return static_cast<int64_t>(WallTime()) * 1000; }
};

// The process clock: the monotonic tick and the system wall time.
IClock& SystemClock();

// A clock that moves only when a test moves it. Starts wherever the test puts it, so
// wrap-around can be tested directly.
class CManualClock final : public IClock {
public:
    explicit CManualClock(uint32_t tick = 0, std::time_t wall = 1700000000) : tick_(tick), wall_(wall) {}
    uint32_t TickCount() const override { return tick_.load(); }
    std::time_t WallTime() const override { return wall_.load(); }
    void Advance(uint32_t ms) {
        tick_ += ms;
        wall_ += ms / 1000;
    }

private:
    std::atomic<uint32_t> tick_;
    std::atomic<std::time_t> wall_;
};

}  // namespace halvex

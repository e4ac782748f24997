#pragma once

#include <cstdint>

namespace halvex {

// The 32-bit millisecond tick: monotonic, wraps about every 49.7 days. Every elapsed-time
// test in the server goes through TickElapsed so that the wrap never matters.
uint32_t TickCountNow();

// Milliseconds from `earlier` to `later`, correct across one wrap of the counter.
constexpr uint32_t TickElapsed(uint32_t earlier, uint32_t later) { return static_cast<uint32_t>(later - earlier); }

// Milliseconds left of a time-out of timeoutMs that began at `start` (0 once it has passed).
inline uint32_t TickRemaining(uint32_t start, uint32_t timeoutMs) {
    const uint32_t waited = TickElapsed(start, TickCountNow());
    return waited >= timeoutMs ? 0 : timeoutMs - waited;
}

}  // namespace halvex

#pragma once

#include <cstdint>

namespace halvex {

// The 32-bit millisecond tick: monotonic, wraps about every 49.7 days. Every elapsed-time
// test in the server goes through TickElapsed so that the wrap never matters.
uint32_t TickCountNow();

// Milliseconds from `earlier` to `later`, correct across one wrap of the counter.
constexpr uint32_t TickElapsed(uint32_t earlier, uint32_t later) {
    return static_cast<uint32_t>(later - earlier);
}

}  // namespace halvex

/*
 * Reads steady_clock in milliseconds, keeping only 32 bits.
 */
#include "platform/Tick.h"

#include <chrono>

namespace halvex {

uint32_t TickCountNow() {
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count();
    // Truncation to the low 32 bits causes the wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

}  // namespace halvex

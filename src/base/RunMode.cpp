/*
 * Keeps the service-mode flag in one relaxed atomic. It is set before any worker starts, so no
 * stronger ordering is relied on.
 */
#include "base/RunMode.h"

#include <atomic>

namespace halvex {

namespace {
std::atomic<bool> serviceMode{false};
}

bool IsServiceMode() { return serviceMode.load(std::memory_order_relaxed); }

void SetServiceMode(bool value) { serviceMode.store(value, std::memory_order_relaxed); }

}  // namespace halvex

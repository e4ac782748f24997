#pragma once

#include <atomic>

namespace halvex {

// The number of the open batch, 1 to 999. Only the database thread changes it; request
// intake and the host records read it without a lock.
class CBatchNumber {
public:
    static int Current() { return value_.load(std::memory_order_relaxed); }
    static void Set(int number) { value_.store(number, std::memory_order_relaxed); }

private:
    static inline std::atomic<int> value_{1};
};

}  // namespace halvex

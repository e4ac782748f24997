#pragma once

#include <atomic>
#include <string>

namespace halvex {

// The number of the open batch, 1 to 999. Only the database thread changes it (at its
// start and when a batch closes); request intake, the host records and the batch
// operations read it without a lock.
class CBatchNumber {
public:
    static constexpr int kLast = 999;

    static int Current() { return value_.load(std::memory_order_relaxed); }
    static void Set(int number) { value_.store(number, std::memory_order_relaxed); }
    // The number as written into rows and answers ("%03d").
    static std::string Text();

private:
    static inline std::atomic<int> value_{1};
};

}  // namespace halvex

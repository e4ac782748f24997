#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace halvex {

// A latency histogram in whole milliseconds for the metrics page: one relaxed atomic
// increment per bucket and one for the sum, so observing costs the observer no lock.
// Thread-safe; members of CServerMetrics.
class CLatencyHistogram {
public:
    // Upper bounds (milliseconds) of the buckets; one more bucket holds everything slower.
    static constexpr std::array<uint32_t, 14> kBoundsMs = {1,   2,   5,    10,   25,   50,    100,
                                                           250, 500, 1000, 2500, 5000, 10000, 35000};

    void Observe(uint32_t ms);
    // Cumulative: observations within bucket i (i == kBoundsMs.size(): all of them).
    uint64_t CountWithin(size_t bucket) const;
    uint64_t Count() const { return CountWithin(kBoundsMs.size()); }
    uint64_t SumMs() const { return sumMs_.load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<uint64_t>, kBoundsMs.size() + 1> buckets_{};
    std::atomic<uint64_t> sumMs_{0};
};

}  // namespace halvex

/*
 * Each observation adds one to a single bucket and its milliseconds to a running sum. CountWithin
 * adds the buckets up to the one asked for, so the metrics page reads cumulative counts.
 */
#include "base/LatencyHistogram.h"

#include <algorithm>

namespace halvex {

void CLatencyHistogram::Observe(uint32_t ms) {
    // lower_bound finds the first bound not below ms, so 5 ms lands in the 5 bucket, and 40000 ms,
    // past every bound, lands in the extra slower bucket at index 14.
    const auto it = std::lower_bound(kBoundsMs.begin(), kBoundsMs.end(), ms);
    buckets_[static_cast<size_t>(it - kBoundsMs.begin())].fetch_add(1, std::memory_order_relaxed);
    sumMs_.fetch_add(ms, std::memory_order_relaxed);
}

uint64_t CLatencyHistogram::CountWithin(size_t bucket) const {
    uint64_t total = 0;
    for (size_t i = 0; i <= bucket && i < buckets_.size(); ++i) total += buckets_[i].load(std::memory_order_relaxed);
    return total;
}

}  // namespace halvex

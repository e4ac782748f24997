#include "base/ServerMetrics.h"

#include <algorithm>

namespace halvex {

const char* RequestOutcomeName(int outcome) {
    switch (outcome) {
        case kOutcomeApproved: return "approved";
        case kOutcomeDeclined: return "declined";
        case kOutcomeFailed: return "failed";
        case kOutcomeHostError: return "host_error";
        case kOutcomeCancelled: return "cancelled";
        case kOutcomeRejected: return "rejected";
        default: return "answered_locally";
    }
}

size_t CServerMetrics::TranSlot(int tranCodeId) {
    return tranCodeId > 0 && tranCodeId < kTranCodeSlots ? static_cast<size_t>(tranCodeId) : 0;
}

size_t CServerMetrics::ActivitySlot(int kind) {
    const auto it = std::find(kActivityKinds.begin(), kActivityKinds.end(), kind);
    return it == kActivityKinds.end() ? 0 : static_cast<size_t>(it - kActivityKinds.begin());
}

void CServerMetrics::CountRequest(int tranCodeId, int outcome) {
    if (outcome < 0 || outcome >= kOutcomeCount) outcome = kOutcomeAnsweredLocally;
    requests_[TranSlot(tranCodeId)][static_cast<size_t>(outcome)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t CServerMetrics::Requests(int tranCodeId, int outcome) const {
    if (outcome < 0 || outcome >= kOutcomeCount) return 0;
    return requests_[TranSlot(tranCodeId)][static_cast<size_t>(outcome)].load(std::memory_order_relaxed);
}

void CServerMetrics::ObserveAnswerLatency(uint32_t ms) {
    const auto it = std::lower_bound(kLatencyBoundsMs.begin(), kLatencyBoundsMs.end(), ms);
    latencyBuckets_[static_cast<size_t>(it - kLatencyBoundsMs.begin())].fetch_add(1, std::memory_order_relaxed);
    latencySumMs_.fetch_add(ms, std::memory_order_relaxed);
}

uint64_t CServerMetrics::AnswersWithin(size_t bucket) const {
    uint64_t total = 0;
    for (size_t i = 0; i <= bucket && i < latencyBuckets_.size(); ++i)
        total += latencyBuckets_[i].load(std::memory_order_relaxed);
    return total;
}

void CServerMetrics::CountActivity(bool isEnd, int kind) {
    activities_[isEnd ? 1 : 0][ActivitySlot(kind)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t CServerMetrics::Activities(bool isEnd, int kind) const {
    return activities_[isEnd ? 1 : 0][ActivitySlot(kind)].load(std::memory_order_relaxed);
}

}  // namespace halvex

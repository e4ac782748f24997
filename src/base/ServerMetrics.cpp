/*
 * Maps each counted cause, transaction code, route and activity kind to a slot in fixed arrays of
 * relaxed atomics, and names the causes for the metrics page. When counting, out-of-range input
 * folds into a fallback slot. When reading, CountOf returns 0 for an out-of-range cause, so no
 * index leaves an array. Latencies go to CLatencyHistogram members: one for answers and one per
 * route.
 */
#include "base/ServerMetrics.h"

#include <algorithm>

namespace halvex {

namespace {

// Counts kept by cause: a cause out of range is counted as `fallback` and reads as 0, so a
// bad caller never touches memory outside the array.
template <size_t N>
void CountCause(std::array<std::atomic<uint64_t>, N>& counts, int cause, int fallback) {
    // For example, CountCause(handshakes_, 5, kHandshakeFailed) increments the failed count.
    if (cause < 0 || cause >= static_cast<int>(N)) cause = fallback;
    counts[static_cast<size_t>(cause)].fetch_add(1, std::memory_order_relaxed);
}

template <size_t N>
uint64_t CountOf(const std::array<std::atomic<uint64_t>, N>& counts, int cause) {
    if (cause < 0 || cause >= static_cast<int>(N)) return 0;
    return counts[static_cast<size_t>(cause)].load(std::memory_order_relaxed);
}

}  // namespace

const char* RequestOutcomeName(int outcome) {
    switch (outcome) {
        case kOutcomeApproved: return "approved";
        case kOutcomeDeclined: return "declined";
        case kOutcomeFailed: return "failed";
        case kOutcomeHostError: return "host_error";
        case kOutcomeCancelled: return "cancelled";
        case kOutcomeRejected: return "rejected";
        // kOutcomeAnsweredLocally and every unknown value share this name, the same fallback that
        // CountRequest counts them under.
        default: return "answered_locally";
    }
}

// Any value other than kRouteDial names "ip", as RouteSlot counts it.
const char* HostRouteName(int route) { return route == kRouteDial ? "dial" : "ip"; }

const char* DialFailureName(int failure) {
    switch (failure) {
        case kDialCallFailed: return "call_failed";
        case kDialHangUpFailed: return "hang_up_failed";
        case kDialCarrierLost: return "carrier_lost";
        case kDialNotSent: return "not_sent";
        // kDialUnanswered and unknown values, the fallback of CountDialFailure.
        default: return "unanswered";
    }
}

const char* HandshakeResultName(int result) {
    switch (result) {
        case kHandshakeFull: return "full";
        case kHandshakeResumed: return "resumed";
        // kHandshakeFailed and unknown values, the fallback of CountHandshake.
        default: return "failed";
    }
}

size_t CServerMetrics::TranSlot(int tranCodeId) {
    // Ids 1 to 23 have their own row; 0, negatives and 24 or more share row 0, so TranSlot(30) is
    // 0.
    return tranCodeId > 0 && tranCodeId < kTranCodeSlots ? static_cast<size_t>(tranCodeId) : 0;
}

size_t CServerMetrics::ActivitySlot(int kind) {
    // A linear search over seven kinds: kind 21 sits at index 5, and an unknown kind such as 4
    // falls to slot 0, together with authorisations over IP.
    const auto it = std::find(kActivityKinds.begin(), kActivityKinds.end(), kind);
    return it == kActivityKinds.end() ? 0 : static_cast<size_t>(it - kActivityKinds.begin());
}

void CServerMetrics::CountRequest(int tranCodeId, int outcome) {
    // An out-of-range outcome is counted as answered locally.
    CountCause(requests_[TranSlot(tranCodeId)], outcome, kOutcomeAnsweredLocally);
}

uint64_t CServerMetrics::Requests(int tranCodeId, int outcome) const {
    // A bad outcome reads 0, but a bad tranCodeId reads row 0.
    return CountOf(requests_[TranSlot(tranCodeId)], outcome);
}

// Anything out of range is counted with the first value, so a bad caller never writes
// outside the arrays.
size_t CServerMetrics::RouteSlot(int route) { return route == kRouteDial ? kRouteDial : kRouteIp; }

void CServerMetrics::ObserveRoundTrip(int route, uint32_t ms) { roundTrips_[RouteSlot(route)].Observe(ms); }

// Returns a reference into this object's member array, valid as long as the object lives.
const CLatencyHistogram& CServerMetrics::RoundTrip(int route) const { return roundTrips_[RouteSlot(route)]; }

void CServerMetrics::CountHandshake(int result) { CountCause(handshakes_, result, kHandshakeFailed); }

uint64_t CServerMetrics::Handshakes(int result) const { return CountOf(handshakes_, result); }

void CServerMetrics::CountActivity(bool isEnd, int kind) {
    // Row 0 counts activities going out, and row 1 counts their answers.
    activities_[isEnd ? 1 : 0][ActivitySlot(kind)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t CServerMetrics::Activities(bool isEnd, int kind) const {
    return activities_[isEnd ? 1 : 0][ActivitySlot(kind)].load(std::memory_order_relaxed);
}

void CServerMetrics::CountDialFailure(int failure) { CountCause(dialFailures_, failure, kDialUnanswered); }

uint64_t CServerMetrics::DialFailures(int failure) const { return CountOf(dialFailures_, failure); }

}  // namespace halvex

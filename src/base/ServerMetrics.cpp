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

const char* HostRouteName(int route) { return route == kRouteDial ? "dial" : "ip"; }

const char* DialFailureName(int failure) {
    switch (failure) {
        case kDialCallFailed: return "call_failed";
        case kDialHangUpFailed: return "hang_up_failed";
        case kDialCarrierLost: return "carrier_lost";
        case kDialNotSent: return "not_sent";
        default: return "unanswered";
    }
}

const char* HandshakeResultName(int result) {
    switch (result) {
        case kHandshakeFull: return "full";
        case kHandshakeResumed: return "resumed";
        default: return "failed";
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

// Anything out of range is counted with the first value, so a bad caller never writes
// outside the arrays.
size_t CServerMetrics::RouteSlot(int route) { return route == kRouteDial ? kRouteDial : kRouteIp; }

void CServerMetrics::ObserveRoundTrip(int route, uint32_t ms) { roundTrips_[RouteSlot(route)].Observe(ms); }

const CLatencyHistogram& CServerMetrics::RoundTrip(int route) const { return roundTrips_[RouteSlot(route)]; }

void CServerMetrics::CountHandshake(int result) {
    if (result < 0 || result >= kHandshakeResultCount) result = kHandshakeFailed;
    handshakes_[static_cast<size_t>(result)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t CServerMetrics::Handshakes(int result) const {
    if (result < 0 || result >= kHandshakeResultCount) return 0;
    return handshakes_[static_cast<size_t>(result)].load(std::memory_order_relaxed);
}

void CServerMetrics::CountActivity(bool isEnd, int kind) {
    activities_[isEnd ? 1 : 0][ActivitySlot(kind)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t CServerMetrics::Activities(bool isEnd, int kind) const {
    return activities_[isEnd ? 1 : 0][ActivitySlot(kind)].load(std::memory_order_relaxed);
}

void CServerMetrics::CountDialFailure(int failure) {
    if (failure < 0 || failure >= kDialFailureCount) failure = kDialUnanswered;
    dialFailures_[static_cast<size_t>(failure)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t CServerMetrics::DialFailures(int failure) const {
    if (failure < 0 || failure >= kDialFailureCount) return 0;
    return dialFailures_[static_cast<size_t>(failure)].load(std::memory_order_relaxed);
}

}  // namespace halvex

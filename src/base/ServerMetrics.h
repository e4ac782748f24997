#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/LatencyHistogram.h"

namespace halvex {

// How a client request ended, as counted for the metrics page.
enum RequestOutcome : int {
    kOutcomeApproved = 0,  // recorded in the batch
    kOutcomeDeclined,
    kOutcomeFailed,  // refused by the batch store or by a batch administration step
    kOutcomeHostError,
    kOutcomeCancelled,
    kOutcomeRejected,  // refused at intake (format, decryption, validation, lanes, busy batch)
    kOutcomeAnsweredLocally,  // batch summary, server version
    kOutcomeCount
};

const char* RequestOutcomeName(int outcome);

// The two ways to the card processor's host.
enum HostRoute : int { kRouteIp = 0, kRouteDial, kRouteCount };

const char* HostRouteName(int route);

// Why the dial link failed an entry: no call could be set up (the modem's initialisation or
// dial, BUSY included), the call could not be hung up, the carrier was gone during a
// settlement, the record never went out, or it went out and no answer came back.
enum DialFailure : int {
    kDialCallFailed = 0,
    kDialHangUpFailed,
    kDialCarrierLost,
    kDialNotSent,
    kDialUnanswered,
    kDialFailureCount
};

const char* DialFailureName(int failure);

// How a TLS handshake with a Datawire host ended.
enum HandshakeResult : int { kHandshakeFull = 0, kHandshakeResumed, kHandshakeFailed, kHandshakeResultCount };

const char* HandshakeResultName(int result);

// The server's counters for the metrics page: plain relaxed atomics, so that counting
// costs a request one uncontended increment and no lock. Counts only grow. Thread-safe;
// one instance in the server context (tests make their own).
class CServerMetrics {
public:
    static constexpr int kTranCodeSlots = 24;  // TranCode ids 1 to 23; 0 for anything else
    // Host activity kinds that have a slot (see MonitorActivity); others count as kind 0.
    static constexpr std::array<int, 7> kActivityKinds = {0, 1, 2, 3, 20, 21, 22};

    void CountRequest(int tranCodeId, int outcome);
    uint64_t Requests(int tranCodeId, int outcome) const;

    // Time from a queued request's arrival to its final answer.
    void ObserveAnswerLatency(uint32_t ms) { answerLatency_.Observe(ms); }
    const CLatencyHistogram& AnswerLatency() const { return answerLatency_; }

    // Time of one authorisation exchange with the host that brought its answer back
    // (request out to reply in; the connection and handshake before it not included).
    void ObserveRoundTrip(int route, uint32_t ms);
    const CLatencyHistogram& RoundTrip(int route) const;

    void CountHandshake(int result);
    uint64_t Handshakes(int result) const;

    // A host activity going out (isEnd false) or its answer coming back.
    void CountActivity(bool isEnd, int kind);
    uint64_t Activities(bool isEnd, int kind) const;

    void CountDialFailure(int failure);
    uint64_t DialFailures(int failure) const;

private:
    static size_t TranSlot(int tranCodeId);
    static size_t ActivitySlot(int kind);
    static size_t RouteSlot(int route);

    std::array<std::array<std::atomic<uint64_t>, kOutcomeCount>, kTranCodeSlots> requests_{};
    CLatencyHistogram answerLatency_;
    std::array<CLatencyHistogram, kRouteCount> roundTrips_;
    std::array<std::atomic<uint64_t>, kHandshakeResultCount> handshakes_{};
    std::array<std::array<std::atomic<uint64_t>, kActivityKinds.size()>, 2> activities_{};
    std::array<std::atomic<uint64_t>, kDialFailureCount> dialFailures_{};
};

}  // namespace halvex

#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace halvex {

// How a client request ended, as counted for the metrics page.
enum RequestOutcome : int {
    kOutcomeApproved = 0,   // recorded in the batch
    kOutcomeDeclined,
    kOutcomeFailed,         // refused by the batch store or by a batch administration step
    kOutcomeHostError,
    kOutcomeCancelled,
    kOutcomeRejected,       // refused at intake (format, decryption, validation, lanes, busy batch)
    kOutcomeAnsweredLocally,  // batch summary, server version
    kOutcomeCount
};

const char* RequestOutcomeName(int outcome);

// The server's counters for the metrics page: plain relaxed atomics, so that counting
// costs a request one uncontended increment and no lock. Counts only grow. Thread-safe;
// one instance in the server context (tests make their own).
class CServerMetrics {
public:
    static constexpr int kTranCodeSlots = 24;  // TranCode ids 1 to 23; 0 for anything else
    // Upper bounds (milliseconds) of the answer-latency histogram's buckets; one more
    // bucket holds everything slower.
    static constexpr std::array<uint32_t, 12> kLatencyBoundsMs = {5,   10,   25,   50,   100,   250,
                                                                  500, 1000, 2500, 5000, 10000, 35000};
    // Host activity kinds that have a slot (see MonitorActivity); others count as kind 0.
    static constexpr std::array<int, 7> kActivityKinds = {0, 1, 2, 3, 20, 21, 22};

    void CountRequest(int tranCodeId, int outcome);
    uint64_t Requests(int tranCodeId, int outcome) const;

    // Time from a queued request's arrival to its final answer.
    void ObserveAnswerLatency(uint32_t ms);
    // Cumulative: answers within bucket i (i == kLatencyBoundsMs.size(): all answers).
    uint64_t AnswersWithin(size_t bucket) const;
    uint64_t AnswerLatencySumMs() const { return latencySumMs_.load(std::memory_order_relaxed); }

    // A host activity going out (isEnd false) or its answer coming back.
    void CountActivity(bool isEnd, int kind);
    uint64_t Activities(bool isEnd, int kind) const;

private:
    static size_t TranSlot(int tranCodeId);
    static size_t ActivitySlot(int kind);

    std::array<std::array<std::atomic<uint64_t>, kOutcomeCount>, kTranCodeSlots> requests_{};
    std::array<std::atomic<uint64_t>, kLatencyBoundsMs.size() + 1> latencyBuckets_{};
    std::atomic<uint64_t> latencySumMs_{0};
    std::array<std::array<std::atomic<uint64_t>, kActivityKinds.size()>, 2> activities_{};
};

}  // namespace halvex

#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/Mutex.h"

namespace halvex {

// Activity kinds the workers post: the host worker's authorisations over IP (0) and over
// the dial link (20), service discovery (3), settlement detail (1) and trailer (2).
enum MonitorActivity : int {
    kActivityAuthorization = 0,
    kActivitySettleDetail = 1,
    kActivitySettleTrailer = 2,
    kActivityDiscovery = 3,
    kActivityDialAuthorization = 20,
    kActivityDialSettleDetail = 21,
    kActivityDialSettleTrailer = 22,
};

// One notification for the monitor: an activity starting (a request going out) or ending
// (its response back), with its kind and the traffic line it shows; or a note, a line of
// its own that no activity counts (an exchange that ended without an answer).
struct MonitorEvent {
    bool isEnd = false;
    int kind = kActivityAuthorization;
    std::string text;
    bool isActivity = true;
};

// The traffic line of an activity start or end.
std::string TrafficLineText(bool isEnd, int kind);
// The line of an authorisation over IP or the dial link that ended without the host's answer.
std::string NoAuthResponseText(bool dial);
// The line of a settlement that ended without the host's answer to its last record.
std::string NoBatchResponseText(bool dial);

// The workers' notifications to the monitor: any thread posts, one reader drains. Bounded:
// when the reader falls behind (or there is none), the oldest events give way, so memory
// never grows. Thread-safe; one instance in the server context.
class CMonitorEvents {
public:
    static constexpr size_t kCapacity = 256;

    explicit CMonitorEvents(size_t capacity = kCapacity) : capacity_(capacity) {}
    CMonitorEvents(const CMonitorEvents&) = delete;
    CMonitorEvents& operator=(const CMonitorEvents&) = delete;

    // detail: what follows the activity's own text, two blanks after it (none when empty).
    void PostActivityStart(int kind, const std::string& detail = std::string()) {
        Post({false, kind, WithDetail(TrafficLineText(false, kind), detail)});
    }
    void PostActivityEnd(int kind, const std::string& detail = std::string()) {
        Post({true, kind, WithDetail(TrafficLineText(true, kind), detail)});
    }
    void PostNote(const std::string& text, const std::string& detail = std::string()) {
        Post({false, kActivityAuthorization, WithDetail(text, detail), false});
    }
    void Post(MonitorEvent event);

    // Waits up to timeoutMs for an event (or a Wake), then takes every queued event,
    // oldest first.
    std::vector<MonitorEvent> Drain(uint32_t timeoutMs = 0);
    // Ends the reader's current or next wait in Drain early: it has other news to look at.
    void Wake();
    // Events that gave way to newer ones since the start.
    uint64_t Dropped() const;

private:
    static std::string WithDetail(std::string text, const std::string& detail) {
        if (!detail.empty()) {
            text += "  ";
            text += detail;
        }
        return text;
    }

    const size_t capacity_;
    mutable CMutex lock_;
    CCondition posted_;
    std::deque<MonitorEvent> events_ GUARDED_BY(lock_);
    uint64_t dropped_ GUARDED_BY(lock_) = 0;
    bool woken_ GUARDED_BY(lock_) = false;
};

}  // namespace halvex

/*
 * Builds the monitor's traffic lines and queues events for a single reader. Post appends an event
 * under the lock and signals the condition, discarding the oldest event when the queue is full.
 * Drain waits on that condition until an event or a Wake arrives, then moves every queued event
 * out at once. Dropped reports how many events were discarded.
 */
#include "base/MonitorEvents.h"

#include <chrono>

namespace halvex {

std::string TrafficLineText(bool isEnd, int kind) {
    if (!isEnd) {
        switch (kind) {
            case kActivitySettleDetail: return "Sending Batch Detail (IP) to FDMS.";
            case kActivitySettleTrailer: return "Sending Batch Trailer (IP) to FDMS.";
            case kActivityDiscovery: return "Sending Service Discovery Request to FDMS.";
            case kActivityDialAuthorization: return "Sending Auth Request (Dial) to FDMS.";
            case kActivityDialSettleDetail: return "Sending Batch Detail (Dial) to FDMS.";
            case kActivityDialSettleTrailer: return "Sending Batch Trailer (Dial) to FDMS.";
            // Any other kind, kActivityAuthorization included, takes the IP authorisation line.
            default: return "Sending Auth Request (IP) to FDMS.";
        }
    }
    switch (kind) {
        case kActivitySettleDetail: return "Batch Response Received (IP) from FDMS.";
        case kActivityDiscovery:
            return "Service Discovery Response Received from FDMS.(Pinging Servers will commence.)";
        case kActivityDialAuthorization: return "Auth Response Received (Dial) from FDMS.";
        case kActivityDialSettleDetail: return "Batch Response Received (Dial) from FDMS.";
        default: return "Auth Response Received (IP) from FDMS.";
    }
}

std::string NoAuthResponseText(bool dial) {
    return dial ? "No Auth Response (Dial) from FDMS." : "No Auth Response (IP) from FDMS.";
}

std::string NoBatchResponseText(bool dial) {
    return dial ? "No Batch Response (Dial) from FDMS." : "No Batch Response (IP) from FDMS.";
}

void CMonitorEvents::Post(MonitorEvent event) {
    {
        CMutexLock guard(lock_);
        // At capacity the oldest event goes and is counted in dropped_, so the queue stays at
        // capacity_ events.
        if (events_.size() >= capacity_) {
            events_.pop_front();
            ++dropped_;
        }
        events_.push_back(std::move(event));
    }
    // The notify comes after the lock is released, so the woken reader does not block at once on a
    // lock that is still held.
    posted_.NotifyOne();
}

std::vector<MonitorEvent> CMonitorEvents::Drain(uint32_t timeoutMs) {
    CMutexLock guard(lock_);
    // The wait ends when the predicate holds, so events queued earlier or an earlier Wake end the
    // wait without a new notify.
    posted_.WaitFor(guard, std::chrono::milliseconds(timeoutMs),
                    [this]() REQUIRES(lock_) { return !events_.empty() || woken_; });
    // Clearing the flag makes each Wake end one wait only.
    woken_ = false;
    // The events are moved out oldest first and the queue is cleared under the same lock, so a
    // concurrent Post can neither be lost nor taken twice.
    std::vector<MonitorEvent> taken(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
    events_.clear();
    return taken;
}

void CMonitorEvents::Wake() {
    {
        CMutexLock guard(lock_);
        woken_ = true;
    }
    posted_.NotifyOne();
}

// Read under the lock because Post writes it there.
uint64_t CMonitorEvents::Dropped() const {
    CMutexLock guard(lock_);
    return dropped_;
}

}  // namespace halvex

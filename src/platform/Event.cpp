/*
 * Builds the event from a mutex, a condition for single-event waits and an optional wake
 * descriptor that is kept in step with the set flag. Set wakes the condition and pokes each
 * WaitAny waiter attached to the event. Each waiter has its own mutex and condition, so one thread
 * can sleep on several events at once. Wait and WaitAny share one consume step, which clears an
 * auto-reset event so that only one waiter takes each Set.
 */
#include "platform/Event.h"

#include <algorithm>

namespace halvex {

namespace {

using SteadyClock = std::chrono::steady_clock;

SteadyClock::time_point DeadlineAfter(uint32_t timeoutMs) {
    // The maximum time point marks "no deadline"; both wait loops compare against it to choose an
    // untimed wait.
    if (timeoutMs == CEvent::kInfinite) return SteadyClock::time_point::max();
    return SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

// One wait-any call: every event it waits on pokes it when set, so the caller sleeps on
// a single condition variable. Never holds its lock while an event's lock is taken.
struct CEvent::Waiter {
    CMutex mutex;
    CCondition poked;
    bool pending GUARDED_BY(mutex) = false;

    void Poke() {
        {
            CMutexLock lock(mutex);
            pending = true;
        }
        poked.NotifyOne();
    }
};

CEvent::CEvent(Reset mode, bool initiallySet) : mode_(mode), set_(initiallySet) {}

CEvent::~CEvent() = default;

void CEvent::Set() {
    std::vector<std::shared_ptr<Waiter>> toPoke;
    {
        CMutexLock lock(mutex_);
        // The descriptor is woken only on the change from clear to set, matching the drains on the
        // change back.
        if (signal_ && !set_) signal_->Wake();
        set_ = true;
        // The waiters are copied under the event lock and poked after it is released, so no waiter
        // lock is taken while this lock is held.
        toPoke = anyWaiters_;
    }
    // Only one waiter can consume an auto-reset Set, so one is woken; a manual-reset Set releases
    // them all.
    if (mode_ == Reset::Manual)
        changed_.NotifyAll();
    else
        changed_.NotifyOne();
    for (auto& waiter : toPoke) waiter->Poke();
}

void CEvent::ResetEvent() {
    CMutexLock lock(mutex_);
    if (signal_ && set_) signal_->Drain();
    set_ = false;
}

int CEvent::ReadableFd() {
    CMutexLock lock(mutex_);
    if (!signal_) {
        signal_ = std::make_unique<CWakeSignal>();
        // A descriptor made while the event is already set must poll readable from the start.
        if (set_) signal_->Wake();
    }
    return signal_->Fd();
}

bool CEvent::IsSet() const {
    CMutexLock lock(mutex_);
    return set_;
}

bool CEvent::TryConsumeLocked() {
    if (!set_) return false;
    if (mode_ == Reset::Auto) {
        if (signal_) signal_->Drain();
        set_ = false;
    }
    return true;
}

bool CEvent::Wait(uint32_t timeoutMs) {
    const auto deadline = DeadlineAfter(timeoutMs);
    CMutexLock lock(mutex_);
    // Looping covers spurious wakeups and another waiter that consumed an auto-reset Set first.
    while (!TryConsumeLocked()) {
        if (deadline == SteadyClock::time_point::max()) {
            changed_.Wait(lock);
        } else if (!changed_.WaitUntil(lock, deadline)) {
            // A last check at the deadline, so a Set that lands just as time runs out still
            // counts.
            return TryConsumeLocked();
        }
    }
    return true;
}

void CEvent::Attach(const std::shared_ptr<Waiter>& waiter) {
    CMutexLock lock(mutex_);
    anyWaiters_.push_back(waiter);
}

void CEvent::Detach(const std::shared_ptr<Waiter>& waiter) {
    CMutexLock lock(mutex_);
    anyWaiters_.erase(std::remove(anyWaiters_.begin(), anyWaiters_.end(), waiter), anyWaiters_.end());
}

int CEvent::WaitAny(std::initializer_list<CEvent*> events, uint32_t timeoutMs) {
    const auto deadline = DeadlineAfter(timeoutMs);
    // Shared ownership, since every event in the list holds the waiter until it is detached below.
    auto waiter = std::make_shared<Waiter>();
    // Attach before the first check, so a Set between check and sleep still wakes us.
    for (CEvent* event : events) event->Attach(waiter);

    int winner = -1;
    for (;;) {
        int index = 0;
        for (CEvent* event : events) {
            // Each event's lock is taken on its own, one after another, and never together with
            // the waiter's lock.
            CMutexLock lock(event->mutex_);
            if (event->TryConsumeLocked()) {
                // List order decides: with both events of {a, b} set, the result is 0, and b keeps
                // its set even when it is auto-reset.
                winner = index;
                break;
            }
            ++index;
        }
        if (winner >= 0) break;

        CMutexLock lock(waiter->mutex);
        // A poke that is already pending means a Set happened after the scan began, so the scan
        // runs again without sleeping.
        if (!waiter->pending) {
            if (deadline == SteadyClock::time_point::max()) {
                waiter->poked.Wait(lock, [&]() REQUIRES(waiter->mutex) { return waiter->pending; });
            } else if (!waiter->poked.WaitUntil(lock, deadline,
                                                [&]() REQUIRES(waiter->mutex) { return waiter->pending; })) {
                // winner is still -1 here.
                break;  // timed out with nothing set
            }
        }
        // Cleared before the next scan. If another thread took an auto-reset Set first, the scan
        // finds nothing and the loop sleeps again.
        waiter->pending = false;
    }

    for (CEvent* event : events) event->Detach(waiter);
    return winner;
}

}  // namespace halvex

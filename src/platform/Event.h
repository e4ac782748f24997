#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/Mutex.h"
#include "platform/WakeSignal.h"

namespace halvex {

// A signalling flag that threads wait on: manual reset stays set until Reset, auto reset
// releases one waiter and clears itself. Stands in for the platform's event objects.
// Thread-safe. Owned by whoever owns the thing being waited for; waiters hold a reference.
class CEvent {
public:
    enum class Reset { Manual, Auto };

    static constexpr uint32_t kInfinite = UINT32_MAX;

    explicit CEvent(Reset mode, bool initiallySet = false);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void ResetEvent();

    // True when the event was (or became) set within timeoutMs; kInfinite waits forever.
    // An auto-reset event is cleared by the wait that sees it set.
    bool Wait(uint32_t timeoutMs = kInfinite);

    // Tests without waiting and without clearing an auto-reset event.
    bool IsSet() const;

    // A descriptor that polls readable exactly while the event is set, for waits that
    // must also watch sockets. Made on first use; valid for the event's life.
    int ReadableFd();

    // Waits until any of the events is set; returns its index, or -1 on time-out.
    // The first set event in list order wins; an auto-reset winner is cleared.
    static int WaitAny(std::initializer_list<CEvent*> events, uint32_t timeoutMs = kInfinite);

private:
    struct Waiter;
    friend struct Waiter;

    bool TryConsumeLocked() REQUIRES(mutex_);
    void Attach(const std::shared_ptr<Waiter>& waiter);
    void Detach(const std::shared_ptr<Waiter>& waiter);

    const Reset mode_;
    mutable CMutex mutex_;
    CCondition changed_;
    bool set_ GUARDED_BY(mutex_);
    std::unique_ptr<CWakeSignal> signal_ GUARDED_BY(mutex_);  // only once ReadableFd was asked for
    // Wait-any callers parked on this event; poked on every Set.
    std::vector<std::shared_ptr<Waiter>> anyWaiters_ GUARDED_BY(mutex_);
};

}  // namespace halvex

#pragma once

#include <signal.h>

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/WakeSignal.h"

namespace halvex {

// The process's control signals (SIGINT, SIGTERM, SIGHUP), taken by a thread of their own
// from the moment the process starts, so that a stop asked for during the start sequence,
// its retries or its questions is seen at once and not only once the start has ended.
// The signals must be blocked in every thread before this object is made (they are then
// read through a signal descriptor). A stop signal also sets StopRequested, which the
// start sequence's waits watch. One instance, owned by main; Next on the main thread,
// StopRequested from any thread.
class CControlSignals {
public:
    explicit CControlSignals(const sigset_t& signals);
    ~CControlSignals();
    CControlSignals(const CControlSignals&) = delete;
    CControlSignals& operator=(const CControlSignals&) = delete;

    // The next signal not yet taken, or 0 when `period` (non-zero) passed without one; a
    // zero period waits without limit.
    int Next(std::chrono::milliseconds period);

    // Set from the first SIGINT or SIGTERM on; never reset.
    CEvent& StopRequested() { return stopRequested_; }

    // Called on the signal thread at a stop signal, after StopRequested is set and before
    // Next returns the signal (for waits that watch another event). Once OnStop(nullptr)
    // has returned, the previous hook is not running and is never called again.
    void OnStop(std::function<void()> hook);

private:
    void Watch();

    int fd_;
    CWakeSignal quit_;
    CEvent stopRequested_{CEvent::Reset::Manual};
    CMutex lock_;
    CCondition arrived_;
    std::deque<int> pending_ GUARDED_BY(lock_);
    CMutex hookLock_;  // held while the hook runs
    std::function<void()> onStop_ GUARDED_BY(hookLock_);
    std::thread thread_;
};

}  // namespace halvex

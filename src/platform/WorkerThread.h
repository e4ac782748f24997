#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/Event.h"
#include "platform/WakeSignal.h"

namespace halvex {

// One named thread that does one kind of work: a start that reports whether it could
// begin, a loop that sleeps until its kind of work is signalled (or its longest wait has
// passed), and a stop that ends the loop and joins. A worker derives from it and writes
// Begin (on the thread: what must succeed before it counts as running), Turn (one pass over
// its work) and End (on the thread, after the last turn). Start and Stop are called from
// the owner's thread; Wake, IsRunning and Turns from any. A derived class stops the thread
// in its own destructor, while its members still live.
class CWorkerThread {
public:
    enum class Started { kRunning, kBeginFailed, kStopped, kNoThread };

    // `name` is the thread's name as tools show it: "hx-" and its role, at most 15 bytes.
    CWorkerThread(const char* name, uint32_t longestWaitMs);
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Makes the loop take a turn now.
    void Wake() { work_->Wake(); }
    // The wake-up to hand to whoever signals work of this kind (the queue's WatchWork).
    const std::shared_ptr<CWakeSignal>& WorkSignal() const { return work_; }

    bool IsRunning() const { return running_.IsSet(); }
    // Moves on every turn of the loop: a watchdog that sees it stand still takes the loop as hung.
    uint64_t Turns() const { return turns_.load(std::memory_order_relaxed); }

protected:
    // Starts the thread and waits until Begin has answered, or a stop asked meanwhile.
    Started StartThread();
    // Asks the loop to end, wakes it and joins the thread; nothing when none runs.
    void StopThread();
    bool StopRequested() const { return stop_.IsSet(); }
    // Set from the stop request until the next start: for blocking calls that must end early.
    CEvent& StopEvent() { return stop_; }

    virtual bool Begin() { return true; }
    virtual void Turn() = 0;
    virtual void End() {}
    // How long the loop may sleep after this turn when no work is signalled.
    virtual uint32_t NextWaitMs() const { return longestWaitMs_; }

private:
    void Main();

    const char* const name_;
    const uint32_t longestWaitMs_;
    const std::shared_ptr<CWakeSignal> work_ = std::make_shared<CWakeSignal>();
    CEvent running_{CEvent::Reset::Manual};
    CEvent failed_{CEvent::Reset::Manual};
    CEvent stop_{CEvent::Reset::Manual};
    std::atomic<uint64_t> turns_{0};
    std::thread thread_;
};

}  // namespace halvex

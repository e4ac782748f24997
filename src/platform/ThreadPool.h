#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/WakeSignal.h"

namespace halvex {

// Threads for jobs that may block for long (the host worker's authorisations, the
// simulator's connections): at most `limit` jobs run at once, each on a thread of its own;
// threads are made when a job finds none idle and are kept for the next job until Stop
// joins them. Run is called by one owning thread; jobs run on the pool's threads. A caller that found every slot taken is woken through
// `slotFreed` when the next job ends, so it need not look again until then.
class CThreadPool {
public:
    CThreadPool(std::string threadName, size_t limit, std::shared_ptr<CWakeSignal> slotFreed = nullptr)
        : threadName_(std::move(threadName)), slotFreed_(std::move(slotFreed)), limit_(limit) {}
    ~CThreadPool() { Stop(); }
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    void SetLimit(size_t limit);
    // False also asks for `slotFreed` to be woken when a slot frees.
    bool HasFreeSlot();
    // Starts the job; false when every slot is taken or no thread can be made.
    bool Run(std::function<void()> job);
    // Lets the running and waiting jobs finish, then joins every thread. Run works again
    // afterwards.
    void Stop();

private:
    void WorkerMain();

    const std::string threadName_;
    const std::shared_ptr<CWakeSignal> slotFreed_;
    CMutex lock_;
    CCondition work_;
    size_t limit_ GUARDED_BY(lock_);
    size_t busy_ GUARDED_BY(lock_) = 0;  // jobs waiting or running
    size_t idle_ GUARDED_BY(lock_) = 0;  // threads waiting for a job
    bool stopping_ GUARDED_BY(lock_) = false;
    bool slotWanted_ GUARDED_BY(lock_) = false;  // a caller found no free slot since the last job ended
    std::deque<std::function<void()>> jobs_ GUARDED_BY(lock_);
    std::vector<std::thread> threads_ GUARDED_BY(lock_);
};

}  // namespace halvex

#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    std::mutex lock_;
    std::condition_variable work_;
    size_t limit_;
    size_t busy_ = 0;  // jobs waiting or running
    size_t idle_ = 0;  // threads waiting for a job
    bool stopping_ = false;
    bool slotWanted_ = false;  // a caller found no free slot since the last job ended
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
};

}  // namespace halvex

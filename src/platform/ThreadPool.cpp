#include "platform/ThreadPool.h"

#include <pthread.h>

#include <system_error>

namespace halvex {

void CThreadPool::SetLimit(size_t limit) {
    CMutexLock guard(lock_);
    limit_ = limit;
}

bool CThreadPool::HasFreeSlot() {
    CMutexLock guard(lock_);
    if (busy_ < limit_) return true;
    slotWanted_ = true;
    return false;
}

bool CThreadPool::Run(std::function<void()> job) {
    CMutexLock guard(lock_);
    if (busy_ >= limit_ || stopping_) return false;
    // Jobs still queued have each claimed an idle thread already: a new one is needed
    // unless an idle thread is left over, or this job waits behind a running one.
    if (jobs_.size() >= idle_ && threads_.size() < limit_) {
        try {
            threads_.emplace_back([this] { WorkerMain(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) return false;  // the threads there are take the job later
        }
    }
    jobs_.push_back(std::move(job));
    ++busy_;
    work_.NotifyOne();
    return true;
}

void CThreadPool::WorkerMain() {
    pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
    CMutexLock guard(lock_);
    for (;;) {
        ++idle_;
        work_.Wait(guard, [this]() REQUIRES(lock_) { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, nothing left
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        guard.Unlock();
        job();
        guard.Lock();
        --busy_;
        if (slotWanted_ && slotFreed_) {
            slotWanted_ = false;
            guard.Unlock();
            slotFreed_->Wake();  // a system call: not under the lock
            guard.Lock();
        }
    }
}

void CThreadPool::Stop() {
    std::vector<std::thread> threads;
    {
        CMutexLock guard(lock_);
        stopping_ = true;
        threads.swap(threads_);
    }
    work_.NotifyAll();
    for (std::thread& thread : threads) thread.join();
    CMutexLock guard(lock_);
    stopping_ = false;
}

}  // namespace halvex

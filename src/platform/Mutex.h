#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/ThreadAnnotations.h"

namespace halvex {

// A std::mutex that clang's lock analysis knows as a lock, so members can be GUARDED_BY it.
// Taken through CMutexLock; costs what std::mutex costs. Not recursive.
class CAPABILITY("mutex") CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class CMutexLock;
    std::mutex mutex_;
};

// Holds a CMutex from construction to destruction (or between Unlock and Lock, for a stretch
// that must run without it). A condition variable waits through it (CCondition). Owned by the
// stack frame that took the lock; used by that thread only.
class SCOPED_CAPABILITY CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~CMutexLock() RELEASE() {}
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    void Unlock() RELEASE() { lock_.unlock(); }
    void Lock() ACQUIRE() { lock_.lock(); }

private:
    friend class CCondition;
    std::unique_lock<std::mutex> lock_;
};

// A std::condition_variable waited on through a CMutexLock; as cheap as the standard one.
// A predicate that reads guarded members says so: [this]() REQUIRES(lock_) { ... }, as it
// runs with the lock held. Thread-safe.
class CCondition {
public:
    void NotifyOne() { changed_.notify_one(); }
    void NotifyAll() { changed_.notify_all(); }

    void Wait(CMutexLock& lock) { changed_.wait(lock.lock_); }
    template <class Predicate>
    void Wait(CMutexLock& lock, Predicate ready) {
        changed_.wait(lock.lock_, ready);
    }
    // True when ready() held before the time ran out.
    template <class Rep, class Period, class Predicate>
    bool WaitFor(CMutexLock& lock, std::chrono::duration<Rep, Period> timeout, Predicate ready) {
        return changed_.wait_for(lock.lock_, timeout, ready);
    }
    template <class Clock, class Duration, class Predicate>
    bool WaitUntil(CMutexLock& lock, std::chrono::time_point<Clock, Duration> deadline, Predicate ready) {
        return changed_.wait_until(lock.lock_, deadline, ready);
    }
    // False when the time ran out (the caller checks its condition either way).
    template <class Clock, class Duration>
    bool WaitUntil(CMutexLock& lock, std::chrono::time_point<Clock, Duration> deadline) {
        return changed_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
    }
    template <class Rep, class Period>
    bool WaitFor(CMutexLock& lock, std::chrono::duration<Rep, Period> timeout) {
        return changed_.wait_for(lock.lock_, timeout) == std::cv_status::no_timeout;
    }

private:
    std::condition_variable changed_;
};

}  // namespace halvex

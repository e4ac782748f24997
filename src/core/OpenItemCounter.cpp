/*
 * Holds one count behind a mutex, and each method takes the lock for its single read or write.
 */
#include "core/OpenItemCounter.h"

namespace halvex {

int32_t COpenItemCounter::Get() const {
    CMutexLock guard(lock_);
    return count_;
}

void COpenItemCounter::Set(int32_t count) {
    CMutexLock guard(lock_);
    count_ = count;
}

void COpenItemCounter::Increment() {
    CMutexLock guard(lock_);
    ++count_;
}

}  // namespace halvex

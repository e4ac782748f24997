/*
 * Hands out batch sequence numbers from two counters guarded by one mutex, and lets the database
 * thread overwrite both counters together.
 */
#include "core/SequenceCounter.h"

#include <cstdio>

#include "core/TranCodes.h"

namespace halvex {

void CSequenceCounter::Set(int32_t normal, int32_t held) {
    CMutexLock guard(lock_);
    normal_ = normal;
    held_ = held;
}

int32_t CSequenceCounter::Normal() const {
    CMutexLock guard(lock_);
    return normal_;
}

int32_t CSequenceCounter::Held() const {
    CMutexLock guard(lock_);
    return held_;
}

std::string CSequenceCounter::NextFor(int tranCodeId) {
    int32_t number = 0;
    {
        CMutexLock guard(lock_);
        switch (tranCodeId) {
            case kTranSale:
            case kTranReturn:
            case kTranVoiceAuth:
            case kTranFsaSale:
            case kTranDebitSale:  // a debit sale is a "Sale" too
                number = ++normal_;
                break;
            case kTranPreAuth: number = ++held_; break;
            default: break;
        }
    }
    char text[16];
    // The counter is incremented under the lock and formatted after it. 7 becomes "00007", while
    // held numbers start above 10000 and already have five digits.
    std::snprintf(text, sizeof text, "%05d", static_cast<int>(number));
    return text;
}

}  // namespace halvex

/*
 * Holds a process-wide pair of counters, normal and held, behind one mutex; Set replaces both at
 * once, so a reader never sees one updated without the other.
 */
#include "batch/SequenceCounter.h"

namespace halvex {

CSequenceCounter& CSequenceCounter::Instance() {
    static CSequenceCounter counter;
    return counter;
}

void CSequenceCounter::Set(int32_t normal, int32_t held) {
    std::lock_guard<std::mutex> guard(lock_);
    normal_ = normal;
    held_ = held;
}

int32_t CSequenceCounter::Normal() const {
    std::lock_guard<std::mutex> guard(lock_);
    return normal_;
}

int32_t CSequenceCounter::Held() const {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}

}  // namespace halvex

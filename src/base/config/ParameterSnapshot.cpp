/*
 * Each call locks once, so two single reads may fall on either side of a Take; Get returns one
 * consistent copy for reading several values.
 */
#include "base/config/ParameterSnapshot.h"

namespace halvex {

void CParameterSnapshot::Take(CParameterSet set) {
    CMutexLock guard(lock_);
    set_ = std::move(set);
}

CParameterSet CParameterSnapshot::Get() const {
    CMutexLock guard(lock_);
    return set_;
}

std::string CParameterSnapshot::Value(int number) const {
    CMutexLock guard(lock_);
    return set_.Value(number);
}

int CParameterSnapshot::Number(int number) const {
    CMutexLock guard(lock_);
    return set_.NumberValue(number);
}

}  // namespace halvex

#pragma once

#include <string>

#include "base/config/ParameterSet.h"
#include "platform/Mutex.h"

namespace halvex {

// The merchant parameters in force for one run of the interfaces: a copy of the stored set
// that the start sequence takes at every start (and so at every reload), read by the
// workers, the sessions and the monitor. The built-in defaults until the first start.
// Thread-safe: one short lock; readers get copies.
class CParameterSnapshot {
public:
    void Take(CParameterSet set);
    CParameterSet Get() const;
    std::string Value(int number) const;
    // The value read as a plain decimal number (text that is not a number counts as 0).
    int Number(int number) const;

private:
    mutable CMutex lock_;
    CParameterSet set_ GUARDED_BY(lock_) = CParameterSet::Defaults();
};

}  // namespace halvex

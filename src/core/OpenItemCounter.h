#pragma once

#include <cstdint>

#include "platform/Mutex.h"

namespace halvex {

// The number of items in the open batch, held and voided ones included. The database thread sets it from its recount
// and counts every item it stores; request admission reads it to refuse new sales once
// the batch is full. Thread-safe; the program's one instance belongs to CServerContext.
class COpenItemCounter {
public:
    int32_t Get() const;
    void Set(int32_t count);
    void Increment();

private:
    mutable CMutex lock_;
    int32_t count_ GUARDED_BY(lock_) = 0;
};

}  // namespace halvex

#pragma once

#include <cstdint>
#include <vector>

#include "platform/Event.h"
#include "platform/Mutex.h"

namespace halvex {

// The ids of the host worker's running authorisation and discovery threads, so that its
// stop can wait for them. Ids run 1 to 999999 and then start again. Once the shutdown
// event is set no id is given out. Thread-safe; one instance inside the host worker.
class CInFlightList {
public:
    static constexpr uint32_t kLastId = 999999;

    explicit CInFlightList(const CEvent& shutdown) : shutdown_(shutdown) {}
    CInFlightList(const CInFlightList&) = delete;
    CInFlightList& operator=(const CInFlightList&) = delete;

    // The new id, or 0 (nothing added) when the process is shutting down.
    uint32_t Add();
    // Removes the first entry with that id.
    bool Remove(uint32_t id);
    int32_t Count() const;
    void Clear();

private:
    const CEvent& shutdown_;
    mutable CMutex lock_;
    std::vector<uint32_t> ids_ GUARDED_BY(lock_);
    uint32_t lastId_ GUARDED_BY(lock_) = 0;
};

}  // namespace halvex

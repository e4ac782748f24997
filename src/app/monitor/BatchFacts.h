#pragma once

#include <cstdint>
#include <string>

#include "batch/SettlementJournal.h"
#include "platform/Mutex.h"

namespace halvex {

class IClock;

// The open batch as the status page shows it.
struct OpenBatchFacts {
    bool known = false;  // false while the database cannot be read
    std::string number;  // empty while the interfaces are down (the database thread works it out)
    int settleableItems = 0;  // what a batch close uploads: neither held nor voided
    std::string netTotal;  // x.yy, of the settleable items
    bool settlementInDoubt = false;  // a journaled upload whose outcome is not known
    SettlementEntry settlement;
    int itemsInBatch = 0;  // every item of the open batch, held and voided ones included
};

// Reads the open batch's number, its items (all, and the settleable ones) and net total,
// and the settlement in doubt, for the status page, from
// the terminal database at most once a second however often the page is asked for, so a
// page polled hard costs the database thread nothing it would notice. The database is read
// outside the lock. Thread-safe (the status page's threads); owned by the monitor.
class CBatchFacts {
public:
    static constexpr uint32_t kFreshMs = 1000;

    explicit CBatchFacts(const IClock& clock) : clock_(clock) {}

    // online: whether the interfaces (and with them the database thread) run.
    OpenBatchFacts Read(bool online);

private:
    const IClock& clock_;
    CMutex lock_;  // guards the four below
    OpenBatchFacts last_ GUARDED_BY(lock_);
    uint32_t readAt_ GUARDED_BY(lock_) = 0;
    bool haveRead_ GUARDED_BY(lock_) = false;
    bool lastOnline_ GUARDED_BY(lock_) = false;  // a start or stop is seen at once
};

}  // namespace halvex

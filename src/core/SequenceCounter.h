#pragma once

#include <cstdint>
#include <string>

#include "platform/Mutex.h"

namespace halvex {

// The last batch sequence numbers given out: `normal` for ordinary items (from 0) and
// `held` for held pre-authorisations (from 10000). The database thread sets them from its
// recount of the open batch. Thread-safe; the program's one instance belongs to
// CServerContext.
class CSequenceCounter {
public:
    static constexpr int32_t kFirstHeld = 10000;

    void Set(int32_t normal, int32_t held);
    int32_t Normal() const;
    int32_t Held() const;

    // Gives out the batch sequence number of an item of this TranCode, as "%05d": Sale
    // (credit and debit), Return, VoiceAuth and FSASale take the next ordinary number,
    // PreAuth the next held one; any other TranCode gets "00000" and changes nothing.
    std::string NextFor(int tranCodeId);

private:
    mutable CMutex lock_;
    int32_t normal_ GUARDED_BY(lock_) = 0;
    int32_t held_ GUARDED_BY(lock_) = kFirstHeld;
};

}  // namespace halvex

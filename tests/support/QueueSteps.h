#pragma once

#include "core/QueueProtocol.h"
#include "core/TransactionQueue.h"

namespace halvex {

// Writes `status` into a copy of the entry the way the server's threads would get it there:
// an outcome of a host exchange passes through status 2 (authorizing) first when the entry
// cannot go to it directly. For tests that play the host worker and its threads.
inline bool MoveEntryTo(CTransactionQueue& queue, CTransaction t, int32_t status) {
    CTransaction current;
    if (!queue.Find(t.queueId, current)) return false;
    if (!IsAllowedTransition(current.status, status) && IsAllowedTransition(current.status, kStatusAuthorizing)) {
        t.status = kStatusAuthorizing;
        if (!queue.Update(t.queueId, t)) return false;
    }
    t.status = status;
    return queue.Update(t.queueId, t);
}

}  // namespace halvex

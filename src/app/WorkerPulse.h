#pragma once

#include <cstdint>

#include "batch/DatabaseThread.h"
#include "core/TransactionQueue.h"
#include "platform/Clock.h"

namespace halvex {

// The watchdog's proof that the server still moves: the transaction queue's lock can be
// taken (a holder that hangs blocks the check, so no keep-alive goes out) and a running
// database thread has turned its loop within the stall limit. Owned by the view; Check is
// called from the main loop only.
class CWorkerPulse {
public:
    // One batch operation (a settlement upload with its host exchanges) may keep the loop
    // from turning for minutes; longer than this it is taken as hung.
    static constexpr uint32_t kDatabaseStallMs = 300000;

    CWorkerPulse(const CTransactionQueue& queue, const CDatabaseThread& databaseThread, const IClock& clock);

    bool Check();

private:
    const CTransactionQueue& queue_;
    const CDatabaseThread& databaseThread_;
    const IClock& clock_;
    uint64_t lastTurns_ = 0;
    uint32_t lastTurnAt_;
};

}  // namespace halvex

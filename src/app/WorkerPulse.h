#pragma once

#include <cstdint>

#include "app/LoopWatch.h"
#include "core/TransactionQueue.h"
#include "platform/Clock.h"
#include "workers/CardnetProcessor.h"
#include "workers/DatabaseThread.h"

namespace halvex {

// The watchdog's proof that the server still moves: the transaction queue's lock can be
// taken (a holder that hangs blocks the check, so no keep-alive goes out), and the running
// database thread and host worker have turned their loops within their stall limits.
// Owned by the view; Check is called from the main loop only.
class CWorkerPulse {
public:
    // One batch operation (a settlement upload with its host exchanges) may keep the
    // database loop from turning for minutes; longer than this it is taken as hung.
    static constexpr uint32_t kDatabaseStallMs = 300000;
    // The host worker's loop only hands work to other threads and waits at most 50 ms.
    static constexpr uint32_t kHostWorkerStallMs = 20000;

    CWorkerPulse(const CTransactionQueue& queue, const CDatabaseThread& databaseThread,
                 const CCardnetProcessor& hostWorker, const IClock& clock);

    bool Check();

private:
    const CTransactionQueue& queue_;
    const CDatabaseThread& databaseThread_;
    const CCardnetProcessor& hostWorker_;
    const IClock& clock_;
    CLoopWatch databaseLoop_;
    CLoopWatch hostLoop_;
};

}  // namespace halvex

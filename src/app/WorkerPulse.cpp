#include "app/WorkerPulse.h"

#include "platform/Tick.h"

namespace halvex {

CWorkerPulse::CWorkerPulse(const CTransactionQueue& queue, const CDatabaseThread& databaseThread, const IClock& clock)
    : queue_(queue), databaseThread_(databaseThread), clock_(clock), lastTurnAt_(clock.TickCount()) {}

bool CWorkerPulse::Check() {
    queue_.ChangeCount();  // takes the queue's lock
    const uint32_t now = clock_.TickCount();
    const uint64_t turns = databaseThread_.Turns();
    if (!databaseThread_.IsRunning() || turns != lastTurns_) {
        lastTurns_ = turns;
        lastTurnAt_ = now;
        return true;
    }
    return TickElapsed(lastTurnAt_, now) < kDatabaseStallMs;
}

}  // namespace halvex

/*
 * Combines a queue lock probe with two CLoopWatch trackers, each started at construction with its
 * stall limit and the current tick.
 */
#include "app/WorkerPulse.h"

namespace halvex {

CWorkerPulse::CWorkerPulse(const CTransactionQueue& queue, const CDatabaseThread& databaseThread,
                           const CCardnetProcessor& hostWorker, const IClock& clock)
    : queue_(queue),
      databaseThread_(databaseThread),
      hostWorker_(hostWorker),
      clock_(clock),
      databaseLoop_(kDatabaseStallMs, clock.TickCount()),
      hostLoop_(kHostWorkerStallMs, clock.TickCount()) {}

bool CWorkerPulse::Check() {
    // Only the lock matters: if a holder hangs, Check hangs with it and no keep-alive goes out.
    queue_.ChangeCount();  // takes the queue's lock
    const uint32_t now = clock_.TickCount();
    const bool databaseMoves = databaseLoop_.Moves(databaseThread_.IsRunning(), databaseThread_.Turns(), now);
    const bool hostMoves = hostLoop_.Moves(hostWorker_.IsRunning(), hostWorker_.Turns(), now);
    return databaseMoves && hostMoves;
}

}  // namespace halvex

#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "batch/ReversalStore.h"
#include "core/Transaction.h"
#include "platform/Mutex.h"
#include "platform/WorkerThread.h"
#include "workers/ReversalSink.h"

namespace halvex {

class CLogWriter;
class CTransactionQueue;
class IClock;

// Gives authorisations back at the host after the fact. Every reversal it is handed is
// already kept in the terminal database and stays there until the host answers it; the
// worker's thread ("hx-reversal") puts each into the main transaction queue for the host
// worker, at most one attempt of a reversal at a time, watches how it ends, and after a
// failure tries again after a growing wait (1 s, doubling, at most 5 minutes), for as long
// as it takes. A host answer of any kind ends it. Nobody is answered for a reversal. Owned
// by the view; SetStore, Start, RequeueStored and Stop from the thread that runs the start
// and stop sequences, AddKeptReversal and GetBacklog from any thread.
class CReversalWorker : public CWorkerThread, public IReversalSink {
public:
    static constexpr uint32_t kCycleMs = 150;
    static constexpr uint32_t kFirstRetryMs = 1000;
    static constexpr uint32_t kLongestRetryMs = 300000;

    CReversalWorker(CTransactionQueue& queue, const IClock& clock, CLogWriter& log);
    ~CReversalWorker() override;
    CReversalWorker(const CReversalWorker&) = delete;
    CReversalWorker& operator=(const CReversalWorker&) = delete;

    // Where the reversals an earlier run left are found at start. Set before Start.
    void SetStore(IReversalStore* store) { store_ = store; }

    // True once the thread runs; false (the user told) when it cannot be started. What the
    // worker held before is forgotten here: the store still has it.
    bool Start();
    // Queues again what the store kept from an earlier run, and the reversals of the
    // authorisations whose outcome that run never learnt (after the terminal database is
    // known to be there and compatible).
    void RequeueStored();
    // Ends the thread after its current cycle and waits for it. Safe in any state.
    void Stop();

    void AddKeptReversal(const CTransaction& reversal, int64_t rowId, const std::string& reason) override;

    // Reversals not yet answered by the host, and how long the oldest has waited.
    struct Backlog {
        size_t count = 0;
        std::time_t oldestSince = 0;  // wall time it was first kept; 0 without any
    };
    Backlog GetBacklog() const;

private:
    struct Reversal {
        CTransaction transaction;  // as it is queued: status 1, host results empty
        int64_t rowId = 0;
        std::time_t since = 0;
        int32_t queueId = 0;  // its attempt in the main queue; 0 while it waits
        uint32_t waitingSince = 0;  // tick it began to wait for its next attempt
        uint32_t retryMs = 0;  // that wait: 0 before the first failure
    };

    void Keep(CTransaction reversal, int64_t rowId, std::time_t since, const char* reason);
    void Turn() override;
    // Puts the reversals that are due into the main queue.
    void SendDue();
    // Ends the answered reversals and sets the failed ones to wait for their next attempt.
    void CheckAttempts();
    void EndAttempt(int32_t queueId, bool answered);
    // How long the thread may sleep before a reversal falls due (at most one cycle).
    uint32_t NextWaitMs() const override;

    CTransactionQueue& queue_;
    const IClock& clock_;
    CLogWriter& log_;
    IReversalStore* store_ = nullptr;
    mutable CMutex lock_;  // guards reversals_
    std::vector<Reversal> reversals_ GUARDED_BY(lock_);  // every reversal not yet answered
};

}  // namespace halvex

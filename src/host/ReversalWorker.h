#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Transaction.h"
#include "host/ReversalSink.h"
#include "host/ReversalStore.h"
#include "platform/Event.h"

namespace halvex {

class CLogWriter;
class CTransactionQueue;

// Gives authorisations back at the host after the fact: voided credit sales and debit
// sales whose outcome is in doubt. Reversals handed over (from any thread) wait in the
// worker's own list; its thread ("ReverseWorker") moves them into the main transaction
// queue for the host worker, watches how they end, sends a failed one once more and
// removes finished ones. Nobody is answered for a reversal. With a store, every reversal
// is kept there until it has ended, so that one still running at a stop or a crash is sent
// after the next start. Owned by the view; SetStore, Start, RequeueStored and Stop from the
// thread that runs the start and stop sequences, the add operations from any thread.
class CReversalWorker : public IReversalSink {
public:
    static constexpr uint32_t kCycleMs = 150;
    static constexpr int32_t kMostAttempts = 2;

    CReversalWorker(CTransactionQueue& queue, CLogWriter& log);
    ~CReversalWorker() override;
    CReversalWorker(const CReversalWorker&) = delete;
    CReversalWorker& operator=(const CReversalWorker&) = delete;

    // Where reversals are kept until they end; none (null) keeps them in memory only. Set
    // before Start.
    void SetStore(IReversalStore* store) { store_ = store; }

    // True once the thread runs; false (the user told) when it cannot be started. What a
    // previous run left unfinished is forgotten here (a store still has it).
    bool Start();
    // Queues again what the store kept from an earlier run (after the terminal database is
    // known to be there and compatible).
    void RequeueStored();
    // Ends the thread after its current cycle and waits for it. Reversals not yet finished
    // are dropped (a store keeps them). Safe in any state.
    void Stop();

    void AddReversal(const CTransaction& transaction, const std::string& reason) override;
    void AddVoidReversal(const CTransaction& transaction, const std::string& reason) override;

    // Reversals handed over and not yet finished (waiting or in the main queue).
    size_t PendingCount() const;

private:
    // A reversal and the id its store keeps it under (0: not kept).
    struct Waiting {
        CTransaction transaction;
        int64_t storeId = 0;
    };
    struct Pending {
        int32_t queueId = 0;
        int64_t storeId = 0;
    };

    void Add(CTransaction reversal, int32_t tranCodeId, const std::string& reason);
    void Enqueue(CTransaction reversal, int64_t storeId);
    std::vector<int32_t> PendingIds() const;
    int64_t StoreIdOf(int32_t queueId) const;
    void WorkerMain();
    void TakeOver();
    void CheckFinished();
    void Purge();

    CTransactionQueue& queue_;
    CLogWriter& log_;
    IReversalStore* store_ = nullptr;
    mutable std::mutex lock_;             // guards waiting_
    std::vector<Waiting> waiting_;        // handed over, not yet in the main queue
    std::vector<Pending> pending_;        // worker thread only: in the main queue
    size_t pendingCount_ = 0;             // guarded by lock_: pending_.size() for readers
    CEvent running_{CEvent::Reset::Manual};
    CEvent failed_{CEvent::Reset::Manual};
    CEvent stopRequested_{CEvent::Reset::Manual};
    CEvent added_{CEvent::Reset::Auto};
    std::thread worker_;
};

}  // namespace halvex

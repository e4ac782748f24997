#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "batch/BatchRecords.h"
#include "batch/DatabaseFileWatch.h"
#include "batch/StoredReversals.h"
#include "batch/db/Database.h"
#include "core/ServerContext.h"
#include "core/Transaction.h"
#include "platform/Mutex.h"
#include "platform/WorkerThread.h"
#include "workers/BatchSettlement.h"

namespace halvex {

class CLogWriter;
class IReversalSink;

// The DataWriter: the only writer of the open batch. Start creates or opens the terminal
// database and starts the worker, which works out the batch number and counters and then
// looks at the transaction queue whenever work of its kind arrives (and at least every
// 50 ms): it completes returns, voice authorisations, voids, captures and adjustments
// against the batch, stores approved items, runs the batch administration requests and
// answers the database checks of the sessions, writing each result back to its queue entry.
// Owned by the view; Start, Stop, IsCompatible and FailureText are called from the
// thread that runs the start and stop sequences; everything else runs on the worker.
class CDatabaseThread : public CWorkerThread {
public:
    static constexpr uint32_t kLoopMs = 50;

    // Works on the context's queue with its crypto service, clock and counters; writes its
    // lines to `log`.
    CDatabaseThread(CServerContext& context, CLogWriter& log);
    ~CDatabaseThread();
    CDatabaseThread(const CDatabaseThread&) = delete;
    CDatabaseThread& operator=(const CDatabaseThread&) = delete;

    // True once the worker runs. False with FailureText set when the database cannot be
    // made or opened, or the worker cannot start.
    bool Start();
    // Ends the worker after its current turn, waits for it and closes the database. Safe
    // in any state.
    void Stop();

    // Whether the opened database carries a compatible DB_STAMP; valid after Start.
    bool IsCompatible() const { return compatible_.load(); }
    std::string FailureText() const;

    // Where the reversals this thread keeps go to be sent; none (null) leaves them to the next
    // start. Set before Start.
    void SetReversalSink(IReversalSink* sink) { reversals_ = sink; }

private:
    // Recounts the open batch into the counters; false with the failure text set. Worker
    // thread only (after start, after deleting holds, after a batch close).
    bool RefreshCounters();

    bool Begin() override;  // opens the database and reads the open batch
    void Turn() override;
    void End() override;  // records the host's outcomes still waiting (see IsOutcomeToRecord)

    // What the writer pass wrote for one entry, to be acted on once the pass is committed:
    // the row it made for an intent, and the reversal it kept (with its row and reason).
    struct Written {
        CTransaction* transaction = nullptr;
        int64_t newRowId = 0;
        CTransaction reversal;
        int64_t reversalRowId = 0;
        std::string reason;
    };

    // The writer pass: every local request, intent, approved item, recorded outcome and
    // database check of one copy of the queue in one write transaction. Outcomes are
    // published only after the pass: with its commit they stand; when the commit fails every
    // item of the pass is answered 1500 and the checks fail, so nothing is answered stored
    // that is not durable, and no record leaves before its intent is.
    void WriterPass(std::vector<CTransaction>& entries);
    void FailPass(const std::vector<CTransaction*>& work, const std::string& failure);
    void ReverseUnstored(const std::vector<CTransaction*>& approvals);
    // One batch administration request (close, delete holds) per turn, in its own
    // transactions.
    void AdministrationPass(std::vector<CTransaction>& entries);

    // The writes of one entry inside the pass; true when its outcome stands only with the
    // commit (it is then finished by FinishWritten), false when it was answered already.
    bool WriteStep(Written& step);
    // Captures, adjustments and voids settle their original; returns and voice
    // authorisations get their record number and host fields.
    void LocalStep(CTransaction& transaction);
    void RecordUnstoredOutcome(Written& step);
    void ReverseIntent(Written& step, const std::string& reason);
    void KeepVoidReversal(Written& step);
    bool StoreStep(Written& step);
    void CompleteWithoutHost(CTransaction& transaction, const char* settleCode);
    bool StoreApproved(Written& step);
    // After the commit: the answers made here, the kept intents handed back to the host
    // worker and the kept reversals handed to the reversal worker.
    void FinishWritten(Written& step);
    void PassCheck(CTransaction& check);
    void FailChecks(const std::vector<CTransaction*>& checks, const std::string& error);
    void Publish(const CTransaction& transaction);
    void SetFailureText(const std::string& text);

    CServerContext& context_;
    CLogWriter& log_;
    mvCDatabase database_;
    CBatchRecords records_;
    CStoredReversals reversalRows_;
    CBatchSettlement settlement_;
    IReversalSink* reversals_ = nullptr;
    std::string path_;
    mutable CMutex failureLock_;  // guards failureText_
    std::string failureText_ GUARDED_BY(failureLock_);
    std::atomic<bool> compatible_{false};
    CDatabaseFileWatch fileWatch_;  // the file opened at start; a pass into another is not answered stored
    bool fileGoneLogged_ = false;
    std::vector<CTransaction> entries_;  // the worker's copy of its work
};

}  // namespace halvex

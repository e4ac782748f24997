#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/BatchRecords.h"
#include "batch/db/Database.h"
#include "core/Transaction.h"
#include "core/ServerContext.h"
#include "platform/Event.h"

namespace halvex {

class CLogWriter;
class IReversalSink;

// The DataWriter: the only writer of the open batch. Start creates or opens the terminal
// database and starts the worker, which works out the batch number and counters and then
// looks at the transaction queue whenever it changes (and at least every 50 ms): it
// completes returns, voice authorisations, voids, captures and adjustments against the
// batch, stores approved items, runs the batch administration requests and answers the
// database checks of the sessions, writing each result back to its queue entry.
// Owned by the view; Start, Stop, IsCompatible and FailureText are called from the
// thread that runs the start and stop sequences; everything else runs on the worker.
class CDatabaseThread {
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

    // Whether the worker runs, and how many turns its loop has made: the watchdog's proof
    // that the batch store still moves. Any thread.
    bool IsRunning() const { return running_.IsSet(); }
    uint64_t Turns() const { return turns_.load(std::memory_order_relaxed); }

    // Where voided credit sales go to be reversed; none (null) drops them. Set before Start.
    void SetReversalSink(IReversalSink* sink) { reversals_ = sink; }

private:
    // Recounts the open batch into the counters; false with the failure text set. Worker
    // thread only (after start, after deleting holds, after a batch close).
    bool RefreshCounters();

    void WorkerMain();
    bool WorkerStart();
    void MainLoop();

    // The four passes over one copy of the queue, in this order.
    void LocalPass(std::vector<CTransaction>& entries);
    void StoringPass(std::vector<CTransaction>& entries);
    void AdministrationPass(std::vector<CTransaction>& entries);
    void ScratchWritePass(std::vector<CTransaction>& entries);

    void CompleteWithoutHost(CTransaction& transaction, const char* settleCode);
    void StoreApproved(CTransaction& transaction);
    int SendBatch(CTransaction& transaction);
    void Publish(const CTransaction& transaction);
    void SetFailureText(const std::string& text);

    CServerContext& context_;
    CLogWriter& log_;
    mvCDatabase database_;
    CBatchRecords records_;
    IReversalSink* reversals_ = nullptr;
    CEvent failed_{CEvent::Reset::Auto};
    CEvent running_{CEvent::Reset::Manual};
    CEvent stopRequested_{CEvent::Reset::Manual};
    std::thread worker_;
    std::string path_;
    mutable std::mutex failureLock_;  // guards failureText_
    std::string failureText_;
    std::atomic<bool> compatible_{false};
    std::atomic<uint64_t> turns_{0};
};

}  // namespace halvex

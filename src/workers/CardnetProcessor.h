#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/InFlightList.h"
#include "core/ServerContext.h"
#include "host/datawire/DatawireOptions.h"
#include "host/datawire/HostList.h"
#include "platform/Mutex.h"
#include "platform/ThreadPool.h"
#include "platform/WorkerThread.h"

namespace halvex {

class CDatawireChannel;

// The host worker ("Cardnet Processing thread"): moves the transactions that need the
// authorisation host from the queue to the host and back. Its main thread runs the start-up
// discovery, then looks at the queue whenever work of its kind arrives or an authorisation
// slot frees (at least every 50 ms): cancels
// the queued work of clients that sent an abort, hands each host transaction to an
// authorisation thread (at most max_host_threads at once; the rest wait in status 1),
// releases exclusive batch work to the database thread once it is alone, and repeats the
// discovery after every 100 dispatched transactions. Owned by the view; Start and Stop are
// called from the thread that runs the start and stop sequences.
class CCardnetProcessor : public CWorkerThread {
public:
    static constexpr uint32_t kLoopMs = 50;
    static constexpr uint32_t kDrainMs = 20000;
    static constexpr uint32_t kDrainCheckMs = 500;
    static constexpr uint32_t kDiscoveryEvery = 100;
    static constexpr uint32_t kDialRetryPauseMs = 1000;

    explicit CCardnetProcessor(CServerContext& context);
    ~CCardnetProcessor();
    CCardnetProcessor(const CCardnetProcessor&) = delete;
    CCardnetProcessor& operator=(const CCardnetProcessor&) = delete;

    // True once the main thread runs; false with ErrorText set when the start-up
    // discovery failed (the notice is shown here) or the thread cannot start.
    bool Start();
    // Sets the shutdown event (no new host work), waits up to 20 s for the running
    // exchanges and the work already on its way to them, then cuts what still runs and ends
    // the main thread. Safe in any state.
    void Stop();

    std::string ErrorText() const;

    // For the watchdog: whether the main thread runs, and how often its loop has turned.

private:
    bool Begin() override;  // the start-up discovery
    void Turn() override;
    void AbortPass(std::vector<CTransaction>& entries);
    void DispatchPass(std::vector<CTransaction>& entries);
    void RequestIntent(CTransaction& transaction);
    // Releases the batch work of an exclusive period to the database thread once it is
    // alone in the queue; the flag and the queue are read under one lock.
    void ExclusivePass();
    void RepeatDiscovery();
    void DiscoveryThread(uint32_t id);

    void Authorize(CTransaction transaction, uint32_t id);
    void HostExchange(CTransaction& transaction);
    // False when no connection to any host could be made.
    bool ConnectToCurrentHost(CDatawireChannel& channel);
    void DatawireSend(CDatawireChannel& channel, CTransaction& transaction);
    void DialPath(CTransaction& transaction);
    // Hands the transaction to the dial link and returns the tick of the hand-over.
    uint32_t HandOverToDialLink(CTransaction& transaction);
    enum class DialAnswer { Final, TryAgain };
    // Takes the dial link's answer (13, 14 or 15) from the queue's entry into the transaction.
    DialAnswer ReadDialAnswer(CTransaction& transaction, const CTransaction& current);
    void SetErrorText(const std::string& text);

    CServerContext& context_;
    CTransactionQueue& queue_;
    CHostList& hosts_;
    CInFlightList inFlight_;
    CThreadPool authorizations_;  // wakes the main thread when a slot frees
    std::thread discovery_;
    std::atomic<bool> discoveryRunning_{false};
    std::vector<CTransaction> entries_;  // the main thread's copy of its work
    uint32_t dispatchCounter_ = 1;
    // The parameters in force for this start, read once by Begin; unchanged while the
    // authorisation pool and the discovery thread read them (they start after Begin).
    int transport_ = kTransportDatawire;
    DatawireOptions options_;
    mutable CMutex errorLock_;  // guards errorText_
    std::string errorText_ GUARDED_BY(errorLock_);
};

}  // namespace halvex

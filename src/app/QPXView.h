#pragma once

#include <atomic>
#include <memory>

#include "app/WorkerPulse.h"
#include "batch/StoredReversals.h"
#include "clients/QPXServer.h"
#include "core/ServerContext.h"
#include "platform/Mutex.h"
#include "workers/CardnetProcessor.h"
#include "workers/DatabaseThread.h"
#include "workers/ModemLink.h"
#include "workers/ReversalWorker.h"

namespace halvex {

class CParameterStore;

// The owner of the long-running workers: starts them in a fixed order after the start
// checks and stops them in the reverse hand-off order. Start and stop run on the main
// thread only; Stop may be called in any state (each step checks its worker).
class CQPXView {
public:
    // Why the last start did not get every interface running.
    enum class StartFailure { kNone, kRefused, kHostUnreachable, kPortBusy, kStopAsked };

    // The stored parameters are read at every start; the store outlives the view.
    // stopAsked: set when the operator asks the process to end (SIGINT, SIGTERM); a start
    // under way gives up at its next step, question or pause. Outlives the view.
    CQPXView(CServerContext& context, CParameterStore& parameters, CEvent& stopAsked);

    // True when every interface started. A refusal (configuration, critical stop) has
    // shown its own notice and leaves the interfaces stopped; a listener that cannot
    // start leaves the other workers running.
    bool StartInterfaces();
    void StopInterfaces();
    StartFailure LastStartFailure() const { return lastFailure_; }
    // Cuts a start under way short: ends the wait of a service discovery in progress.
    // Any thread; does nothing outside a start.
    void AbandonStart();

    // Live client connections (0 while the listener is down). Any thread.
    int GetConnectionCount() const;
    // True from a start that got the listener running until the next stop or start
    // begins. Any thread.
    bool IsOnline() const { return online_.load(); }
    CReversalWorker::Backlog ReversalBacklog() const { return reversalWorker_.GetBacklog(); }

    // The watchdog's liveness check (CWorkerPulse); main loop only.
    bool WorkersMove() { return pulse_.Check(); }

private:
    bool StartWorkers();
    bool StartHostWorker();
    bool GiveUpHostWorker(StartFailure failure, const std::string& reason);
    bool StartDialLink();
    bool StartListener();
    void StopClients();
    // The server as the control thread sees it: that thread alone replaces server_ (under
    // serverLock_, for the readers on other threads), so its own reads need no lock.
    CQPXServer* OwnServer() const NO_THREAD_SAFETY_ANALYSIS { return server_.get(); }

    CServerContext& context_;
    CParameterStore& parameters_;
    CEvent& stopAsked_;
    std::atomic<bool> starting_{false};
    StartFailure lastFailure_ = StartFailure::kNone;  // main thread only
    CStoredReversals storedReversals_;
    CReversalWorker reversalWorker_;
    CDatabaseThread databaseThread_;
    CCardnetProcessor hostWorker_;
    CModemLink dialLink_{context_};
    CWorkerPulse pulse_{context_.queue, databaseThread_, hostWorker_, context_.clock};
    // Created at every start, destroyed at every stop; serverLock_ guards the pointer
    // (not the object) for readers on other threads.
    std::unique_ptr<CQPXServer> server_ GUARDED_BY(serverLock_);
    mutable CMutex serverLock_;
    std::atomic<bool> online_{false};
};

}  // namespace halvex

#include "app/QPXView.h"

#include <chrono>
#include <thread>

#include "base/CriticalStop.h"
#include "base/Notice.h"
#include "base/RunMode.h"
#include "base/config/ConfigurationCheck.h"
#include "base/config/ParameterStore.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "batch/BatchTexts.h"
#include "core/LaneList.h"
#include "core/TranCodes.h"
#include "host/HostTexts.h"

namespace halvex {

namespace {

constexpr int kSingleLaneConnections = 1;
constexpr int kMultiLaneConnections = 200;
constexpr uint32_t kClientGraceMs = 5000;
constexpr auto kClientCheck = std::chrono::milliseconds(500);
constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;

// A lane request whose answer is still being made: approved and not yet stored, or with an
// outcome not yet recorded. Once the host worker has stopped only the database thread moves
// these, within milliseconds.
bool IsAnswerOnItsWay(const CTransaction& t) {
    if (t.kind != kKindParsed || IsReversal(t.tranCodeId)) return false;
    if (t.status == kStatusApproved) return true;
    return t.storeRowId != 0 && t.status != kStatusIntentRequested && t.status != kStatusIntentKept;
}

}  // namespace

CQPXView::CQPXView(CServerContext& context, CParameterStore& parameters)
    : context_(context),
      parameters_(parameters),
      storedReversals_(context.crypto, context.clock, CLogWriter::Instance()),
      reversalWorker_(context.queue, context.clock, CLogWriter::Instance()),
      databaseThread_(context, CLogWriter::Instance()),
      hostWorker_(context) {
    reversalWorker_.SetStore(&storedReversals_);
    databaseThread_.SetReversalSink(&reversalWorker_);
}

int CQPXView::GetConnectionCount() const {
    CMutexLock guard(serverLock_);
    return server_ ? server_->GetConnectionCount() : 0;
}

bool CQPXView::StartInterfaces() {
    online_ = false;
    const bool configured = CheckConfiguration(parameters_);  // reads the stored set anew
    // What the workers, the sessions and the monitor read until the next start.
    context_.parameters.Take(parameters_.Snapshot());
    if (!configured) return false;
    if (!context_.criticalStop.CheckAtStart()) return false;

    context_.lanes.SetMaximum(context_.parameters.Number(kParamNumberOfLanes));
    context_.queue.Clear();
    context_.shutdown.ResetEvent();
    context_.hostCut.ResetEvent();

    ShowProgress("Starting the Server Transaction Reversal Thread ...");
    if (!reversalWorker_.Start()) {
        NotifyUser("Failed to start Server Transaction Reversal Thread!", kNoticeCaption, true, IsServiceMode());
        StopInterfaces();
        return false;
    }
    if (!databaseThread_.Start()) {
        NotifyUser(batchtext::kFailedReason + databaseThread_.FailureText() + batchtext::kFatalSuffix, kNoticeCaption,
                   true, IsServiceMode());
        StopInterfaces();
        return false;
    }
    if (!databaseThread_.IsCompatible()) {
        NotifyUser(batchtext::kIncompatible, kNoticeCaption, true, IsServiceMode());
        ShowProgress(batchtext::kStoppingProgress);
        databaseThread_.Stop();
        StopInterfaces();
        return false;
    }
    reversalWorker_.RequeueStored();  // what a stop or a crash left unfinished

    if (!StartHostWorker()) return false;
    if (!StartDialLink()) return false;
    if (!StartListener()) return false;
    CLogWriter::Instance().Log("Interfaces initialized successfully.");
    return true;
}

// Runs the start-up discovery; while it fails the operator may retry (a service does not).
bool CQPXView::StartHostWorker() {
    ShowProgress(hosttext::kDiscoveryProgress);
    while (!hostWorker_.Start()) {
        const int answer = AskUser(hostWorker_.ErrorText() + hosttext::kRetryQuestion, kNoticeCaption, IsServiceMode(),
                                   IsServiceMode() ? kAnswerNo : kAnswerYes);
        if (answer != kAnswerYes) {
            StopInterfaces();
            return false;
        }
        hostWorker_.Stop();
    }
    return true;
}

// Only when the transport uses the dial route (with Datawire, or alone).
bool CQPXView::StartDialLink() {
    const int transport = context_.parameters.Number(kParamTransportMethod);
    if (transport != kTransportDialBackup && transport != kTransportDialOnly) return true;
    ShowProgress(hosttext::kDialProgress);
    if (dialLink_.Start(context_.parameters.Number(kParamModemComPort))) return true;
    NotifyUser(dialLink_.GetErrorText(), kNoticeCaption, true, IsServiceMode());
    StopInterfaces();
    return false;
}

bool CQPXView::StartListener() {
    ShowProgress("Initializing Client TCP/IP Interface....");
    if (!OwnServer()) {
        auto server = std::make_unique<CQPXServer>(context_);
        server->SetMaxConnections(context_.parameters.Number(kParamNumberOfLanes) == 1 ? kSingleLaneConnections
                                                                                       : kMultiLaneConnections);
        CMutexLock guard(serverLock_);
        server_ = std::move(server);
    }
    int result = OwnServer()->Listen(context_.settings.clientPort);
    if (result == 0) result = OwnServer()->Start();
    if (result != 0) {
        NotifyUser("Failed to start TCP/IP Server!", kNoticeCaption, false, IsServiceMode());
        CLogWriter::Instance().Log("Failed to initialize TCP/IP Server interface return code: %d.", result);
        return false;
    }
    CLogWriter::Instance().Log("TCP/IP Server initialized successfully.");
    online_ = true;
    return true;
}

void CQPXView::StopInterfaces() {
    online_ = false;
    ShowProgress("Stopping New Client Connections ...");
    if (OwnServer() && OwnServer()->StopAccepting() != 0)
        NotifyUser("Error Stopping TCP/IP Accept thread!", kNoticeCaption, true, IsServiceMode());

    ShowProgress("Shutting down the Server Transaction Reversal Thread ...");
    reversalWorker_.Stop();
    ShowProgress(hosttext::kStoppingProgress);
    hostWorker_.Stop();  // sets the shutdown event, which ends every session's and worker's wait
    ShowProgress(hosttext::kDialStoppingProgress);
    dialLink_.Stop();
    StopClients();
    ShowProgress(batchtext::kFlushingProgress);
    databaseThread_.Stop();
    CLogWriter::Instance().Log("Interfaces Stopped.");
}

// Waits for the sessions to end, then keeps watching for five more seconds (a session
// still finishing its last answer may show up again) before the listener goes.
void CQPXView::StopClients() {
    ShowProgress("Shutting down Clients...");
    if (!OwnServer()) return;
    // The exchanges the stop let finish still owe their lanes an answer: it goes out first.
    const auto answersDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientGraceMs);
    uint64_t seen = context_.queue.ChangeCount();
    while (context_.queue.CountIf(IsAnswerOnItsWay) > 0 && std::chrono::steady_clock::now() < answersDue)
        seen = context_.queue.WaitForChange(seen, static_cast<uint32_t>(kClientCheck.count()));
    OwnServer()->SetShuttingDown();
    OwnServer()->WaitForNoConnections(kNoTimeLimit);
    auto graceEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientGraceMs);
    while (std::chrono::steady_clock::now() < graceEnds) {
        std::this_thread::sleep_for(kClientCheck);
        if (OwnServer()->GetConnectionCount() > 0) {
            OwnServer()->WaitForNoConnections(kNoTimeLimit);
            graceEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientGraceMs);
        }
    }
    std::unique_ptr<CQPXServer> gone;
    {
        CMutexLock guard(serverLock_);
        gone = std::move(server_);
    }
    gone.reset();  // waits for the last session outside the lock
}

}  // namespace halvex

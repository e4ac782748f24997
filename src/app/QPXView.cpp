#include "app/QPXView.h"

#include <chrono>
#include <cstring>

#include "base/CriticalStop.h"
#include "base/Notice.h"
#include "base/RunMode.h"
#include "base/TextFormat.h"
#include "base/config/ConfigurationCheck.h"
#include "base/config/ParameterStore.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "batch/BatchTexts.h"
#include "core/LaneList.h"
#include "core/TranCodes.h"
#include "host/HostTexts.h"
#include "platform/SystemError.h"

namespace halvex {

namespace {

constexpr int kSingleLaneConnections = 1;
constexpr int kMultiLaneConnections = 200;
// The longest wait for the answers of exchanges the stop let finish.
constexpr uint32_t kClientGraceMs = 5000;
constexpr auto kClientCheck = std::chrono::milliseconds(500);
constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;
constexpr int kDiscoveryPasses = 5;
constexpr uint32_t kRetryPauseMs = 1000;
constexpr char kDiscoveryGivenUp[] =
    "Service discovery failed %d times in a row: the start is given up. Check parameters 5 and 6 "
    "(PRIMARY URL, SECONDARY URL) with halvex-server --show-params, then send SIGHUP to start again.";
// The attempts' own lines show each host only in brackets, "(0)" for an unset URL.
constexpr char kDiscoveryHosts[] =
    "Service discovery tried host \"%s\" (parameter 5 PRIMARY URL) and host \"%s\" (parameter 6 SECONDARY URL) "
    "on datawire_port %d: set them to the discovery hosts the processor gave, or set 10=Y.";
constexpr const char* kNoAnswer =
    " - no answer: standard input is not a terminal or has ended, so the start is given up. "
    "Fix the cause and send SIGHUP, or start the server on a terminal to answer.";

// A lane request whose answer is still being made: approved and not yet stored, or with an
// outcome not yet recorded. Once the host worker has stopped only the database thread moves
// these, within milliseconds.
bool IsAnswerOnItsWay(const CTransaction& t) {
    if (t.kind != kKindParsed || IsReversal(t.tranCodeId)) return false;
    if (t.status == kStatusApproved) return true;
    return t.storeRowId != 0 && t.status != kStatusIntentRequested && t.status != kStatusIntentKept;
}

}  // namespace

CQPXView::CQPXView(CServerContext& context, CParameterStore& parameters, CEvent& stopAsked)
    : context_(context),
      parameters_(parameters),
      stopAsked_(stopAsked),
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
    starting_ = true;
    lastFailure_ = StartFailure::kRefused;
    const bool started = StartWorkers();
    if (started) lastFailure_ = StartFailure::kNone;
    starting_ = false;
    return started;
}

void CQPXView::AbandonStart() {
    if (starting_) context_.shutdown.Set();
}

bool CQPXView::StartWorkers() {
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
    if (stopAsked_.IsSet()) {
        lastFailure_ = StartFailure::kStopAsked;
        StopInterfaces();
        return false;
    }
    if (!StartListener()) return false;
    CLogWriter::Instance().Log("Interfaces initialized successfully.");
    return true;
}

// Runs the start-up discovery; while it fails the operator may retry (a service does not).
// Each retry waits a pause first and the passes are bounded, so hosts that refuse at once
// cannot turn the start into a loop; a stop asked for ends the pause, the question and the
// discovery under way.
bool CQPXView::StartHostWorker() {
    ShowProgress(hosttext::kDiscoveryProgress);
    for (int pass = 1; !hostWorker_.Start(); ++pass) {
        if (stopAsked_.IsSet()) return GiveUpHostWorker(StartFailure::kStopAsked, "");
        if (context_.parameters.Value(kParamConnectOnStartup) != "Y")
            CLogWriter::Instance().Log(kDiscoveryHosts, context_.parameters.Value(kParamPrimaryUrl).c_str(),
                                       context_.parameters.Value(kParamSecondaryUrl).c_str(),
                                       context_.settings.datawirePort);
        const std::string question = hostWorker_.ErrorText() + hosttext::kRetryQuestion;
        if (pass == kDiscoveryPasses)
            return GiveUpHostWorker(StartFailure::kHostUnreachable, FormatText(kDiscoveryGivenUp, kDiscoveryPasses));
        const int answer = AskUser(question, kNoticeCaption, IsServiceMode(), IsServiceMode() ? kAnswerNo : kAnswerYes);
        if (stopAsked_.IsSet()) return GiveUpHostWorker(StartFailure::kStopAsked, "");
        if (answer == kAnswerNone)
            return GiveUpHostWorker(StartFailure::kHostUnreachable, OneLine(question) + kNoAnswer);
        if (answer != kAnswerYes) return GiveUpHostWorker(StartFailure::kHostUnreachable, "");
        hostWorker_.Stop();
        if (stopAsked_.Wait(kRetryPauseMs)) return GiveUpHostWorker(StartFailure::kStopAsked, "");
    }
    return true;
}

bool CQPXView::GiveUpHostWorker(StartFailure failure, const std::string& reason) {
    lastFailure_ = failure;
    if (!reason.empty()) NotifyUser(reason, kNoticeCaption, true, IsServiceMode());
    StopInterfaces();
    return false;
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
        const int port = context_.settings.clientPort;
        const int listenError = OwnServer()->ListenError();
        const std::string reason = listenError != 0 ? SystemErrorText(listenError) : "no thread";
        lastFailure_ = StartFailure::kPortBusy;
        NotifyUser("Failed to start TCP/IP Server!", kNoticeCaption, false, IsServiceMode());
        CLogWriter::Instance().Log("Failed to initialize TCP/IP Server interface return code: %d. (client_port %d: %s)",
                                   result, port, reason.c_str());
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

// Waits for the sessions to end; the wait ends with the last one. No connection can be
// added once accepting has stopped, so nothing is left to watch for after that.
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
    std::unique_ptr<CQPXServer> gone;
    {
        CMutexLock guard(serverLock_);
        gone = std::move(server_);
    }
    gone.reset();  // waits for the last session outside the lock
}

}  // namespace halvex

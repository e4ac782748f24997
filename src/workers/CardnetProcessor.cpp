#include "workers/CardnetProcessor.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "base/MonitorEvents.h"
#include "base/Notice.h"
#include "base/RunMode.h"
#include "base/config/ParameterSet.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "core/ClientRefGenerator.h"
#include "core/ReturnCodes.h"
#include "core/TrafficDetail.h"
#include "core/TranCodes.h"
#include "host/HostTexts.h"
#include "host/datawire/DatawireChannel.h"
#include "host/datawire/DatawireErrors.h"
#include "host/datawire/DatawireLink.h"
#include "platform/Socket.h"
#include "platform/Tick.h"
#include "workers/DialHandOff.h"
#include "workers/HostTransport.h"

namespace halvex {

namespace {

CLogWriter& Log() { return CLogWriter::Instance(); }

// What the main thread's passes look at: queued entries (to dispatch, or to cancel for
// an abort), entries whose intent is kept, and the aborts not yet handled.
bool IsMainThreadView(const CTransaction& t) {
    return t.status == kStatusQueued || t.status == kStatusIntentKept ||
           (t.kind == kKindAbort && t.status != kStatusDelivered);
}

// Host work that has not reached an authorisation thread yet: a stop waits for it to be
// either dispatched or failed, so that no intent is left for a record that never left.
bool IsAwaitingDispatch(const CTransaction& t) {
    return t.status == kStatusIntentRequested || t.status == kStatusIntentKept;
}

// What wakes the main thread: host work, aborts and exclusive batch work. The main
// thread's own updates leave status 1.
bool IsMainThreadWork(const CTransaction& t) {
    if (t.kind == kKindAbort) return t.status != kStatusDelivered;
    return IsHostWork(t) ||
           (t.status == kStatusQueued && (t.kind == kKindExclusive || t.kind == kKindExclusiveRejected));
}

}  // namespace

CCardnetProcessor::CCardnetProcessor(CServerContext& context)
    : CWorkerThread("hx-host", kLoopMs),
      context_(context),
      queue_(context.queue),
      hosts_(context.hosts),
      inFlight_(context.shutdown),
      authorizations_("hx-host-auth", static_cast<size_t>(context_.settings.maxHostThreads), WorkSignal()) {
    queue_.WatchWork(IsMainThreadWork, WorkSignal());
}

CCardnetProcessor::~CCardnetProcessor() { Stop(); }

std::string CCardnetProcessor::ErrorText() const {
    CMutexLock guard(errorLock_);
    return errorText_;
}

void CCardnetProcessor::SetErrorText(const std::string& text) {
    CMutexLock guard(errorLock_);
    errorText_ = text;
}

bool CCardnetProcessor::Start() {
    context_.shutdown.ResetEvent();
    context_.hostCut.ResetEvent();
    SetErrorText("");
    authorizations_.SetLimit(static_cast<size_t>(context_.settings.maxHostThreads));
    switch (StartThread()) {
        case Started::kRunning: return true;
        case Started::kNoThread:
            NotifyUser(hosttext::kThreadNotStarted, hosttext::kCaption, true, IsServiceMode());
            return false;
        case Started::kBeginFailed: {
            const std::string text = ErrorText();
            NotifyUser(text.empty() ? "Success" : text, hosttext::kCaption, true, IsServiceMode());
            return false;
        }
        case Started::kStopped: break;
    }
    return false;
}

// New host work is refused first; the exchanges in flight then end on their own, within
// their own budgets and the drain's; only what still runs after it is cut (and in doubt).
void CCardnetProcessor::Stop() {
    context_.shutdown.Set();
    // Every exchange ends with a write to the queue, so its changes pace the checks.
    const uint32_t start = context_.clock.TickCount();
    uint64_t seen = queue_.ChangeCount();
    while ((inFlight_.Count() > 0 || queue_.CountIf(IsAwaitingDispatch) > 0) &&
           TickElapsed(start, context_.clock.TickCount()) < kDrainMs)
        seen = queue_.WaitForChange(seen, kDrainCheckMs);
    // A settlement that has begun ends within its own budgets, header to trailer answer: cut
    // short, the host may hold the batch while the server does not know it.
    while (context_.settlementInFlight.load()) seen = queue_.WaitForChange(seen, kDrainCheckMs);
    context_.hostCut.Set();
    inFlight_.Clear();
    StopThread();
    authorizations_.Stop();
    if (discovery_.joinable()) discovery_.join();
}

bool CCardnetProcessor::Begin() {
    transport_ = context_.parameters.Number(kParamTransportMethod);
    options_ = CurrentDatawireOptions(context_);
    if (transport_ == kTransportDialOnly) return true;
    if (context_.parameters.Value(kParamConnectOnStartup) == "Y") {
        hosts_.SetHosts(context_.settings.datawireHost1, context_.settings.datawireHost2);
        dispatchCounter_ = static_cast<uint32_t>(-1);
        return true;
    }
    dispatchCounter_ = 1;
    CDatawireLink link(context_.clientRefs.Next(), WorkerLinkServices(context_, options_, &context_.shutdown));
    if (link.DiscoverHosts()) return true;
    SetErrorText(link.GetReply().errorText);
    return false;
}

void CCardnetProcessor::Turn() {
    queue_.CopyIf(IsMainThreadView, entries_);
    AbortPass(entries_);
    DispatchPass(entries_);
    ExclusivePass();
    RepeatDiscovery();
}

// The copies change with the queue, so that the dispatch pass after it sees the cancels.
void CCardnetProcessor::AbortPass(std::vector<CTransaction>& entries) {
    for (CTransaction& abort : entries) {
        if (abort.kind != kKindAbort || abort.status == kStatusDelivered) continue;
        for (CTransaction& other : entries) {
            // A reversal carries the client address of what it reverses, but no lane owns it.
            // Queued local work is the database thread's, which may be writing it already.
            if (!IsHostWork(other) || other.status != kStatusQueued || other.clientAddress != abort.clientAddress ||
                IsReversal(other.tranCodeId))
                continue;
            other.status = kStatusCancelled;
            queue_.Update(other.queueId, other);
        }
        abort.status = kStatusDelivered;
        queue_.Update(abort.queueId, abort);
    }
}

void CCardnetProcessor::DispatchPass(std::vector<CTransaction>& entries) {
    for (CTransaction& t : entries) {
        if (!IsHostWork(t)) continue;
        if (t.status == kStatusQueued) {
            t.BuildHostRequest(context_.parameters, context_.clock);
            if (HoldsMoneyAtHost(t.tranCodeId)) {
                RequestIntent(t);
                continue;
            }
        }
        if (!authorizations_.HasFreeSlot()) return;  // the rest wait for a slot's wake-up
        const uint32_t id = inFlight_.Add();
        if (id == 0) {
            t.status = kStatusFailed;
            t.returnCode = kRcShuttingDown;
            queue_.Update(t.queueId, t);
            continue;
        }
        t.status = kStatusAuthorizing;
        queue_.Update(t.queueId, t);
        ++dispatchCounter_;
        // Once its thread runs, the entry is that thread's alone: a write from here could
        // land after the thread's result and put it back to status 2.
        if (!authorizations_.Run([this, t, id] { Authorize(t, id); })) {
            inFlight_.Remove(id);
            t.status = kStatusFailed;
            t.returnCode = kRcAuthThreadFailed;
            queue_.Update(t.queueId, t);
        }
    }
}

// The record leaves only once the database thread has committed what would undo it.
void CCardnetProcessor::RequestIntent(CTransaction& t) {
    if (context_.shutdown.IsSet()) {
        t.status = kStatusFailed;
        t.returnCode = kRcShuttingDown;
    } else {
        t.status = kStatusIntentRequested;
    }
    queue_.Update(t.queueId, t);
}

void CCardnetProcessor::ExclusivePass() {
    std::vector<CTransaction> entries;
    if (!queue_.CopyAllIfExclusive(entries) || entries.size() != 1) return;
    CTransaction& only = entries.front();
    if (only.kind != kKindExclusive && only.kind != kKindExclusiveRejected) {
        // Not batch work: it is left to the next pass, and the server goes on.
        Log().Log(hosttext::kBadBatchItem, only.queueId);
        return;
    }
    if (only.status == kStatusQueued && (only.tranCodeId == kTranBatchClose || only.tranCodeId == kTranDeleteHolds)) {
        only.status = kStatusExclusiveReleased;
        queue_.Update(only.queueId, only);
    }
}

void CCardnetProcessor::RepeatDiscovery() {
    if (dispatchCounter_ % kDiscoveryEvery != 0 || transport_ == kTransportDialOnly) return;
    ++dispatchCounter_;
    if (discoveryRunning_.load()) return;  // one discovery at a time
    if (discovery_.joinable()) discovery_.join();
    const uint32_t id = inFlight_.Add();
    if (id == 0) return;
    discoveryRunning_ = true;
    try {
        discovery_ = std::thread([this, id] { DiscoveryThread(id); });
    } catch (const std::system_error&) {
        discoveryRunning_ = false;
        inFlight_.Remove(id);
    }
}

void CCardnetProcessor::DiscoveryThread(uint32_t id) {
    pthread_setname_np(pthread_self(), "hx-host-disc");
    CDatawireLink link(context_.clientRefs.Next(), WorkerLinkServices(context_, options_, &context_.shutdown));
    Log().Log("%s", hosttext::kDiscoverySending);
    Log().Log("%s", link.DiscoverHosts() ? hosttext::kDiscoveryDone : hosttext::kDiscoveryFailed);
    inFlight_.Remove(id);
    discoveryRunning_ = false;
}

void CCardnetProcessor::Authorize(CTransaction transaction, uint32_t id) {
    HostExchange(transaction);
    inFlight_.Remove(id);  // before the write, so that the stop's drain wakes to an empty list
    queue_.Update(transaction.queueId, transaction);
}

void CCardnetProcessor::HostExchange(CTransaction& t) {
    const bool dialAllowed = transport_ == kTransportDialBackup || transport_ == kTransportDialOnly;
    if (transport_ == kTransportDialOnly || (transport_ == kTransportDialBackup && context_.dialLinkActive.IsSet())) {
        DialPath(t);
        return;
    }
    CDatawireChannel channel(context_.tls, options_);
    channel.SetShutdownEvent(&context_.hostCut);
    if (ConnectToCurrentHost(channel)) {
        DatawireSend(channel, t);
        return;
    }
    if (dialAllowed) {
        DialPath(t);
        return;
    }
    t.status = kStatusHostError;
    t.errorText = channel.GetErrorText();
    if (t.errorText.empty()) t.errorText = hosttext::kNoHost;
    Log().Log(hosttext::kInterfaceResponse, t.errorText.c_str(), t.clientAddress.c_str());
    channel.Disconnect();
}

bool CCardnetProcessor::ConnectToCurrentHost(CDatawireChannel& channel) {
    std::string host;
    if (!hosts_.GetCurrentHost(host)) {
        Log().Log("%s", hosttext::kNoHost);
        return false;
    }
    channel.SetHost(host);
    if (!channel.Connect()) {
        const std::string firstError = channel.GetErrorText();
        if (!hosts_.NextHost(host)) {
            Log().Log("%s", hosttext::kNoHost);
            return false;
        }
        Log().Log(hosttext::kTryingNextHost, firstError.c_str());
        channel.SetHost(host);
        if (!channel.Connect()) {
            Log().Log(hosttext::kConnectError, channel.GetErrorText().c_str());
            return false;
        }
    }
    Log().Log(hosttext::kConnected, channel.GetHost().c_str());
    return true;
}

void CCardnetProcessor::DatawireSend(CDatawireChannel& channel, CTransaction& t) {
    CDatawireLink link(context_.clientRefs.Next(), WorkerLinkServices(context_, options_, &context_.shutdown));
    context_.monitor.PostActivityStart(kActivityAuthorization, AuthTrafficDetail(t));
    Log().Log(hosttext::kSending, hosttext::kTruncated, t.clientAddress.c_str());
    if (link.SendAuthorization(channel, t)) {
        t.hostResponse = link.GetReply().response;
        Log().Log(hosttext::kResponse, t.hostResponse.c_str(), t.clientAddress.c_str());
        t.InterpretHostResponse(context_.crypto, context_.parameters, context_.sequence, context_.clock);
        t.status = t.isApproved ? kStatusApproved : kStatusDeclined;
        context_.monitor.PostActivityEnd(kActivityAuthorization, AuthOutcomeDetail(t));
    } else {
        const HostReply& reply = link.GetReply();
        if (reply.inDoubt && HoldsMoneyAtHost(t.tranCodeId)) {
            t.doubtReason = reply.fromDatawire && IsInDoubtDatawireCode(reply.errorCode)
                                ? hosttext::kReasonDatawireError
                                : hosttext::kReasonTimeout;
        }
        t.status = kStatusHostError;
        t.hostErrorCode = reply.errorCode;
        t.errorText = reply.errorText;
        Log().Log(hosttext::kDatawireResponse, t.errorText.c_str(), t.clientAddress.c_str());
        context_.monitor.PostNote(NoAuthResponseText(false), AuthOutcomeDetail(t));
    }
    channel.Disconnect();
}

// The dial link answers through the queue (see DialHandOff); a failure on a call that was
// already up is handed over once more after a pause, unless the record may have reached the
// host: a second record of an authorisation in doubt could be approved twice.
void CCardnetProcessor::DialPath(CTransaction& t) {
    t.useDialRetry = context_.dialLinkActive.IsSet();
    uint32_t handedAt = HandOverToDialLink(t);
    for (;;) {
        CTransaction current;
        const DialWait wait = AwaitDialAnswer(context_, t.queueId, handedAt, current);
        if (wait == DialWait::kNoDialLink) {
            t.status = kStatusHostError;
            t.errorText = hosttext::kModemNoInitResponse;
            Log().Log(hosttext::kInterfaceResponse, t.errorText.c_str(), t.clientAddress.c_str());
            break;
        }
        if (wait == DialWait::kCut) {  // the stop's drain is over: the call may have carried it
            t.status = kStatusHostError;
            t.errorText = hosttext::kExchangeCut;
            if (HoldsMoneyAtHost(t.tranCodeId)) t.doubtReason = hosttext::kReasonTimeout;
            break;
        }
        if (wait != DialWait::kAnswered || ReadDialAnswer(t, current) == DialAnswer::Final) break;
        if (context_.hostCut.Wait(kDialRetryPauseMs)) break;
        t.ClearHostResults();
        handedAt = HandOverToDialLink(t);
    }
    // Only a reply from the host is an answer; a call that never reached it is not.
    if (t.status == kStatusApproved || t.status == kStatusDeclined)
        context_.monitor.PostActivityEnd(kActivityDialAuthorization, AuthOutcomeDetail(t));
    else
        context_.monitor.PostNote(NoAuthResponseText(true), AuthOutcomeDetail(t));
}

uint32_t CCardnetProcessor::HandOverToDialLink(CTransaction& t) {
    const uint32_t handedAt = HandToDialLink(context_, t);
    context_.monitor.PostActivityStart(kActivityDialAuthorization, AuthTrafficDetail(t));
    return handedAt;
}

CCardnetProcessor::DialAnswer CCardnetProcessor::ReadDialAnswer(CTransaction& t, const CTransaction& current) {
    if (current.status == kStatusDialReplied) {
        t = current;
        t.status = t.isApproved ? kStatusApproved : kStatusDeclined;
        return DialAnswer::Final;
    }
    t = current;  // a failure, 14 or 15
    if (t.status == kStatusDialTimeout && HoldsMoneyAtHost(t.tranCodeId)) {
        t.doubtReason = hosttext::kReasonTimeout;
        Log().Log(hosttext::kDialReverseResponse, t.errorText.c_str(), t.clientAddress.c_str());
    }
    if (!t.useDialRetry || !t.doubtReason.empty()) {
        t.status = kStatusHostError;
        return DialAnswer::Final;
    }
    t.useDialRetry = false;
    return DialAnswer::TryAgain;
}

}  // namespace halvex

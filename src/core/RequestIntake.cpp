/*
 * Carries one session's frames from parse to answer: each frame is parsed against the open batch
 * count, logged masked, and then refused, answered on the spot, or queued behind a database-check
 * marker that the database thread must answer first. Queued entries are watched through the
 * session's wake signal. DeliverResponses sends finished results and marks them Delivered, and
 * ReleaseDelivered then removes those from the queue and from pendingIds_. A request's session key
 * is released at once unless it got a queue id, and DrainPending repeats delivery until the
 * session's work is gone or its time runs out.
 */
#include "core/RequestIntake.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/config/ParameterSet.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "core/CmdResponse.h"
#include "core/LaneList.h"
#include "core/RequestCrypto.h"
#include "core/RequestLogMask.h"
#include "core/ReturnCodes.h"
#include "core/TranCodes.h"
#include "platform/Socket.h"
#include "platform/Tick.h"

namespace halvex {

namespace {

constexpr int kRcInvalidRequest = 2007;
constexpr int kRcMaxLanes = 4028;
constexpr const char* kMaxLanesText = "Max Lane(s) Already Reached.";
constexpr const char* kInvalidRequestText = "Invalid Request.";
constexpr const char* kSettlementText = "Batch Settlement in Progress.";
constexpr const char* kScratchWriteText = "Scratch Write Database Error:";
constexpr const char* kHoldingText = "Holding Transaction - SL Violation -";
constexpr int kInterimConstant = 45;
// How long each wait in the database check blocks before the marker and the shutdown event are
// looked at again.
constexpr uint32_t kDatabaseCheckWaitMs = 50;
constexpr uint32_t kDrainStepMs = 100;
// Five minutes in all, looked at in steps of kDrainStepMs.
constexpr uint32_t kDrainMs = 300 * 1000;

// Frames refused before decryption keep their cipher text; only lengths may be logged.
bool WasDecrypted(const CTransaction& transaction) {
    // An abort is logged like a frame that was never decrypted, with lengths only.
    if (transaction.kind == kKindAbort) return false;
    // Any other kind that was not rejected has a decrypted field list, which is masked field by
    // field.
    if (transaction.kind != kKindRejected) return true;
    switch (transaction.returnCode) {
        case kRcWeakEncryption:
        case kRcClearText:
        case kRcOldClient:
        case kRcUnrecognizedFormat:
        // These return codes mark refusals made before or during decryption, so the frame still
        // holds cipher text.
        case kRcDecryptFailed: return false;
        default: return true;
    }
}

// An admitted request that will become a batch item and has not been stored yet: the batch
// limit counts it, so that an item the host approves always finds its place in the batch.
bool IsBatchItemInFlight(const CTransaction& t) {
    if (t.kind != kKindParsed || !IsBatchAdmissionCounted(t.tranCodeId)) return false;
    if (t.tranCodeId == kTranAuthOnly || t.tranCodeId == kTranZeroAuth) return false;  // never stored
    // Only these in-progress statuses count; any other status, such as declined, recorded or
    // delivered, is left out.
    switch (t.status) {
        case kStatusQueued:
        case kStatusAuthorizing:
        case kStatusApproved:
        case kStatusDialWaiting:
        case kStatusDialReplied:
        case kStatusDialFailed:
        case kStatusDialTimeout:
        case kStatusIntentRequested:
        case kStatusIntentKept: return true;
        default: return false;
    }
}

}  // namespace

// The wake signal is held by shared pointer so that Watch can hand the same signal to the queue
// for each entry; whether it could be made shows in IsReady.
CRequestIntake::CRequestIntake(CServerContext& context, IClientLink& link, std::string peerLabel)
    : context_(context), link_(link), peerLabel_(std::move(peerLabel)), results_(std::make_shared<CWakeSignal>()) {}

CRequestIntake::~CRequestIntake() = default;

void CRequestIntake::SendCommand(int code, char status, const std::string& text, const std::string& userTrace) {
    link_.SendToClient(ClearCommandFrame(code, status, text, userTrace));
}

void CRequestIntake::SendInterim(const std::string& userTrace) {
    char text[32];
    // Counts the request itself: the only transaction in the queue reads Queued:045:001.
    std::snprintf(text, sizeof text, "Queued:%03d:%03d", kInterimConstant, context_.queue.Count() + 1);
    SendCommand(kRcOk, 'S', text, userTrace);
}

void CRequestIntake::LogRequest(const CTransaction& transaction) const {
    const std::string shown = WasDecrypted(transaction) ? MaskDecryptedRequest(transaction.frameText)
                                                        : MaskUndecryptedFrame(transaction.frameText);
    CLogWriter::Instance().Log("Request ->[%s] from %s", shown.c_str(), peerLabel_.c_str());
}

FrameOutcome CRequestIntake::ProcessClientRequest(std::string_view frameText) {
    // Taken before parsing, so a queued request's answer latency includes parsing, the pacing hold
    // and the database check.
    arrivedAt_ = context_.clock.TickCount();
    CTransaction transaction;
    // The batch limit sees the items already stored plus the admitted ones still on their way to
    // storage.
    transaction.Parse(frameText, context_.crypto, context_.parameters,
                      context_.openItems.Get() + context_.queue.CountIf(IsBatchItemInFlight));
    transaction.clientAddress = peerLabel_;
    LogRequest(transaction);
    FrameOutcome outcome = FrameOutcome::kTaken;
    // Only a decryption failure is told apart from other refusals, so the session can limit
    // undecryptable frames on their own.
    if (transaction.kind == kKindRejected)
        outcome = transaction.returnCode == kRcDecryptFailed ? FrameOutcome::kUndecryptable : FrameOutcome::kRejected;
    Dispatch(transaction);
    // A request answered here (or refused) has no further use for its session key; a
    // queued one keeps it until its answer or its entry's removal.
    if (transaction.queueId == 0) ReleaseRequestKey(context_.crypto, transaction.keyBlock);
    return outcome;
}

void CRequestIntake::Dispatch(CTransaction& transaction) {
    // A refusal from parsing goes back as the transaction's own error frame and is never queued.
    if (transaction.kind == kKindRejected) {
        link_.SendToClient(transaction.BuildErrorResponse());
        context_.metrics.CountRequest(transaction.tranCodeId, kOutcomeRejected);
        return;
    }
    // A sale type must win a lane slot before anything else; with a single lane it may also be
    // held back to space sales apart.
    if (IsSaleType(transaction.tranCodeId)) {
        if (!context_.lanes.Admit(transaction.clientId)) {
            SendCommand(kRcMaxLanes, 'E', kMaxLanesText, "");
            context_.metrics.CountRequest(transaction.tranCodeId, kOutcomeRejected);
            return;
        }
        HoldForPacing();
    }
    // An abort takes Queued status so it enters the queue like an admitted request, but it skips
    // the interim reply below.
    if (transaction.kind == kKindAbort) transaction.status = kStatusQueued;

    if (transaction.tranCodeId == kTranBatchSummary) {
        link_.SendToClient(link_.BuildBatchSummary(transaction));
        context_.metrics.CountRequest(transaction.tranCodeId, kOutcomeAnsweredLocally);
        return;
    }
    if (transaction.tranCodeId == kTranServerVersion) {
        link_.SendToClient(transaction.BuildServerVersionResponse(context_.crypto));
        context_.metrics.CountRequest(transaction.tranCodeId, kOutcomeAnsweredLocally);
        return;
    }
    // A lane that sends without waiting for its answers (or floods aborts) gets no more of
    // the queue than its share; it is told to come back later, like during a settlement.
    if (pendingIds_.size() >= static_cast<size_t>(context_.settings.maxQueuedPerSession)) {
        // An abort beyond the share is dropped with no answer at all.
        if (transaction.kind != kKindAbort) SendCommand(kRcBatchSettlementInProgress, 'E', kSettlementText, "");
        return;
    }
    if (transaction.kind == kKindExclusive) {
        EnqueueExclusive(transaction);
        return;
    }
    if (transaction.kind == kKindParsed) {
        // A parse that found no known tran code is refused here rather than queued.
        if (transaction.tranCodeId == kTranInvalid) {
            SendCommand(kRcInvalidRequest, 'E', kInvalidRequestText, transaction.userTraceData);
            context_.metrics.CountRequest(transaction.tranCodeId, kOutcomeRejected);
            return;
        }
        // The interim reply goes out before the database check, with the queue count as it stands
        // now.
        SendInterim(transaction.userTraceData);
        transaction.status = kStatusQueued;
    }
    // Aborts and parsed requests both pass through the database check; a failed check has already
    // answered or stayed silent, so nothing more is sent here.
    if (PassDatabaseCheck(transaction)) Enqueue(transaction);
}

void CRequestIntake::HoldForPacing() {
    // Pacing applies only when the parameters allow exactly one lane.
    if (context_.parameters.Number(kParamNumberOfLanes) != 1) return;
    const uint32_t since = context_.queue.MsSinceLastSale();
    // Here since is below the gap, so the subtraction below stays positive; for example, with a
    // gap of 1000 ms and a sale 300 ms ago, the hold is 700 ms.
    if (since >= CTransactionQueue::kPacingMs) return;
    CLogWriter::Instance().Log("%s", kHoldingText);
    // The shutdown event ends the hold early.
    context_.shutdown.Wait(CTransactionQueue::kPacingMs - since);
}

// The database thread answers the marker (status 16) with status 17; hostAuthCode "1"
// means the scratch write worked. False when the request must not be queued.
bool CRequestIntake::PassDatabaseCheck(const CTransaction& transaction) {
    // The marker is an otherwise empty transaction whose status alone asks for the check; Add
    // gives it the queue id used below.
    CTransaction marker;
    marker.status = kStatusDbCheckRequested;
    if (context_.queue.Add(marker) != CTransactionQueue::kAdded) {
        // An abort is refused silently; a parsed request is told a settlement is in progress.
        if (transaction.kind == kKindParsed) SendCommand(kRcBatchSettlementInProgress, 'E', kSettlementText, "");
        return false;
    }
    // Watching the marker routes its result to this session's wake signal, and its pending id
    // counts toward the per-session share.
    AddPending(marker.queueId);

    // Waits on the session's own wake-up, which only results of its entries set, so the
    // queue's other traffic never wakes it. A wake-up taken here that was meant for another
    // of its entries is not lost: the session's loop is woken again when the check is done.
    for (;;) {
        context_.queue.CopyByIds({marker.queueId}, pendingResults_);
        // A marker no longer in the queue counts as a passed check.
        if (pendingResults_.empty()) return true;
        CTransaction& check = pendingResults_.front();
        if (check.status == kStatusDbCheckDone) {
            const bool failed = check.hostAuthCode != "1";
            if (failed) SendCommand(kRcScratchWriteError, 'E', kScratchWriteText + check.errorText, "");
            // Marking the marker Delivered lets ReleaseDelivered remove it and drop its id,
            // together with any other delivered entries of this session.
            check.status = kStatusDelivered;
            context_.queue.Update(check.queueId, check);
            ReleaseDelivered();
            if (!pendingIds_.empty()) results_->Wake();
            return !failed;
        }
        // On shutdown the request is not queued, and the marker stays in pendingIds_.
        if (context_.shutdown.IsSet()) return false;
        WaitForResults(kDatabaseCheckWaitMs);
    }
}

void CRequestIntake::Enqueue(CTransaction& transaction) {
    // Only an added request gets a pending id and an arrival tick; a refused abort is dropped
    // without an answer.
    if (context_.queue.Add(transaction) == CTransactionQueue::kAdded) {
        AddPending(transaction.queueId);
        // The queue id is paired with the arrival tick so that CountAnswer can time the answer.
        queuedAt_.emplace_back(transaction.queueId, arrivedAt_);
    } else if (transaction.kind == kKindParsed) {
        SendCommand(kRcBatchSettlementInProgress, 'E', kSettlementText, "");
        context_.metrics.CountRequest(transaction.tranCodeId, kOutcomeRejected);
    }
}

void CRequestIntake::EnqueueExclusive(CTransaction& transaction) {
    // An exclusive request gets its interim reply and skips the database check; unlike Enqueue, a
    // refusal is answered whatever the kind.
    SendInterim(transaction.userTraceData);
    transaction.status = kStatusQueued;
    if (context_.queue.AddExclusive(transaction) == CTransactionQueue::kAdded) {
        AddPending(transaction.queueId);
        queuedAt_.emplace_back(transaction.queueId, arrivedAt_);
    } else {
        SendCommand(kRcBatchSettlementInProgress, 'E', kSettlementText, "");
        context_.metrics.CountRequest(transaction.tranCodeId, kOutcomeRejected);
    }
}

// The final answer of a queued request: its outcome and the time since it arrived.
void CRequestIntake::CountAnswer(const CTransaction& transaction, int outcome) {
    context_.metrics.CountRequest(transaction.tranCodeId, outcome);
    // A transaction with no recorded arrival tick still counts its outcome but adds no latency.
    const auto it = std::find_if(queuedAt_.begin(), queuedAt_.end(),
                                 [&](const auto& entry) { return entry.first == transaction.queueId; });
    if (it == queuedAt_.end()) return;
    context_.metrics.ObserveAnswerLatency(TickElapsed(it->second, context_.clock.TickCount()));
    queuedAt_.erase(it);
}

void CRequestIntake::AddPending(int32_t id) {
    // The size of pendingIds_, markers included, is what the per-session share in Dispatch counts.
    pendingIds_.push_back(id);
    context_.queue.Watch(id, results_);
}

void CRequestIntake::DeliverResponses() {
    if (pendingIds_.empty()) return;
    context_.queue.CopyByIds(pendingIds_, pendingResults_);
    for (CTransaction& transaction : pendingResults_) {
        if (!IsSessionResult(transaction)) continue;  // its outcome is not recorded yet
        int outcome = kOutcomeApproved;
        switch (transaction.status) {
            case kStatusDeclined: outcome = kOutcomeDeclined; break;
            // A recorded result counts as approved, and its response frame is sent as it stands.
            case kStatusRecorded: break;
            case kStatusCancelled:
                outcome = kOutcomeCancelled;
                // The return code is set first, so the error response built next reflects a user
                // abort.
                transaction.returnCode = kRcUserAbort;
                transaction.BuildErrorResponse();
                break;
            case kStatusHostError:
                outcome = kOutcomeHostError;
                transaction.returnCode = kRcHostError;
                transaction.BuildErrorResponse();
                break;
            case kStatusFailed:
            case kStatusAdminFailed:
                outcome = kOutcomeFailed;
                transaction.BuildErrorResponse();
                break;
            // Any other status, Delivered included, is left for a later pass.
            default: continue;
        }
        link_.SendToClient(transaction.responseFrame);
        CountAnswer(transaction, outcome);
        // Delivered is written back to the queue so that a later pass skips the entry and
        // ReleaseDelivered removes it.
        transaction.status = kStatusDelivered;
        context_.queue.Update(transaction.queueId, transaction);
    }
}

void CRequestIntake::ReleaseDelivered() {
    if (pendingIds_.empty()) return;
    context_.queue.CopyByIds(pendingIds_, pendingResults_);
    for (const CTransaction& transaction : pendingResults_) {
        if (transaction.status != kStatusDelivered) continue;
        // Exclusive entries leave through their own removal call.
        if (transaction.kind == kKindExclusive || transaction.kind == kKindExclusiveRejected)
            context_.queue.RemoveExclusive(transaction.queueId);
        else
            context_.queue.Remove(transaction.queueId);
        // Erasing here is sound because the loop walks the copies in pendingResults_, not
        // pendingIds_.
        const auto it = std::find(pendingIds_.begin(), pendingIds_.end(), transaction.queueId);
        if (it != pendingIds_.end()) pendingIds_.erase(it);
    }
}

void CRequestIntake::WaitForResults(int timeoutMs) {
    // The signal is drained only when it fired, so the next wait blocks again until a new result
    // arrives; a timeout leaves it untouched.
    if (WaitReadable(results_->Fd(), timeoutMs) == 1) results_->Drain();
}

bool CRequestIntake::DrainPending() {
    if (pendingIds_.empty()) return true;
    const uint32_t started = context_.clock.TickCount();
    while (TickElapsed(started, context_.clock.TickCount()) < kDrainMs) {
        WaitForResults(kDrainStepMs);
        DeliverResponses();
        ReleaseDelivered();
        // A server shutdown ends the drain at once and leaves the remaining entries in the queue.
        if (pendingIds_.empty() || link_.IsServerShuttingDown()) return true;
    }
    // After the full time, whatever is still pending is removed from the queue unanswered; the
    // method returns true on every path.
    for (int32_t id : pendingIds_) context_.queue.Remove(id);
    pendingIds_.clear();
    return true;
}

}  // namespace halvex

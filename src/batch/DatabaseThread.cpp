/*
 * Runs the batch writer: Start creates the terminal database and starts a worker, then waits until
 * the worker signals running or failed. The worker opens the database, loads the open batch and
 * records whether the database is compatible. It then loops until Stop: it copies the queue and
 * runs four passes over that copy, and each pass writes the entries it changed back by queue id.
 * Between turns it waits for a queue change or 50 ms. The failure text is shared under a mutex,
 * and the compatibility flag and turn count are atomics read from other threads.
 */
#include "batch/DatabaseThread.h"

#include <pthread.h>

#include <system_error>

#include "base/CardText.h"
#include "base/CriticalStop.h"
#include "base/Money.h"
#include "base/Notice.h"
#include "base/RunMode.h"
#include "base/log/LogWriter.h"
#include "batch/BatchItemRow.h"
#include "batch/BatchTexts.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "core/ReturnCodes.h"
#include "core/SequenceCounter.h"
#include "core/TranCodes.h"
#include "host/ReversalSink.h"
#include "security/CryptoService.h"

namespace halvex {

namespace {

// Settle data is padded with blanks to this width, so "16" becomes "16" followed by 18 spaces.
constexpr size_t kSettleDataWidth = 20;

// The answer code of a void, capture or adjustment whose original could not be settled.
int ReturnCodeFor(int originalResult) {
    // Any result other than a database error, a voided original or a debit original answers as
    // record not found.
    switch (originalResult) {
        case CBatchRecords::kOriginalDatabaseError: return kRcDatabaseError;
        case CBatchRecords::kOriginalVoided: return kRcAlreadyVoided;
        case CBatchRecords::kOriginalDebit: return kRcDebitNotModifiable;
        default: return kRcRecordNotFound;
    }
}

// The same choice as ReturnCodeFor, but as the text for the log line of a failed FSA reversal.
const char* FsaReversalErrorText(int originalResult) {
    switch (originalResult) {
        case CBatchRecords::kOriginalDatabaseError: return batchtext::kFsaDatabaseError;
        case CBatchRecords::kOriginalVoided: return batchtext::kFsaVoidFound;
        case CBatchRecords::kOriginalDebit: return batchtext::kFsaDebitFound;
        default: return batchtext::kFsaNotFound;
    }
}

// Status 3 when the original was settled, else the failure with its answer code.
void SetOriginalOutcome(CTransaction& t, int originalResult) {
    if (originalResult == CBatchRecords::kOriginalDone) {
        t.status = kStatusApproved;
        return;
    }
    // A failed entry always carries a return code, so the session can answer with it.
    t.status = kStatusFailed;
    t.returnCode = ReturnCodeFor(originalResult);
}

}  // namespace

// database_ is declared before records_, so it is built before records_ is handed a reference to
// it.
CDatabaseThread::CDatabaseThread(CServerContext& context, CLogWriter& log)
    : context_(context),
      log_(log),
      records_(database_, context, log),
      settlement_(database_, context, log, records_, CCriticalStop::Instance()) {}

// Stopping here joins the worker before the members it uses are destroyed.
CDatabaseThread::~CDatabaseThread() { Stop(); }

// Stop first joins any earlier worker; the events are then reset so that a signal left from an
// earlier run cannot decide the wait below.
bool CDatabaseThread::Start() {
    Stop();
    failed_.ResetEvent();
    running_.ResetEvent();
    stopRequested_.ResetEvent();
    compatible_ = false;
    SetFailureText(std::string());

    std::string error;
    // When the creation fails before path_ is known, the default path is named in the failure text
    // instead.
    if (!CreateTerminalDatabase(path_, error)) {
        if (path_.empty()) path_ = TerminalDatabasePath();
        SetFailureText(FormatBatchText(batchtext::kCreateFailed, path_.c_str(), error.c_str()));
        return false;
    }
    try {
        // std::thread throws std::system_error when the thread cannot be created; the worker uses
        // this object until Stop joins it.
        worker_ = std::thread([this] { WorkerMain(); });
    } catch (const std::system_error&) {
        SetFailureText(batchtext::kThreadNotStarted);
        NotifyUser(batchtext::kThreadNotStarted, kNoticeCaption, false, IsServiceMode());
        return false;
    }
    // Index 0 is running_. failed_ means WorkerStart gave up, and Stop then joins the finished
    // worker and closes the database.
    if (CEvent::WaitAny({&running_, &failed_}) == 0) return true;
    Stop();
    return false;
}

// When no worker was started, joinable is false and only the close and the reset happen;
// stopRequested_ stays set until the next Start.
void CDatabaseThread::Stop() {
    stopRequested_.Set();
    if (worker_.joinable()) worker_.join();
    database_.Close();
    running_.ResetEvent();
}

// Guarded because the worker writes the text while the start thread reads it.
std::string CDatabaseThread::FailureText() const {
    std::lock_guard<std::mutex> guard(failureLock_);
    return failureText_;
}

void CDatabaseThread::SetFailureText(const std::string& text) {
    std::lock_guard<std::mutex> guard(failureLock_);
    failureText_ = text;
}

bool CDatabaseThread::RefreshCounters() {
    std::string error;
    if (records_.RefreshCounters(error)) return true;
    SetFailureText(error);
    return false;
}

// failed_ is auto-reset, so it wakes a single waiter, the one in Start.
void CDatabaseThread::WorkerMain() {
    pthread_setname_np(pthread_self(), "db-writer");
    if (!WorkerStart()) {
        failed_.Set();
        return;
    }
    running_.Set();
    MainLoop();
}

bool CDatabaseThread::WorkerStart() {
    std::string error;
    try {
        database_.Close();
        // When Open returns false, LoadOpenBatch is not called and error keeps the text it had.
        if (!database_.Open(path_) || !records_.LoadOpenBatch(error)) {
            SetFailureText(error);
            return false;
        }
        // An incompatible database does not stop the worker; the start sequence checks
        // IsCompatible itself.
        compatible_ = IsTerminalDatabaseCompatible(database_);
    } catch (const mvCDBException& e) {
        SetFailureText(e.m_strError);
        return false;
    }
    return true;
}

void CDatabaseThread::MainLoop() {
    std::vector<CTransaction> entries;
    while (!stopRequested_.IsSet()) {
        // Taken before the copy: a change made while the passes run ends the wait at once.
        const uint64_t seen = context_.queue.ChangeCount();
        // The passes work on this snapshot; only Publish puts their results back into the shared
        // queue.
        context_.queue.CopyAll(entries);
        LocalPass(entries);
        StoringPass(entries);
        AdministrationPass(entries);
        ScratchWritePass(entries);
        // Relaxed is enough: the count is only a sign of progress, and no other data is read
        // through it.
        turns_.fetch_add(1, std::memory_order_relaxed);
        // Returns early when the change count has moved past seen; otherwise it returns after
        // kLoopMs.
        context_.queue.WaitForChange(seen, kLoopMs);
    }
}

void CDatabaseThread::Publish(const CTransaction& transaction) { context_.queue.Update(transaction.queueId, transaction); }

// Works only on queued entries. A return set to approved here is stored by StoringPass in the same
// turn, because both passes walk the same vector. For example, a queued kTranReturn becomes
// approved with settle code "16" padded to 20 bytes, then StoreApproved stores it and completes it
// locally. Codes not listed here are left untouched and unpublished for the host worker.
void CDatabaseThread::LocalPass(std::vector<CTransaction>& entries) {
    for (CTransaction& t : entries) {
        if (t.status != kStatusQueued) continue;
        switch (t.tranCodeId) {
            case kTranPreAuthCapture:
            case kTranAdjustByRecordNo:
            case kTranPreAuthCaptureByRecordNo:
                SetOriginalOutcome(t, records_.UpdateOriginal(t));
                break;
            case kTranVoidSale:
            case kTranVoidReturn:
            case kTranVoidSaleByRecordNo:
            case kTranVoidReturnByRecordNo:
                SetOriginalOutcome(t, records_.MarkOriginalVoid(t));
                break;
            case kTranReturn:
                CompleteWithoutHost(t, batchtext::kReturnSettleCode);
                break;
            case kTranVoiceAuth:
                CompleteWithoutHost(t, batchtext::kVoiceAuthSettleCode);
                break;
            default:
                continue;  // for the host worker
        }
        Publish(t);
    }
}

// now is read once, so the MMDD date and the HHMM time come from the same moment even across
// midnight. The record number comes from the sequence for this transaction code.
void CDatabaseThread::CompleteWithoutHost(CTransaction& t, const char* settleCode) {
    t.settleData = settleCode;
    t.settleData.resize(kSettleDataWidth, ' ');
    const std::time_t now = context_.clock.WallTime();
    t.hostDate = FormatLocalTime(now, "%m%d");
    t.hostTime = FormatLocalTime(now, "%H%M");
    t.responseRecordNo = context_.sequence.NextFor(t.tranCodeId);
    t.status = kStatusApproved;
}

// Only the last four account digits are logged. Every entry handled here ends as recorded, except
// a store that fails in StoreApproved.
void CDatabaseThread::StoringPass(std::vector<CTransaction>& entries) {
    for (CTransaction& t : entries) {
        // Reversals are the reversal worker's to finish.
        if (t.status != kStatusApproved || t.tranCodeId == kTranDebitReversal || t.tranCodeId == kTranCreditReversal) {
            continue;
        }
        log_.Log(batchtext::kApprovedRequest, LastFour(t.account).c_str(),
                                   FormatCents(t.authorizeAmount).c_str(), t.clientAddress.c_str(),
                                   t.hostAuthCode.c_str());
        switch (t.tranCodeId) {
            case kTranReverseFsaSale:
                // The answer is built only when the original was voided; otherwise only the error
                // is logged. Either way the entry becomes recorded.
                if (const int result = records_.MarkOriginalVoid(t); result == CBatchRecords::kOriginalDone) {
                    t.BuildResponse(std::string(), context_.crypto);
                } else {
                    log_.Log(batchtext::kFsaReversalError, FsaReversalErrorText(result));
                }
                t.status = kStatusRecorded;
                break;
            case kTranVoidSale:
            case kTranVoidSaleByRecordNo:
                // A voided sale is handed on for reversal only when a sink was set; with none it
                // is completed without one.
                if (reversals_ != nullptr) reversals_->AddVoidReversal(t, batchtext::kVoidedReason);
                t.CompleteLocally(context_.crypto);
                t.status = kStatusRecorded;
                break;
            case kTranVoidReturn:
            case kTranVoidReturnByRecordNo:
            case kTranPreAuthCapture:
            case kTranAdjustByRecordNo:
            case kTranPreAuthCaptureByRecordNo:
                t.CompleteLocally(context_.crypto);  // the original was settled by the local pass
                t.status = kStatusRecorded;
                break;
            case kTranAuthOnly:
            case kTranZeroAuth:
            case kTranBalance:
                t.status = kStatusRecorded;  // nothing to keep
                break;
            default:
                StoreApproved(t);
                break;
        }
        Publish(t);
    }
}

// A failed store answers with the database error code and leaves the item unanswered as stored.
void CDatabaseThread::StoreApproved(CTransaction& t) {
    if (!records_.StoreItem(t)) {
        t.status = kStatusFailed;
        t.returnCode = kRcDatabaseError;
        return;
    }
    // Returns and voice authorisations never went to the host: their answer is made here.
    if (t.tranCodeId == kTranReturn || t.tranCodeId == kTranVoiceAuth) t.CompleteLocally(context_.crypto);
    t.status = kStatusRecorded;
}

// Handles only entries whose exclusive hold was released. Deleting holds recounts the counters
// only when it succeeded; any other administration request is a batch settlement.
void CDatabaseThread::AdministrationPass(std::vector<CTransaction>& entries) {
    for (CTransaction& t : entries) {
        if (t.status != kStatusExclusiveReleased) continue;
        int result = CBatchRecords::kAdminDone;
        if (t.tranCodeId == kTranDeleteHolds) {
            result = records_.DeleteHolds(t);
            if (result == CBatchRecords::kAdminDone) RefreshCounters();
        } else {
            result = settlement_.SendBatch(t);
        }
        if (result == CBatchRecords::kAdminDone) {
            t.status = kStatusRecorded;
        } else {
            t.status = kStatusAdminFailed;
            t.returnCode = result;
        }
        Publish(t);
        // Any further administration requests in this copy wait for a later turn.
        return;  // one administration request per turn
    }
}

void CDatabaseThread::ScratchWritePass(std::vector<CTransaction>& entries) {
    // The pointers stay valid because entries is not resized during this pass.
    std::vector<CTransaction*> checks;
    for (CTransaction& t : entries)
        if (t.status == kStatusDbCheckRequested) checks.push_back(&t);
    if (checks.empty()) return;
    // All requests of this turn share one scratch write. Each is then marked done and published,
    // carrying whatever ScratchWrite left in the entry.
    records_.ScratchWrite(checks);
    for (CTransaction* t : checks) {
        t->status = kStatusDbCheckDone;
        Publish(*t);
    }
}

}  // namespace halvex

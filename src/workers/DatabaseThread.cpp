#include "workers/DatabaseThread.h"

#include <cerrno>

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
#include "batch/db/WriteTransaction.h"
#include "core/ReturnCodes.h"
#include "core/Reversal.h"
#include "core/SequenceCounter.h"
#include "core/TranCodes.h"
#include "core/Validation.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"
#include "security/CryptoService.h"
#include "workers/ReversalSink.h"

namespace halvex {

namespace {

constexpr size_t kSettleDataWidth = 20;

// The answer code of a void, capture or adjustment whose original could not be settled.
int ReturnCodeFor(int originalResult) {
    switch (originalResult) {
        case CBatchRecords::kOriginalDatabaseError: return kRcDatabaseError;
        case CBatchRecords::kOriginalVoided: return kRcAlreadyVoided;
        case CBatchRecords::kOriginalDebit: return kRcDebitNotModifiable;
        default: return kRcRecordNotFound;
    }
}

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
    t.status = kStatusFailed;
    t.returnCode = ReturnCodeFor(originalResult);
}

// How the writer completes a request that a lane's TranCode leaves to it
// (IsCompletedLocally); kNotLocal for the rest.
enum class LocalRoute { kNotLocal, kUpdateOriginal, kVoidOriginal, kReturn, kVoiceAuth };

LocalRoute LocalRouteOf(int id) {
    switch (id) {
        case kTranPreAuthCapture:
        case kTranAdjustByRecordNo:
        case kTranPreAuthCaptureByRecordNo: return LocalRoute::kUpdateOriginal;
        case kTranVoidSale:
        case kTranVoidReturn:
        case kTranVoidSaleByRecordNo:
        case kTranVoidReturnByRecordNo: return LocalRoute::kVoidOriginal;
        case kTranReturn: return LocalRoute::kReturn;
        case kTranVoiceAuth: return LocalRoute::kVoiceAuth;
        default: return LocalRoute::kNotLocal;
    }
}

bool IsVoidOfSale(int id) { return id == kTranVoidSale || id == kTranVoidSaleByRecordNo; }

// The three outcomes of an authorisation that never reached the batch.
bool IsUnstoredOutcome(int32_t status) {
    return status == kStatusDeclined || status == kStatusHostError || status == kStatusFailed;
}

// Everything a turn looks at; the rest of the queue is never copied.
bool IsDatabaseWork(const CTransaction& t) { return IsWriterWork(t) || IsBatchAdminWork(t); }

}  // namespace

CDatabaseThread::CDatabaseThread(CServerContext& context, CLogWriter& log)
    : CWorkerThread("hx-db", kLoopMs),
      context_(context),
      log_(log),
      records_(database_, context, log),
      reversalRows_(context.crypto, context.clock, log),
      settlement_(database_, context, log, records_, context.criticalStop) {
    context_.queue.WatchWork(IsDatabaseWork, WorkSignal());
}

CDatabaseThread::~CDatabaseThread() { Stop(); }

bool CDatabaseThread::Start() {
    Stop();
    compatible_ = false;
    SetFailureText(std::string());

    std::string error;
    if (!CreateTerminalDatabase(path_, error)) {
        if (path_.empty()) path_ = TerminalDatabasePath();
        SetFailureText(FormatBatchText(batchtext::kCreateFailed, path_.c_str(), error.c_str()));
        return false;
    }
    const Started started = StartThread();
    if (started == Started::kRunning) return true;
    if (started == Started::kNoThread) {
        SetFailureText(batchtext::kThreadNotStarted);
        NotifyUser(batchtext::kThreadNotStarted, kNoticeCaption, false, IsServiceMode());
    }
    Stop();
    return false;
}

void CDatabaseThread::Stop() {
    StopThread();
    database_.Close();
}

std::string CDatabaseThread::FailureText() const {
    CMutexLock guard(failureLock_);
    return failureText_;
}

void CDatabaseThread::SetFailureText(const std::string& text) {
    CMutexLock guard(failureLock_);
    failureText_ = text;
}

bool CDatabaseThread::RefreshCounters() {
    std::string error;
    if (records_.RefreshCounters(error)) return true;
    SetFailureText(error);
    return false;
}

bool CDatabaseThread::Begin() {
    std::string error;
    try {
        database_.Close();
        if (!database_.Open(path_) || !records_.LoadOpenBatch(error)) {
            SetFailureText(error);
            return false;
        }
        compatible_ = IsTerminalDatabaseCompatible(database_);
        if (!fileWatch_.Watch(path_)) {
            SetFailureText(FormatBatchText(batchtext::kCreateFailed, path_.c_str(), SystemErrorText(errno).c_str()));
            return false;
        }
    } catch (const mvCDBException& e) {
        SetFailureText(e.m_strError);
        return false;
    }
    return true;
}

void CDatabaseThread::Turn() {
    context_.queue.CopyIf(IsDatabaseWork, entries_);
    WriterPass(entries_);
    AdministrationPass(entries_);
}

// The stop may come before a turn has seen the last outcomes (a reversal answered as the
// stop began, an approval whose lane has gone): they are recorded now, so that an approval
// is stored and an answered reversal is not sent again at the next start.
void CDatabaseThread::End() {
    context_.queue.CopyIf(IsOutcomeToRecord, entries_);
    WriterPass(entries_);
}

void CDatabaseThread::Publish(const CTransaction& transaction) {
    context_.queue.Update(transaction.queueId, transaction);
}

void CDatabaseThread::WriterPass(std::vector<CTransaction>& entries) {
    std::vector<CTransaction*> work;
    for (CTransaction& t : entries)
        if (IsWriterWork(t)) work.push_back(&t);
    if (work.empty()) return;

    std::vector<Written> written;  // their outcome stands only with the commit
    std::vector<CTransaction*> checks;
    bool scratchWritten = false;
    std::string scratchError;
    std::string failure;
    try {
        CWriteTransaction transaction(database_);
        for (CTransaction* t : work) {
            // SQLite ended the transaction after a failed write: what follows would no longer
            // belong to it, and the commit below fails.
            if (!transaction.IsOpen()) break;
            if (t->status == kStatusDbCheckRequested) {
                checks.push_back(t);
                continue;
            }
            Written step;
            step.transaction = t;
            if (WriteStep(step)) written.push_back(std::move(step));
        }
        if (!checks.empty()) scratchWritten = records_.WriteScratch(scratchError);
        transaction.Commit();
    } catch (const mvCDBException& e) {
        failure = e.m_strError;
    }
    // A commit into a file that is no longer at its path is lost at the next start.
    if (failure.empty() && !fileWatch_.IsInPlace()) {
        failure = batchtext::kDatabaseFileGone;
        if (!fileGoneLogged_) log_.Log(batchtext::kDatabaseFileGoneNotice, path_.c_str());
        fileGoneLogged_ = true;
    }

    if (failure.empty()) {
        for (Written& step : written) FinishWritten(step);
        if (scratchWritten) {
            for (CTransaction* t : checks) PassCheck(*t);
        } else {
            FailChecks(checks, scratchError);
        }
    } else {
        FailPass(work, failure);
    }
    for (CTransaction* t : work) Publish(*t);
}

// Nothing of the pass is in the database. An entry still in a working status was written by
// the pass or never reached: it fails. The counters the pass moved are read again from the
// batch. A kept row stays as it was: an approval that could not be stored is reversed now,
// and an unknown outcome at the next start.
void CDatabaseThread::FailPass(const std::vector<CTransaction*>& work, const std::string& failure) {
    std::vector<CTransaction*> checks;
    std::vector<CTransaction*> unstored;
    for (CTransaction* t : work) {
        if (t->status == kStatusDbCheckRequested) {
            checks.push_back(t);
        } else if (t->status == kStatusQueued || t->status == kStatusApproved || t->status == kStatusIntentRequested) {
            if (IsReversal(t->tranCodeId)) continue;  // its answer is recorded at the next pass
            if (t->status == kStatusApproved && t->storeRowId != 0) unstored.push_back(t);
            if (t->status != kStatusIntentRequested) records_.LogWriteError(*t, failure);
            t->status = kStatusFailed;
            t->returnCode = kRcDatabaseError;
            t->storeRowId = 0;
        } else if (IsUnstoredOutcome(t->status)) {
            t->storeRowId = 0;  // its answer goes out; the row stands for an unknown outcome
        }
    }
    FailChecks(checks, failure);
    RefreshCounters();
    ReverseUnstored(unstored);
}

// Each approval that could not be kept in the batch has its intent turned into a pending
// reversal in a transaction of its own (the pass's was rolled back).
void CDatabaseThread::ReverseUnstored(const std::vector<CTransaction*>& approvals) {
    for (CTransaction* t : approvals) {
        const int64_t rowId = t->storeRowId;
        const CTransaction reversal = ReversalOfAuthorization(*t);
        try {
            CWriteTransaction transaction(database_);
            reversalRows_.MakePending(database_, rowId, reversal);
            transaction.Commit();
        } catch (const mvCDBException& e) {
            log_.Log(batchtext::kReversalNotKept, e.m_strError.c_str());
            continue;  // the intent still stands: it is reversed at the next start
        }
        if (reversals_ != nullptr) reversals_->AddKeptReversal(reversal, rowId, batchtext::kNotStoredReason);
    }
}

bool CDatabaseThread::WriteStep(Written& step) {
    CTransaction& t = *step.transaction;
    if (t.status == kStatusIntentRequested) {
        step.newRowId = reversalRows_.KeepIntent(database_, ReversalOfAuthorization(t));
        return true;
    }
    if (IsReversal(t.tranCodeId)) {  // the host answered it: it must never go again
        reversalRows_.Forget(database_, t.storeRowId);
        return true;
    }
    if (IsUnstoredOutcome(t.status)) {
        RecordUnstoredOutcome(step);
        return true;
    }
    if (t.status == kStatusQueued) {
        LocalStep(t);
        if (t.status != kStatusApproved) return false;
        if (IsVoidOfSale(t.tranCodeId)) KeepVoidReversal(step);
    }
    return StoreStep(step);
}

// A decline or a certain failure forgets the intent; an unknown outcome turns it into the
// reversal that gives the authorisation back.
void CDatabaseThread::RecordUnstoredOutcome(Written& step) {
    CTransaction& t = *step.transaction;
    if (t.doubtReason.empty()) {
        reversalRows_.Forget(database_, t.storeRowId);
        return;
    }
    ReverseIntent(step, t.doubtReason);
}

// The intent becomes the pending reversal of the authorisation, in the pass's commit.
void CDatabaseThread::ReverseIntent(Written& step, const std::string& reason) {
    const CTransaction& t = *step.transaction;
    step.reversal = ReversalOfAuthorization(t);
    step.reversalRowId = t.storeRowId;
    step.reason = reason;
    reversalRows_.MakePending(database_, t.storeRowId, step.reversal);
}

// A voided sale is reversed at the host; its reversal is kept in the void's own commit.
void CDatabaseThread::KeepVoidReversal(Written& step) {
    step.reversal = MakeReversal(*step.transaction, kTranCreditReversal);
    step.reversalRowId = reversalRows_.KeepPending(database_, step.reversal);
    step.reason = batchtext::kVoidedReason;
}

void CDatabaseThread::LocalStep(CTransaction& t) {
    switch (LocalRouteOf(t.tranCodeId)) {
        case LocalRoute::kUpdateOriginal: SetOriginalOutcome(t, records_.UpdateOriginal(t)); break;
        case LocalRoute::kVoidOriginal: SetOriginalOutcome(t, records_.MarkOriginalVoid(t)); break;
        case LocalRoute::kReturn: CompleteWithoutHost(t, batchtext::kReturnSettleCode); break;
        case LocalRoute::kVoiceAuth: CompleteWithoutHost(t, batchtext::kVoiceAuthSettleCode); break;
        case LocalRoute::kNotLocal: break;
    }
}

void CDatabaseThread::CompleteWithoutHost(CTransaction& t, const char* settleCode) {
    t.settleData = settleCode;
    t.settleData.resize(kSettleDataWidth, ' ');
    const std::time_t now = context_.clock.WallTime();
    t.hostDate = FormatLocalTime(now, "%m%d");
    t.hostTime = FormatLocalTime(now, "%H%M");
    t.responseRecordNo = context_.sequence.NextFor(t.tranCodeId);
    t.status = kStatusApproved;
}

bool CDatabaseThread::StoreStep(Written& step) {
    CTransaction& t = *step.transaction;
    log_.Log(batchtext::kApprovedRequest, LastFour(t.account).c_str(), FormatCents(t.authorizeAmount).c_str(),
             t.clientAddress.c_str(), t.hostAuthCode.c_str());
    const LocalRoute route = LocalRouteOf(t.tranCodeId);
    // A void, capture or adjustment changed its original in the local step: nothing more to store.
    if (route == LocalRoute::kUpdateOriginal || route == LocalRoute::kVoidOriginal) return true;
    switch (t.tranCodeId) {
        case kTranReverseFsaSale:
            if (const int result = records_.MarkOriginalVoid(t); result != CBatchRecords::kOriginalDone) {
                log_.Log(batchtext::kFsaReversalError, FsaReversalErrorText(result));
                t.status = kStatusRecorded;
                return false;
            }
            return true;
        case kTranAuthOnly:
        case kTranZeroAuth:
        case kTranBalance:
            // Nothing to keep in the batch; the intent goes with the answer.
            if (t.storeRowId == 0) {
                t.status = kStatusRecorded;
                return false;
            }
            reversalRows_.Forget(database_, t.storeRowId);
            return true;
        default: return StoreApproved(step);
    }
}

// The batch limit is kept at admission, where the items still on their way count too: an
// item the host approved is never refused here. One that cannot be written is reversed, in
// the same commit that forgets its intent.
bool CDatabaseThread::StoreApproved(Written& step) {
    CTransaction& t = *step.transaction;
    if (records_.StoreItem(t)) {
        if (t.storeRowId != 0) reversalRows_.Forget(database_, t.storeRowId);
        return true;
    }
    t.status = kStatusFailed;
    t.returnCode = kRcDatabaseError;
    if (t.storeRowId == 0) return false;
    ReverseIntent(step, batchtext::kNotStoredReason);
    return true;
}

void CDatabaseThread::FinishWritten(Written& step) {
    CTransaction& t = *step.transaction;
    if (step.reversalRowId != 0 && reversals_ != nullptr)
        reversals_->AddKeptReversal(step.reversal, step.reversalRowId, step.reason);
    if (t.status == kStatusIntentRequested) {
        t.storeRowId = step.newRowId;
        t.status = kStatusIntentKept;
        return;
    }
    t.storeRowId = 0;
    if (IsReversal(t.tranCodeId) || IsUnstoredOutcome(t.status)) return;  // its answer stands as it is
    if (t.tranCodeId == kTranReverseFsaSale) {
        t.BuildResponse(std::string(), context_.crypto, context_.parameters);
    } else if (IsCompletedLocally(t.tranCodeId)) {
        t.CompleteLocally(context_.crypto, context_.parameters);  // never went to the host: the answer is made here
    }  // the rest are answered with the host's reply
    t.status = kStatusRecorded;
}

void CDatabaseThread::PassCheck(CTransaction& t) {
    t.status = kStatusDbCheckDone;
    t.returnCode = kRcScratchWriteError;
    t.hostAuthCode = "1";
}

void CDatabaseThread::FailChecks(const std::vector<CTransaction*>& checks, const std::string& error) {
    if (checks.empty()) return;
    const std::string text = FormatBatchText(batchtext::kScratchWriteError, error.c_str());
    log_.Log("%s", text.c_str());
    for (CTransaction* t : checks) {
        t->status = kStatusDbCheckDone;
        t->returnCode = kRcScratchWriteError;
        t->hostAuthCode = "0";
        t->errorText = text;
    }
}

void CDatabaseThread::AdministrationPass(std::vector<CTransaction>& entries) {
    for (CTransaction& t : entries) {
        if (!IsBatchAdminWork(t)) continue;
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
        return;  // one administration request per turn
    }
}

}  // namespace halvex

/*
 * Turns transactions into reversals and sees each one through the main queue. AddReversal and
 * AddVoidReversal save the reversal to the optional store, append it to waiting_ under lock_ and
 * wake the thread with added_. Each cycle of WorkerMain runs three steps in order: TakeOver moves
 * waiting reversals into the queue, CheckFinished marks ended ones delivered and retries host
 * errors, and Purge removes delivered entries. pending_ is touched only by the worker thread, and
 * pendingCount_ mirrors its size under lock_ for PendingCount. Start empties both lists, so
 * RequeueStored and any adds must come after it.
 */
#include "host/ReversalWorker.h"

#include <pthread.h>

#include <iterator>
#include <system_error>

#include "base/Notice.h"
#include "base/RunMode.h"
#include "base/log/LogWriter.h"
#include "core/ReturnCodes.h"
#include "core/TranCodes.h"
#include "core/TransactionQueue.h"

namespace halvex {

namespace {

constexpr const char* kThreadNotStarted = "The ReverseWorker thread could NOT be started.\r\nThis error is FATAL!";
constexpr const char* kAdding = "Adding Reversal (Attempt# %d) for this Transaction Acct:%s PurchAmt:%s -- because %s";
constexpr const char* kCompleted = "Completed Reversal (on Attempt# %d) for this Transaction Acct:%s PurchAmt:%s ";
constexpr const char* kPreviousFailed = "PreviousReversalFailed";
constexpr const char* kKeptAtLastStop = "PendingAtLastStop";

// Shows only the first four characters plus "...", so "4111222233334444" is logged as "4111..."; a
// shorter account is shown whole.
std::string AccountStart(const std::string& account) { return account.substr(0, 4) + "..."; }

// Empties what the host wrote, so that the reversal goes out as a new request.
void ClearHostResults(CTransaction& t) {
    t.hostRequest.clear();
    t.hostResponse.clear();
    t.hostAuthCode.clear();
    t.errorText.clear();
    t.responseText.clear();
    t.responseRecordNo.clear();
    t.cvvResult.clear();
    t.avsResult.clear();
    t.balanceAmount.clear();
    t.responseAcqRefData.clear();
    t.accountToken.clear();
    t.hostDate.clear();
    t.hostTime.clear();
    t.adminText.clear();
    // Batch totals and the control number are cleared too, so nothing of an earlier host answer
    // rides along with the reversal.
    for (std::string* total : {&t.batchNo, &t.batchItemCount, &t.netBatchTotal, &t.creditPurchaseCount,
                               &t.creditPurchaseAmount, &t.creditReturnCount, &t.creditReturnAmount,
                               &t.debitPurchaseCount, &t.debitPurchaseAmount, &t.debitReturnCount,
                               &t.debitReturnAmount, &t.controlNo}) {
        total->clear();
    }
    t.isApproved = false;
    t.isCaptured = false;
    t.isAdminSuccess = false;
    t.hostErrorCode = 0;
}

}  // namespace

CReversalWorker::CReversalWorker(CTransactionQueue& queue, CLogWriter& log) : queue_(queue), log_(log) {}

CReversalWorker::~CReversalWorker() { Stop(); }

bool CReversalWorker::Start() {
    // Joining any earlier thread first lets Start be called again without two threads sharing
    // pending_.
    Stop();
    {
        std::lock_guard<std::mutex> guard(lock_);
        waiting_.clear();
        pending_.clear();
        pendingCount_ = 0;
    }
    running_.ResetEvent();
    failed_.ResetEvent();
    // stopRequested_ stays set after a Stop, so it must be reset before the new thread starts, or
    // its loop would end after one cycle.
    stopRequested_.ResetEvent();
    try {
        worker_ = std::thread([this] { WorkerMain(); });
    } catch (const std::system_error&) {
        NotifyUser(kThreadNotStarted, kNoticeCaption, false, IsServiceMode());
        return false;
    }
    // Index 0 is running_, set as the thread's first step. Any other result stops the thread and
    // reports failure.
    if (CEvent::WaitAny({&running_, &failed_}) == 0) return true;
    Stop();
    return false;
}

void CReversalWorker::Stop() {
    stopRequested_.Set();
    if (worker_.joinable()) worker_.join();
    running_.ResetEvent();
}

void CReversalWorker::AddReversal(const CTransaction& transaction, const std::string& reason) {
    // A reversal that is already a credit reversal keeps that code when retried; every other code
    // becomes a debit reversal.
    Add(transaction, transaction.tranCodeId == kTranCreditReversal ? kTranCreditReversal : kTranDebitReversal, reason);
}

void CReversalWorker::AddVoidReversal(const CTransaction& transaction, const std::string& reason) {
    Add(transaction, kTranCreditReversal, reason);
}

void CReversalWorker::Add(CTransaction reversal, int32_t tranCodeId, const std::string& reason) {
    reversal.tranCodeId = tranCodeId;
    reversal.tranCodeName = "Reversal";
    reversal.status = kStatusQueued;
    reversal.kind = kKindParsed;
    ClearHostResults(reversal);
    if (tranCodeId == kTranCreditReversal) reversal.responseRefNo.clear();
    // The first hand-over counts as attempt 1. With kMostAttempts 2, attempt 1 ending in a host
    // error is sent once more as attempt 2, and attempt 2 is not retried.
    ++reversal.reversalAttempt;
    log_.Log(kAdding, reversal.reversalAttempt, AccountStart(reversal.account).c_str(), reversal.purchaseAmount.c_str(),
             reason.c_str());
    // A reversal the store could not keep gets id 0 and still runs, in memory only.
    const int64_t storeId = store_ != nullptr ? store_->Save(reversal) : 0;
    Enqueue(std::move(reversal), storeId);
}

void CReversalWorker::RequeueStored() {
    if (store_ == nullptr) return;
    for (IReversalStore::Kept& kept : store_->LoadPending()) {
        const CTransaction& t = kept.transaction;
        log_.Log(kAdding, t.reversalAttempt, AccountStart(t.account).c_str(), t.purchaseAmount.c_str(), kKeptAtLastStop);
        // A requeued reversal keeps its stored attempt count, since it does not pass through Add.
        Enqueue(std::move(kept.transaction), kept.id);
    }
}

void CReversalWorker::Enqueue(CTransaction reversal, int64_t storeId) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        waiting_.push_back({std::move(reversal), storeId});
    }
    // Set after the lock is released, so the woken thread can take the list at once.
    added_.Set();
}

std::vector<int32_t> CReversalWorker::PendingIds() const {
    std::vector<int32_t> ids;
    ids.reserve(pending_.size());
    for (const Pending& p : pending_) ids.push_back(p.queueId);
    return ids;
}

// Returns 0 when the queue id is not pending. Like PendingIds, it reads pending_ without the lock
// and is for the worker thread only.
int64_t CReversalWorker::StoreIdOf(int32_t queueId) const {
    for (const Pending& p : pending_) {
        if (p.queueId == queueId) return p.storeId;
    }
    return 0;
}

size_t CReversalWorker::PendingCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_.size() + pendingCount_;
}

void CReversalWorker::WorkerMain() {
    pthread_setname_np(pthread_self(), "ReverseWorker");
    running_.Set();
    do {
        TakeOver();
        CheckFinished();
        Purge();
    } while (CEvent::WaitAny({&stopRequested_, &added_}, kCycleMs) != 0);
}

void CReversalWorker::TakeOver() {
    std::vector<Waiting> taken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Swapping the list out means queue_.Add runs without lock_ held, so adders are never
        // blocked by the queue.
        taken.swap(waiting_);
    }
    std::vector<Waiting> refused;
    for (Waiting& reversal : taken) {
        if (queue_.Add(reversal.transaction) == CTransactionQueue::kAdded) {
            pending_.push_back({reversal.transaction.queueId, reversal.storeId});
        } else {
            refused.push_back(std::move(reversal));  // batch work holds the queue: next cycle
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Refused reversals go back in front of any added meanwhile, so the oldest is offered first
    // again.
    waiting_.insert(waiting_.begin(), std::make_move_iterator(refused.begin()), std::make_move_iterator(refused.end()));
    pendingCount_ = pending_.size();
}

void CReversalWorker::CheckFinished() {
    std::vector<CTransaction> entries;
    queue_.CopyByIds(PendingIds(), entries);
    for (CTransaction& t : entries) {
        if (t.status == kStatusApproved || t.status == kStatusDeclined) {
            log_.Log(kCompleted, t.reversalAttempt, AccountStart(t.account).c_str(), t.purchaseAmount.c_str());
        } else if (t.status == kStatusHostError) {
            // The retry is saved through Add before the old record is removed below, so a crash
            // between the two leaves at least one kept copy.
            if (t.reversalAttempt < kMostAttempts) AddReversal(t, kPreviousFailed);
            log_.Log("%s", AnswerForReturnCode(t.returnCode, t.errorText).text.c_str());
        } else {
            continue;  // still on its way
        }
        // Delivered entries stay in the queue until Purge removes them later in the same cycle.
        t.status = kStatusDelivered;
        queue_.Update(t.queueId, t);
        if (store_ != nullptr) store_->Remove(StoreIdOf(t.queueId));  // a retry is kept as a new one
    }
}

void CReversalWorker::Purge() {
    std::vector<CTransaction> entries;
    queue_.CopyByIds(PendingIds(), entries);
    // An id whose entry has gone (the queue was emptied) is dropped with the finished ones.
    std::vector<Pending> running;
    for (const CTransaction& t : entries) {
        if (t.status == kStatusDelivered) {
            queue_.Remove(t.queueId);
        } else {
            running.push_back({t.queueId, StoreIdOf(t.queueId)});
        }
    }
    pending_.swap(running);
    std::lock_guard<std::mutex> guard(lock_);
    // Readers of PendingCount see the new size only once it is published here under the lock.
    pendingCount_ = pending_.size();
}

}  // namespace halvex

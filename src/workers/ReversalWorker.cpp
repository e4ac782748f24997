/*
 * Keeps every unanswered reversal in reversals_ under lock_, feeds each due one into the main
 * transaction queue as a single attempt, and reads the attempts back each turn to drop the
 * answered ones and reschedule the failed ones with a doubling wait. Other threads only append,
 * through Keep; the worker thread alone changes or erases entries, which lets SendDue and
 * CheckAttempts release the lock around queue calls. Turn runs CheckAttempts before SendDue, so an
 * attempt that has just failed already carries its new wait when due entries are picked.
 */
#include "workers/ReversalWorker.h"

#include <algorithm>

#include "base/Notice.h"
#include "base/RunMode.h"
#include "base/log/LogWriter.h"
#include "core/ReturnCodes.h"
#include "core/Reversal.h"
#include "core/TranCodes.h"
#include "core/TransactionQueue.h"
#include "platform/Clock.h"
#include "platform/Tick.h"

namespace halvex {

namespace {

constexpr const char* kThreadNotStarted = "The ReverseWorker thread could NOT be started.\r\nThis error is FATAL!";
constexpr const char* kAdding = "Adding Reversal (Attempt# %d) for this Transaction Acct:%s PurchAmt:%s -- because %s";
constexpr const char* kCompleted = "Completed Reversal (on Attempt# %d) for this Transaction Acct:%s PurchAmt:%s ";
constexpr const char* kPreviousFailed = "PreviousReversalFailed";
constexpr const char* kKeptAtLastStop = "PendingAtLastStop";
constexpr const char* kUnknownAtLastStop = "OutcomeUnknownAtLastStop";
constexpr const char* kRetryIn = "Reversal (Attempt# %d) Failed - Next Attempt in %u s";

// A shorter account is shown whole: "41" gives "41..." and an empty one gives "...".
std::string AccountStart(const std::string& account) { return account.substr(0, 4) + "..."; }

// Whether an attempt has ended, and how: the host answered (its answer already recorded, so
// that a stop or a crash never sends it again), or it failed (any other end, the entry's
// disappearance included).
enum class Attempt { kRunning, kAnswered, kFailed };

// An approved or declined entry still counts as running while storeRowId is nonzero. SendDue sets
// it to the row id, and the answer is taken as recorded only once it reads 0. Statuses not listed
// keep the attempt running.
Attempt AttemptOf(const CTransaction& t) {
    switch (t.status) {
        case kStatusApproved:
        case kStatusDeclined: return t.storeRowId == 0 ? Attempt::kAnswered : Attempt::kRunning;
        case kStatusHostError:
        case kStatusFailed:
        case kStatusCancelled: return Attempt::kFailed;
        default: return Attempt::kRunning;
    }
}

}  // namespace

CReversalWorker::CReversalWorker(CTransactionQueue& queue, const IClock& clock, CLogWriter& log)
    : CWorkerThread("hx-reversal", kCycleMs), queue_(queue), clock_(clock), log_(log) {
    queue_.WatchWork(IsEndedReversal, WorkSignal());
}

CReversalWorker::~CReversalWorker() { Stop(); }

// Stops any thread first, so Start always begins from a stopped one. The list is emptied because
// the store still holds every row and RequeueStored refills it. A failed start tells the user.
bool CReversalWorker::Start() {
    Stop();
    {
        CMutexLock guard(lock_);
        reversals_.clear();
    }
    if (StartThread() == Started::kRunning) return true;
    NotifyUser(kThreadNotStarted, kNoticeCaption, false, IsServiceMode());
    return false;
}

void CReversalWorker::Stop() { StopThread(); }

void CReversalWorker::AddKeptReversal(const CTransaction& reversal, int64_t rowId, const std::string& reason) {
    Keep(reversal, rowId, clock_.WallTime(), reason.c_str());
}

// Without a store nothing is requeued. Each row goes back to queued status and keeps its first
// wall time, so the backlog's age spans the earlier run. wasIntent picks the reason that is
// logged.
void CReversalWorker::RequeueStored() {
    if (store_ == nullptr) return;
    for (IReversalStore::Kept& kept : store_->LoadPending()) {
        CTransaction reversal = kept.transaction;
        reversal.status = kStatusQueued;
        Keep(std::move(reversal), kept.id, kept.created, kept.wasIntent ? kUnknownAtLastStop : kKeptAtLastStop);
    }
}

// retryMs starts at 0 and waitingSince at now, so the next SendDue finds the reversal due at once.
// Wake cuts the thread's sleep short for it.
void CReversalWorker::Keep(CTransaction reversal, int64_t rowId, std::time_t since, const char* reason) {
    log_.Log(kAdding, reversal.reversalAttempt, AccountStart(reversal.account).c_str(), reversal.purchaseAmount.c_str(),
             reason);
    Reversal kept;
    kept.transaction = std::move(reversal);
    kept.rowId = rowId;
    kept.since = since;
    kept.waitingSince = clock_.TickCount();
    {
        CMutexLock guard(lock_);
        reversals_.push_back(std::move(kept));
    }
    Wake();
}

// oldestSince 0 also means none has been seen yet. With since values 300, 120 and 200 it becomes
// 300, then 120, and stays 120.
CReversalWorker::Backlog CReversalWorker::GetBacklog() const {
    CMutexLock guard(lock_);
    Backlog backlog;
    backlog.count = reversals_.size();
    for (const Reversal& r : reversals_)
        if (backlog.oldestSince == 0 || r.since < backlog.oldestSince) backlog.oldestSince = r.since;
    return backlog;
}

void CReversalWorker::Turn() {
    CheckAttempts();
    SendDue();
}

// Only reversals waiting for an attempt count. One with retryMs 4000 that has waited 3900 ms gives
// 100. One past its wait gives 0. With none, the wait is the full 150 ms cycle.
uint32_t CReversalWorker::NextWaitMs() const {
    const uint32_t now = clock_.TickCount();
    uint32_t wait = kCycleMs;
    CMutexLock guard(lock_);
    for (const Reversal& r : reversals_) {
        if (r.queueId != 0) continue;
        const uint32_t waited = TickElapsed(r.waitingSince, now);
        wait = std::min(wait, waited >= r.retryMs ? 0 : r.retryMs - waited);
    }
    return wait;
}

// Only this thread changes or removes reversals; others only append, so the indices taken
// under the lock still name the same reversals when it is taken again.
void CReversalWorker::SendDue() {
    const uint32_t now = clock_.TickCount();
    std::vector<std::pair<size_t, CTransaction>> due;
    {
        CMutexLock guard(lock_);
        for (size_t i = 0; i < reversals_.size(); ++i) {
            const Reversal& r = reversals_[i];
            if (r.queueId != 0 || TickElapsed(r.waitingSince, now) < r.retryMs) continue;
            due.emplace_back(i, r.transaction);
            // The answer is the database thread's to record before anyone acts on it.
            due.back().second.storeRowId = r.rowId;
        }
    }
    // Add runs without the lock. An entry it refuses keeps queueId 0 and is picked again on the
    // next turn. The id is read from the copy after Add.
    for (auto& [index, transaction] : due) {
        if (queue_.Add(transaction) != CTransactionQueue::kAdded) continue;  // batch work holds the queue
        CMutexLock guard(lock_);
        reversals_[index].queueId = transaction.queueId;
    }
}

// The ids are taken under the lock and the queue is read without it. CopyByIds can return fewer
// entries than ids, and the last loop catches those.
void CReversalWorker::CheckAttempts() {
    std::vector<int32_t> ids;
    {
        CMutexLock guard(lock_);
        for (const Reversal& r : reversals_)
            if (r.queueId != 0) ids.push_back(r.queueId);
    }
    if (ids.empty()) return;
    std::vector<CTransaction> entries;
    queue_.CopyByIds(ids, entries);
    for (const CTransaction& t : entries) {
        const Attempt attempt = AttemptOf(t);
        if (attempt == Attempt::kRunning) continue;
        if (attempt == Attempt::kAnswered) {
            log_.Log(kCompleted, t.reversalAttempt, AccountStart(t.account).c_str(), t.purchaseAmount.c_str());
        } else {
            log_.Log("%s", AnswerForReturnCode(t.returnCode, t.errorText).text.c_str());
        }
        // Its wait begins before the attempt leaves the queue, so nobody sees it gone earlier.
        EndAttempt(t.queueId, attempt == Attempt::kAnswered);
        queue_.Remove(t.queueId);
    }
    // An attempt whose entry has gone (the queue was emptied) failed.
    for (const int32_t id : ids) {
        if (std::none_of(entries.begin(), entries.end(), [id](const CTransaction& t) { return t.queueId == id; }))
            EndAttempt(id, false);
    }
}

// Returns at once when no reversal holds queueId, as for an id already ended.
void CReversalWorker::EndAttempt(int32_t queueId, bool answered) {
    CTransaction next;
    uint32_t retryMs = 0;
    int32_t failedAttempt = 0;
    {
        CMutexLock guard(lock_);
        const auto it = std::find_if(reversals_.begin(), reversals_.end(),
                                     [queueId](const Reversal& r) { return r.queueId == queueId; });
        if (it == reversals_.end()) return;
        if (answered) {
            reversals_.erase(it);
            return;
        }
        // The first failure waits 1000 ms, and each later one doubles the wait: 2000, 4000 and on
        // to 256000, then 300000 from the tenth failure on.
        it->retryMs = it->retryMs == 0 ? kFirstRetryMs : std::min(2 * it->retryMs, kLongestRetryMs);
        it->waitingSince = clock_.TickCount();
        it->queueId = 0;
        failedAttempt = it->transaction.reversalAttempt;
        // MakeReversal builds the next attempt from the failed one. Both log lines use copies
        // taken under the lock, after it is released.
        it->transaction = MakeReversal(it->transaction, it->transaction.tranCodeId);
        next = it->transaction;
        retryMs = it->retryMs;
    }
    log_.Log(kRetryIn, failedAttempt, retryMs / 1000);
    log_.Log(kAdding, next.reversalAttempt, AccountStart(next.account).c_str(), next.purchaseAmount.c_str(),
             kPreviousFailed);
}

}  // namespace halvex

/*
 * Keeps a list of transaction copies under one mutex. Ids come from a sequence that wraps around,
 * and a change counter paired with a condition wakes any thread waiting for the queue to change.
 * Every call that changes the list does its work under the lock and gathers the signals it must
 * wake into a local list. It wakes them, and releases any removed session key, only after the lock
 * is let go. Add and AddExclusive share AppendLocked, Update and UpdateIfStatus share UpdateEntry,
 * and Remove, RemoveExclusive and Clear hand the removed key blocks to ReleaseKeyOf. While an
 * exclusive entry is queued, Add refuses new work until that entry is removed or the queue is
 * cleared.
 */
#include "core/TransactionQueue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/log/LogWriter.h"
#include "core/RequestCrypto.h"
#include "core/TranCodes.h"
#include "platform/Tick.h"

namespace halvex {

namespace {

// The arguments are, in order: the queue id, the current status and its name, then the requested
// status and its name. The log line and the checked-build stderr line both use this text, so they
// read the same.
constexpr const char* kRefusedText =
    "Queue entry %d: status %d (%s) may not change to %d (%s); the change was refused.";

}  // namespace

// The last sale is placed one pacing interval in the past, so the first sale is never held.
CTransactionQueue::CTransactionQueue(const IClock& clock, CCryptoService* keys)
    : clock_(clock), keys_(keys), lastSaleTick_(clock.TickCount() - kPacingMs) {}

// Does nothing for a queue built without a crypto service or for an entry that carried no key
// block. It must be called without the lock held.
void CTransactionQueue::ReleaseKeyOf(const std::string& keyBlock) {
    if (keys_ != nullptr && !keyBlock.empty()) ReleaseRequestKey(*keys_, keyBlock);
}

int32_t CTransactionQueue::AppendLocked(CTransaction& transaction) {
    // Ids run from 1 to kLastId and then wrap back to 1, so 0 is never handed out. For example,
    // the call after id 999999 yields 1.
    nextId_ = nextId_ >= kLastId ? 1 : nextId_ + 1;
    transaction.queueId = static_cast<int32_t>(nextId_);
    // The id is written into the caller's record before the copy is stored, so the stored copy and
    // the caller both carry it.
    entries_.push_back(transaction);
    ++count_;
    ChangedLocked();
    return kAdded;
}

// The counter is bumped before the notify, so a waiter that compares against its last seen count
// sees every change, even one made between two of its calls.
void CTransactionQueue::ChangedLocked() {
    ++changeCount_;
    changed_.NotifyAll();
}

int32_t CTransactionQueue::Add(CTransaction& transaction) {
    WakeList wake;
    {
        CMutexLock guard(lock_);
        // The sale stamp comes before the exclusive check, so a refused sale still restarts the
        // interval that MsSinceLastSale reports.
        if (IsSaleType(transaction.tranCodeId)) lastSaleTick_ = clock_.TickCount();
        if (exclusiveActive_) return kRefused;
        AppendLocked(transaction);
        // Work watches are matched against the caller's record, which now holds the same fields
        // and id as the stored copy.
        CollectWorkLocked(transaction, wake);
    }
    for (const auto& signal : wake) signal->Wake();  // outside the lock: a system call
    return kAdded;
}

int32_t CTransactionQueue::AddExclusive(CTransaction& transaction) {
    WakeList wake;
    {
        CMutexLock guard(lock_);
        // The stamp is made unconditionally, even when the next line refuses the entry.
        lastSaleTick_ = clock_.TickCount();
        if (exclusiveActive_) return kRefused;
        exclusiveActive_ = true;
        AppendLocked(transaction);
        // The id is remembered so that RemoveLocked can tell when this particular entry leaves and
        // end the exclusive period.
        exclusiveId_ = transaction.queueId;
        CollectWorkLocked(transaction, wake);
    }
    for (const auto& signal : wake) signal->Wake();
    return kAdded;
}

void CTransactionQueue::CollectWorkLocked(const CTransaction& entry, WakeList& wake) const {
    for (const WorkWatch& watch : workWatches_) {
        if (!watch.wanted(entry)) continue;
        // Watches whose signal is already destroyed are skipped here; they leave the vector only
        // when WatchWork prunes them.
        if (auto signal = watch.signal.lock()) wake.push_back(std::move(signal));
    }
}

void CTransactionQueue::WatchWork(bool (*wanted)(const CTransaction&), const std::shared_ptr<CWakeSignal>& signal) {
    CMutexLock guard(lock_);
    // Dead watches are pruned only when a new watch is registered, which stops the vector from
    // growing with workers that have gone.
    std::erase_if(workWatches_, [](const WorkWatch& watch) { return watch.signal.expired(); });
    workWatches_.push_back({wanted, signal});
}

// Linear search over the list, since ids are not indexed.
std::list<CTransaction>::iterator CTransactionQueue::FindLocked(int32_t id) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [id](const CTransaction& entry) { return entry.queueId == id; });
}

// Returns a copy, so the caller may change it freely; a change reaches the queue only through
// Update or UpdateIfStatus.
bool CTransactionQueue::Find(int32_t id, CTransaction& transaction) const {
    CMutexLock guard(lock_);
    for (const auto& entry : entries_) {
        if (entry.queueId == id) {
            transaction = entry;
            return true;
        }
    }
    return false;
}

// `from` receives the entry's status before the write whenever the entry exists, so Update can log
// a refused change.
CTransactionQueue::Write CTransactionQueue::UpdateEntry(int32_t id, int32_t expected, const CTransaction& transaction,
                                                        int32_t& from) {
    std::shared_ptr<CWakeSignal> watcher;
    WakeList wake;
    {
        CMutexLock guard(lock_);
        const auto it = FindLocked(id);
        if (it == entries_.end()) return Write::kGone;
        from = it->status;
        // For example, expected 3 with the entry now at 4 returns kNotExpected and leaves the
        // entry untouched. An expected value of -1 skips this check.
        if (expected >= 0 && from != expected) return Write::kNotExpected;
        if (!IsAllowedTransition(from, transaction.status)) return Write::kRefused;
        *it = transaction;
        ChangedLocked();
        // The session watcher is woken only when the new status is one the session acts on;
        // intermediate steps wake nobody.
        const auto watched = IsSessionResult(transaction) ? watchers_.find(id) : watchers_.end();
        if (watched != watchers_.end()) watcher = watched->second;
        CollectWorkLocked(*it, wake);
    }
    if (watcher) watcher->Wake();  // outside the lock: a system call
    for (const auto& signal : wake) signal->Wake();
    return Write::kDone;
}

bool CTransactionQueue::Update(int32_t id, const CTransaction& transaction) {
    int32_t from = 0;
    const Write write = UpdateEntry(id, -1, transaction, from);
    // kGone and kNotExpected return without logging; only a refused transition is reported.
    if (write != Write::kRefused) return write == Write::kDone;
    CLogWriter::Instance().Log(kRefusedText, id, from, QueueStatusName(from), transaction.status,
                               QueueStatusName(transaction.status));
#ifdef HALVEX_CHECKED_QUEUE
    std::fprintf(stderr, kRefusedText, id, from, QueueStatusName(from), transaction.status,
                 QueueStatusName(transaction.status));
    std::fputc('\n', stderr);
    std::abort();
#endif
    return false;
}

bool CTransactionQueue::StopsOnRefusedChange() {
#ifdef HALVEX_CHECKED_QUEUE
    return true;
#else
    return false;
#endif
}

// Unlike Update, nothing is logged when the status has moved on or the change is refused.
bool CTransactionQueue::UpdateIfStatus(int32_t id, int32_t expected, const CTransaction& transaction) {
    int32_t from = 0;
    return UpdateEntry(id, expected, transaction, from) == Write::kDone;
}

void CTransactionQueue::Watch(int32_t id, const std::shared_ptr<CWakeSignal>& signal) {
    bool resultWaiting = false;
    {
        CMutexLock guard(lock_);
        const auto it = FindLocked(id);
        resultWaiting = it != entries_.end() && IsSessionResult(*it);
        // This replaces any earlier watch for the same id. RemoveLocked or Clear drops it together
        // with the entry.
        watchers_[id] = signal;
    }
    // A worker may have finished the entry between its addition and this watch: that
    // result must not wait for a wake-up that already went nowhere.
    if (resultWaiting) signal->Wake();
}

bool CTransactionQueue::RemoveLocked(int32_t id, std::string& keyBlock, WakeList& wake) {
    const auto it = FindLocked(id);
    if (it == entries_.end()) return false;
    // The key block is moved out before the erase so the caller can release it once the lock is
    // gone.
    keyBlock = std::move(it->keyBlock);
    entries_.erase(it);
    watchers_.erase(id);
    --count_;
    // Removing the exclusive entry ends the exclusive period. Removing any other entry leaves the
    // period running.
    if (exclusiveActive_ && id == exclusiveId_) {
        exclusiveActive_ = false;
        exclusiveId_ = 0;
    }
    // Exclusive batch work can start only once it is alone: that removal concerns it.
    if (exclusiveActive_ && entries_.size() == 1) CollectWorkLocked(entries_.front(), wake);
    ChangedLocked();
    return true;
}

bool CTransactionQueue::Remove(int32_t id) {
    std::string keyBlock;
    WakeList wake;
    bool removed = false;
    {
        CMutexLock guard(lock_);
        removed = RemoveLocked(id, keyBlock, wake);
    }
    for (const auto& signal : wake) signal->Wake();
    ReleaseKeyOf(keyBlock);  // outside the lock: the crypto service takes its own
    return removed;
}

bool CTransactionQueue::RemoveExclusive(int32_t id) {
    std::string keyBlock;
    // Here the flag is cleared whether or not the id was found or was the exclusive one.
    WakeList wake;  // stays empty: the exclusive period ends here
    bool removed = false;
    {
        CMutexLock guard(lock_);
        removed = RemoveLocked(id, keyBlock, wake);
        exclusiveActive_ = false;
        exclusiveId_ = 0;
    }
    ReleaseKeyOf(keyBlock);
    return removed;
}

void CTransactionQueue::CopyByIds(const std::vector<int32_t>& ids, std::vector<CTransaction>& list) const {
    list.clear();
    CMutexLock guard(lock_);
    for (const auto& entry : entries_) {
        // Stops early once one copy per listed id has been found. Each entry is copied at most
        // once, so a duplicate id in `ids` only postpones this stop.
        if (list.size() >= ids.size()) break;
        if (std::find(ids.begin(), ids.end(), entry.queueId) != ids.end()) list.push_back(entry);
    }
}

void CTransactionQueue::CopyAll(std::vector<CTransaction>& list) const {
    // The output is cleared before the lock is taken, so it is empty or complete, never stale.
    list.clear();
    CMutexLock guard(lock_);
    list.assign(entries_.begin(), entries_.end());
}

int32_t CTransactionQueue::CountIf(bool (*wanted)(const CTransaction&)) const {
    CMutexLock guard(lock_);
    return static_cast<int32_t>(std::count_if(entries_.begin(), entries_.end(), wanted));
}

void CTransactionQueue::CopyIf(bool (*wanted)(const CTransaction&), std::vector<CTransaction>& list) const {
    list.clear();
    CMutexLock guard(lock_);
    for (const auto& entry : entries_)
        if (wanted(entry)) list.push_back(entry);
}

uint32_t CTransactionQueue::MsSinceLastSale() const {
    CMutexLock guard(lock_);
    // Just after construction this reports about kPacingMs, because the constructor set the last
    // sale that far back.
    return TickElapsed(lastSaleTick_, clock_.TickCount());
}

bool CTransactionQueue::IsExclusiveActive() const {
    CMutexLock guard(lock_);
    return exclusiveActive_;
}

bool CTransactionQueue::CopyAllIfExclusive(std::vector<CTransaction>& list) const {
    list.clear();
    CMutexLock guard(lock_);
    // The list stays empty when no exclusive period is running.
    if (exclusiveActive_) list.assign(entries_.begin(), entries_.end());
    return exclusiveActive_;
}

void CTransactionQueue::Clear() {
    std::vector<std::string> keyBlocks;
    {
        CMutexLock guard(lock_);
        // The flag is cleared even when the queue is already empty and the call returns early.
        exclusiveActive_ = false;
        exclusiveId_ = 0;
        // An empty queue returns without bumping the change count, so waiters are not woken for
        // nothing.
        if (entries_.empty()) return;
        for (CTransaction& entry : entries_) keyBlocks.push_back(std::move(entry.keyBlock));
        entries_.clear();
        watchers_.clear();
        count_ = 0;
        ChangedLocked();
    }
    // Keys are released outside the lock, because the crypto service takes its own lock.
    for (const std::string& keyBlock : keyBlocks) ReleaseKeyOf(keyBlock);
}

uint64_t CTransactionQueue::ChangeCount() const {
    CMutexLock guard(lock_);
    return changeCount_;
}

uint64_t CTransactionQueue::WaitForChange(uint64_t lastSeen, uint32_t timeoutMs) const {
    CMutexLock guard(lock_);
    // The predicate is checked again on every wake, so a spurious wake does not end the wait, and
    // a change made before the call ends it at once. On timeout the current count is returned,
    // which still equals lastSeen if nothing changed.
    changed_.WaitFor(guard, std::chrono::milliseconds(timeoutMs),
                     [&]() REQUIRES(lock_) { return changeCount_ != lastSeen; });
    return changeCount_;
}

}  // namespace halvex

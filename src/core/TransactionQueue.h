#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/QueueProtocol.h"
#include "core/Transaction.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/WakeSignal.h"

namespace halvex {

class CCryptoService;

// The process-wide list of transactions in flight between sessions, the host worker,
// the database thread, the dial link and the reversal worker. Every operation copies
// records in or out under the queue's lock; nobody keeps a pointer into the queue. A
// writer reads an entry, changes its copy and writes the whole copy back with Update, which
// refuses a status change the protocol (core/QueueProtocol.h) does not allow.
// Every change wakes the threads in WaitForChange; the busy workers watch only their own
// kind of work (WatchWork). Thread-safe. One instance, created at
// start-up by the application and handed to the workers.
class CTransactionQueue {
public:
    static constexpr int32_t kAdded = 0;
    static constexpr int32_t kRefused = 2;  // exclusive batch work in progress
    static constexpr uint32_t kLastId = 999999;
    static constexpr uint32_t kPacingMs = 30000;

    // `keys`, when given, is told to wipe the kept session key of every entry that
    // leaves the queue (the request's answer may never have been built).
    explicit CTransactionQueue(const IClock& clock = SystemClock(), CCryptoService* keys = nullptr);
    CTransactionQueue(const CTransactionQueue&) = delete;
    CTransactionQueue& operator=(const CTransactionQueue&) = delete;

    // Appends a copy and writes its new id into transaction.queueId. Refused while
    // exclusive batch work is queued; a sale-type TranCode stamps the last-sale time even
    // then.
    int32_t Add(CTransaction& transaction);

    // Appends exclusive batch work (BatchClose, DeleteHolds); refused while another is
    // queued. Always stamps the last-sale time.
    int32_t AddExclusive(CTransaction& transaction);

    bool Find(int32_t id, CTransaction& transaction) const;
    // False when the entry is gone, or when its status may not change to the copy's: the
    // refusal is logged (and aborts the checked build, where it can only be a fault).
    bool Update(int32_t id, const CTransaction& transaction);
    // Writes the copy only while the entry still has `expected`: for a writer whose entry
    // another thread may have taken back meanwhile (a dial answer after its wait was given
    // up). False, silently, when it has not.
    bool UpdateIfStatus(int32_t id, int32_t expected, const CTransaction& transaction);
    // Whether a refused status change stops the process (the checked build) or only fails.
    static bool StopsOnRefusedChange();
    // Removing the exclusive entry by either call ends the exclusive period. Removing any
    // entry ends the session key its request may still hold in the crypto service.
    bool Remove(int32_t id);
    bool RemoveExclusive(int32_t id);

    // Copies, in queue order, the entries whose ids are listed (missing ids are skipped).
    void CopyByIds(const std::vector<int32_t>& ids, std::vector<CTransaction>& list) const;
    void CopyAll(std::vector<CTransaction>& list) const;
    // Copies, in queue order, only the entries `wanted` accepts: a worker copies its own
    // work, not the whole queue. `wanted` runs under the queue's lock and must be cheap.
    void CopyIf(bool (*wanted)(const CTransaction&), std::vector<CTransaction>& list) const;

    int32_t Count() const { return count_.load(); }
    // The entries `wanted` accepts; it runs under the queue's lock and must be cheap.
    int32_t CountIf(bool (*wanted)(const CTransaction&)) const;
    uint32_t MsSinceLastSale() const;
    bool IsExclusiveActive() const;
    // The exclusive flag and, when it is set, a copy of the whole queue, under one hold of
    // the lock: the copy is the queue of that exclusive period, not of a later one.
    bool CopyAllIfExclusive(std::vector<CTransaction>& list) const;

    // Removes every entry (ending their session keys). The exclusive entry goes with them,
    // so its period ends too: otherwise nothing could ever end it and every later request
    // would be refused.
    void Clear();

    // A number that moves on every addition, update and removal.
    uint64_t ChangeCount() const;

    // Waits until the change count differs from lastSeen, at most timeoutMs; returns the
    // change count then. Lets a thread sleep until there is something to look at.
    uint64_t WaitForChange(uint64_t lastSeen, uint32_t timeoutMs) const;

    // Wakes `signal` whenever the entry is updated to a status its session acts on
    // (IsSessionResult), so that the session can wait for its own results together with its
    // socket and sleeps through the steps in between; at once when the entry already holds
    // such a result. The watch ends with the entry.
    void Watch(int32_t id, const std::shared_ptr<CWakeSignal>& signal);

    // Wakes `signal` whenever an entry is added or updated so that `wanted` accepts it, and
    // when a removal leaves queued exclusive batch work alone and `wanted` accepts that: a
    // worker sleeps until there is work of its kind, not at every change of the queue.
    // `wanted` runs under the queue's lock and must be cheap. The watch ends when the
    // signal's last owner lets it go.
    void WatchWork(bool (*wanted)(const CTransaction&), const std::shared_ptr<CWakeSignal>& signal);

private:
    struct WorkWatch {
        bool (*wanted)(const CTransaction&);
        std::weak_ptr<CWakeSignal> signal;
    };
    using WakeList = std::vector<std::shared_ptr<CWakeSignal>>;

    int32_t AppendLocked(CTransaction& transaction) REQUIRES(lock_);
    enum class Write { kDone, kGone, kNotExpected, kRefused };
    // expected < 0: any status the protocol lets the copy's follow.
    Write UpdateEntry(int32_t id, int32_t expected, const CTransaction& transaction, int32_t& from);
    // The work watches that `entry` concerns, to be woken once the lock is let go.
    void CollectWorkLocked(const CTransaction& entry, WakeList& wake) const REQUIRES(lock_);
    std::list<CTransaction>::iterator FindLocked(int32_t id) REQUIRES(lock_);  // entries_.end() when absent
    bool RemoveLocked(int32_t id, std::string& keyBlock, WakeList& wake) REQUIRES(lock_);
    void ChangedLocked() REQUIRES(lock_);
    void ReleaseKeyOf(const std::string& keyBlock) EXCLUDES(lock_);

    const IClock& clock_;
    CCryptoService* const keys_;
    mutable CMutex lock_;
    mutable CCondition changed_;
    std::list<CTransaction> entries_ GUARDED_BY(lock_);
    uint32_t nextId_ GUARDED_BY(lock_) = 0;
    std::atomic<int32_t> count_{0};
    bool exclusiveActive_ GUARDED_BY(lock_) = false;
    int32_t exclusiveId_ GUARDED_BY(lock_) = 0;  // queue id of the exclusive entry while it is queued
    uint32_t lastSaleTick_ GUARDED_BY(lock_);
    uint64_t changeCount_ GUARDED_BY(lock_) = 0;
    std::unordered_map<int32_t, std::shared_ptr<CWakeSignal>> watchers_ GUARDED_BY(lock_);
    std::vector<WorkWatch> workWatches_ GUARDED_BY(lock_);
};

}  // namespace halvex

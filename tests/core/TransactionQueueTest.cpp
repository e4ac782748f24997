/*
 * Tests CTransactionQueue, the shared store of transactions that sessions add and workers update.
 * It covers id assignment, whole-copy semantics, ordered copies, the exclusive batch period, sale
 * pacing against a clock, and wake-ups. Add stores a copy and writes the assigned queueId back
 * into the caller's transaction. Find and the Copy methods hand back copies in queue order.
 * Waiters either block on ChangeCount with WaitForChange, or register a CWakeSignal through Watch
 * or WatchWork, whose readable descriptor WakeProbe polls. Most tests build the queue over a
 * CManualClock so pacing can be moved by hand.
 */
#include "core/TransactionQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/TranCodes.h"
#include "platform/Socket.h"
#include "platform/WakeSignal.h"
#include "support/CaseName.h"

namespace halvex {
namespace {

// A default transaction with only its tran code set, since the exclusive and pacing rules below go
// by the code.
CTransaction WithCode(int tranCodeId) {
    CTransaction t;
    t.tranCodeId = tranCodeId;
    return t;
}

// A worker's wake-up signal as a test reads it: whether it was woken since the last look.
class WakeProbe {
public:
    // Fails the test at once if the signal could not be set up, instead of every later look simply
    // reporting no wake-up.
    WakeProbe() { EXPECT_TRUE(signal_->IsReady()); }
    const std::shared_ptr<CWakeSignal>& Signal() const { return signal_; }
    bool Woken() const {
        // Polls with a zero time-out and then drains, so each call reports only wake-ups that came
        // since the previous call.
        const bool readable = WaitReadable(signal_->Fd(), 0) == 1;
        signal_->Drain();
        return readable;
    }

private:
    // A weak_ptr test below shows the queue keeps no owning reference to this signal once its
    // watch is dropped.
    std::shared_ptr<CWakeSignal> signal_ = std::make_shared<CWakeSignal>();
};

TEST(TransactionQueueTest, IdsRunToTheLastAndStartAgainAtOne) {
    CManualClock clock;
    CTransactionQueue queue(clock);
    CTransaction t;
    // Each id is removed before the next Add, so every id from 1 to kLastId is used once. The Add
    // after kLastId wraps back to 1, not to 0.
    for (uint32_t i = 1; i <= CTransactionQueue::kLastId; ++i) {
        ASSERT_EQ(queue.Add(t), CTransactionQueue::kAdded);
        ASSERT_EQ(t.queueId, static_cast<int32_t>(i));
        ASSERT_TRUE(queue.Remove(t.queueId));
    }
    ASSERT_EQ(queue.Add(t), CTransactionQueue::kAdded);
    EXPECT_EQ(t.queueId, 1);
    EXPECT_EQ(queue.Count(), 1);
}

TEST(TransactionQueueTest, CopiesGoInAndOutWhole) {
    CManualClock clock;
    CTransactionQueue queue(clock);
    CTransaction t = WithCode(kTranSale);
    t.account = "4111111111111111";
    t.status = 1;
    ASSERT_EQ(queue.Add(t), CTransactionQueue::kAdded);
    // Changing the caller's object after Add must not touch the queued entry.
    t.account = "changed after adding";

    CTransaction copy;
    ASSERT_TRUE(queue.Find(t.queueId, copy));
    EXPECT_EQ(copy.account, "4111111111111111");
    EXPECT_EQ(copy.queueId, t.queueId);

    copy.status = kStatusAuthorizing;
    copy.hostAuthCode = "123456";
    ASSERT_TRUE(queue.Update(t.queueId, copy));
    CTransaction again;
    ASSERT_TRUE(queue.Find(t.queueId, again));
    EXPECT_EQ(again.status, kStatusAuthorizing);
    EXPECT_EQ(again.hostAuthCode, "123456");

    ASSERT_TRUE(queue.Remove(t.queueId));
    // Update, Find and Remove of an id that is no longer queued all report false.
    EXPECT_FALSE(queue.Update(t.queueId, copy));
    EXPECT_FALSE(queue.Find(t.queueId, again));
    EXPECT_FALSE(queue.Remove(t.queueId));
    EXPECT_EQ(queue.Count(), 0);
}

TEST(TransactionQueueTest, CopyByIdsReturnsWhatIsStillQueuedInQueueOrder) {
    CManualClock clock;
    CTransactionQueue queue(clock);
    std::vector<int32_t> ids;
    for (int i = 0; i < 5; ++i) {
        CTransaction t;
        queue.Add(t);
        ids.push_back(t.queueId);
    }
    queue.Remove(ids[1]);
    queue.Remove(ids[3]);

    // Starts with three entries to show that CopyByIds empties the list before filling it.
    std::vector<CTransaction> list(3);  // emptied first
    // The ids are asked for out of order and include removed ones. The result skips ids[1] and
    // ids[3] and comes back in queue order: ids[0], then ids[4].
    queue.CopyByIds({ids[4], ids[1], ids[0], ids[3]}, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].queueId, ids[0]);
    EXPECT_EQ(list[1].queueId, ids[4]);

    queue.CopyAll(list);
    ASSERT_EQ(list.size(), 3u);
    // After the removals the queue holds ids[0], ids[2] and ids[4], so the middle one is ids[2].
    EXPECT_EQ(list[1].queueId, ids[2]);

    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    queue.CopyAll(list);
    EXPECT_TRUE(list.empty());
}

TEST(TransactionQueueTest, ExclusiveWorkHoldsBackEveryAddition) {
    CManualClock clock(100000);
    CTransactionQueue queue(clock);
    CTransaction before = WithCode(kTranReturn);
    ASSERT_EQ(queue.Add(before), CTransactionQueue::kAdded);

    CTransaction close = WithCode(kTranBatchClose);
    // An exclusive entry is accepted while another entry is still queued. From then on every plain
    // Add is refused until the period ends.
    ASSERT_EQ(queue.AddExclusive(close), CTransactionQueue::kAdded);
    EXPECT_TRUE(queue.IsExclusiveActive());
    // Adding the exclusive work also resets the last-sale mark, to 0 ms at tick 100000.
    EXPECT_EQ(queue.MsSinceLastSale(), 0u);

    clock.Advance(5000);
    CTransaction sale = WithCode(kTranSale);
    sale.queueId = 0;
    // A refused Add leaves the caller's queueId as it was.
    EXPECT_EQ(queue.Add(sale), CTransactionQueue::kRefused);
    EXPECT_EQ(sale.queueId, 0);
    EXPECT_EQ(queue.Count(), 2);
    EXPECT_EQ(queue.MsSinceLastSale(), 0u) << "a refused sale still counts for pacing";

    clock.Advance(5000);
    CTransaction refund = WithCode(kTranReturn);
    EXPECT_EQ(queue.Add(refund), CTransactionQueue::kRefused);
    // Trace: the refused sale at tick 105000 reset the mark, and the refused return at 110000 did
    // not, so 5000 ms have passed.
    EXPECT_EQ(queue.MsSinceLastSale(), 5000u) << "a return is not sale-type";

    CTransaction second = WithCode(kTranDeleteHolds);
    // Only one exclusive entry is accepted at a time. The refused second one still resets the mark
    // to 0.
    EXPECT_EQ(queue.AddExclusive(second), CTransactionQueue::kRefused);
    EXPECT_EQ(queue.MsSinceLastSale(), 0u);

    ASSERT_TRUE(queue.RemoveExclusive(close.queueId));
    EXPECT_FALSE(queue.IsExclusiveActive());
    EXPECT_EQ(queue.Add(sale), CTransactionQueue::kAdded);
}

// Every way the exclusive entry can leave the queue ends the exclusive period; the
// restart's Clear included, or every later request would be refused until the process ends.
struct ExclusiveEndCase {
    const char* name;
    // Takes the queue and the exclusive entry's id. Capture-free lambdas convert to this plain
    // function pointer.
    void (*removeClose)(CTransactionQueue& queue, int32_t closeId);
};

const ExclusiveEndCase kExclusiveEnds[] = {
    {"PlainRemoval", [](CTransactionQueue& queue, int32_t closeId) { ASSERT_TRUE(queue.Remove(closeId)); }},
    {"ClearOfTheWholeQueue", [](CTransactionQueue& queue, int32_t) { queue.Clear(); }},
};

class ExclusivePeriodEndTest : public testing::TestWithParam<ExclusiveEndCase> {};

TEST_P(ExclusivePeriodEndTest, TheNextRequestIsAccepted) {
    CManualClock clock;
    CTransactionQueue queue(clock);
    CTransaction other;
    queue.Add(other);
    CTransaction close = WithCode(kTranBatchClose);
    ASSERT_EQ(queue.AddExclusive(close), CTransactionQueue::kAdded);

    // With the other entry gone the exclusive entry is alone. CopyAllIfExclusive reports this by
    // returning true and copying just that entry.
    ASSERT_TRUE(queue.Remove(other.queueId));
    EXPECT_TRUE(queue.IsExclusiveActive());
    std::vector<CTransaction> alone;
    ASSERT_TRUE(queue.CopyAllIfExclusive(alone));
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone.front().queueId, close.queueId);
    GetParam().removeClose(queue, close.queueId);
    EXPECT_FALSE(queue.IsExclusiveActive());
    CTransaction next;
    EXPECT_EQ(queue.Add(next), CTransactionQueue::kAdded);
    // The request of the next period alone in the queue is no batch work to release.
    std::vector<CTransaction> copy;
    // A single ordinary entry is no batch work: the call returns false and leaves the list empty.
    EXPECT_FALSE(queue.CopyAllIfExclusive(copy));
    EXPECT_TRUE(copy.empty());
    CTransaction nextClose = WithCode(kTranDeleteHolds);
    // A new exclusive period can start, showing no exclusive state outlived its entry.
    EXPECT_EQ(queue.AddExclusive(nextClose), CTransactionQueue::kAdded);
}

INSTANTIATE_TEST_SUITE_P(Ends, ExclusivePeriodEndTest, testing::ValuesIn(kExclusiveEnds), test::CaseName());

TEST(TransactionQueueTest, FirstSaleIsNeverHeldEvenRightAfterBoot) {
    // Boot ticks range from 0 to near the 32-bit limit. A fresh queue must report at least
    // kPacingMs at every one of them, so the first sale is never held.
    for (uint32_t tick : {0u, 100u, 30000u, 30001u, 4000000000u}) {
        CManualClock clock(tick);
        CTransactionQueue queue(clock);
        EXPECT_GE(queue.MsSinceLastSale(), CTransactionQueue::kPacingMs) << tick;
    }
}

TEST(TransactionQueueTest, MsSinceLastSaleAcrossTheTickWrap) {
    // Starts 1000 ms before the 32-bit tick count wraps.
    CManualClock clock(UINT32_MAX - 999);
    CTransactionQueue queue(clock);
    CTransaction sale = WithCode(kTranDebitSale);
    queue.Add(sale);
    clock.Advance(1000);
    EXPECT_EQ(clock.TickCount(), 0u);
    // The sale was at tick UINT32_MAX - 999. After 1000 ms the tick is 0, and the unsigned
    // difference 0 - (UINT32_MAX - 999) wraps to 1000.
    EXPECT_EQ(queue.MsSinceLastSale(), 1000u);
    clock.Advance(25000);
    EXPECT_EQ(queue.MsSinceLastSale(), 26000u);
}

TEST(TransactionQueueTest, WaitForChangeWakesOnEveryKindOfChange) {
    CManualClock clock;
    CTransactionQueue queue(clock);
    uint64_t seen = queue.ChangeCount();
    // With no change, the wait times out after 1 ms and returns the count it was given.
    EXPECT_EQ(queue.WaitForChange(seen, 1), seen) << "time-out without a change";

    CTransaction t;
    const auto wakesOn = [&](auto change) {
        const uint64_t before = queue.ChangeCount();
        uint64_t observed = before;
        const auto start = std::chrono::steady_clock::now();
        // The waiter blocks from a known count, and the short sleep gives it time to start waiting
        // before the change is made.
        std::thread waiter([&] { observed = queue.WaitForChange(before, 60000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        change();
        waiter.join();
        EXPECT_NE(observed, before);
        // Far under the 60000 ms time-out, so the waiter woke because of the change, not because
        // it timed out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    };
    wakesOn([&] { queue.Add(t); });
    wakesOn([&] { queue.Update(t.queueId, t); });
    wakesOn([&] { queue.Remove(t.queueId); });

    seen = queue.ChangeCount();
    EXPECT_FALSE(queue.Update(t.queueId, t));
    EXPECT_EQ(queue.ChangeCount(), seen) << "a failed update changes nothing";
}

// A session watching its entry is woken when there is something for it to do: an answer
// or its database check's result. The steps in between (and its own delivery) let it sleep.
TEST(TransactionQueueTest, EntryWatchWakesItsSessionForResultsOnly) {
    struct Case {
        QueueStatus from;
        QueueStatus status;
        bool wakes;
    };
    // Each case gives the status when added, the status the update sets, and whether the watching
    // session must be woken. Only moves into a result wake it: declined, recorded, cancelled, host
    // error, failed, admin failed or database check done. Queueing, authorizing, approval,
    // dialling and delivery do not.
    const std::vector<Case> cases = {
        {kStatusQueued, kStatusQueued, false},
        {kStatusQueued, kStatusAuthorizing, false},
        {kStatusAuthorizing, kStatusApproved, false},
        {kStatusAuthorizing, kStatusDialWaiting, false},
        {kStatusDialWaiting, kStatusDialReplied, false},
        {kStatusDeclined, kStatusDelivered, false},
        {kStatusAuthorizing, kStatusDeclined, true},
        {kStatusQueued, kStatusRecorded, true},
        {kStatusQueued, kStatusCancelled, true},
        {kStatusAuthorizing, kStatusHostError, true},
        {kStatusQueued, kStatusFailed, true},
        {kStatusExclusiveReleased, kStatusAdminFailed, true},
        {kStatusDbCheckRequested, kStatusDbCheckDone, true},
    };
    CManualClock clock;
    CTransactionQueue queue(clock);
    for (const auto& [from, status, wakes] : cases) {
        WakeProbe probe;
        CTransaction t;
        t.status = from;
        queue.Add(t);
        queue.Watch(t.queueId, probe.Signal());
        probe.Woken();  // an answer already there wakes the watch at once (the next test)
        t.status = status;
        queue.Update(t.queueId, t);
        EXPECT_EQ(probe.Woken(), wakes) << "status " << status;
        queue.Remove(t.queueId);
    }
}

// A worker can finish an entry before its session starts watching it (the session adds,
// then watches): the watch then wakes at once, or the answer waits for the session's
// next unrelated wake-up.
TEST(TransactionQueueTest, EntryWatchBegunAfterTheResultWakesAtOnce) {
    CManualClock clock;
    CTransactionQueue queue(clock);
    for (const bool finished : {true, false}) {
        WakeProbe probe;
        CTransaction t;
        t.status = kStatusAuthorizing;
        queue.Add(t);
        t.status = finished ? kStatusHostError : kStatusApproved;
        queue.Update(t.queueId, t);
        // The status is already final before Watch is called, so Watch itself has to look at the
        // entry's current status.
        queue.Watch(t.queueId, probe.Signal());
        EXPECT_EQ(probe.Woken(), finished);
        queue.Remove(t.queueId);
    }
}

// A worker watching for its kind of work is woken by additions and updates that make such
// work, and by nothing else; the watch ends with its signal.
TEST(TransactionQueueTest, WorkWatchWakesOnlyForWantedEntries) {
    CManualClock clock;
    CTransactionQueue queue(clock);
    auto probe = std::make_unique<WakeProbe>();
    // This worker's work is any approved entry.
    queue.WatchWork([](const CTransaction& t) { return t.status == kStatusApproved; }, probe->Signal());
    const auto woken = [&] { return probe->Woken(); };

    CTransaction t;
    t.status = kStatusAuthorizing;
    queue.Add(t);
    EXPECT_FALSE(woken()) << "not its work";
    t.status = kStatusApproved;
    queue.Update(t.queueId, t);
    EXPECT_TRUE(woken());
    t.status = kStatusRecorded;
    queue.Update(t.queueId, t);
    queue.Remove(t.queueId);
    EXPECT_FALSE(woken()) << "answers and removals are the sessions' business";
    CTransaction approved;
    approved.status = kStatusApproved;
    queue.Add(approved);
    EXPECT_TRUE(woken());

    // The weak_ptr observes the signal without keeping it alive. Its expiry after the next Add
    // shows nothing else still owns it.
    std::weak_ptr<CWakeSignal> gone = probe->Signal();
    probe.reset();
    queue.Add(approved);  // the watch of a released signal wakes nobody and is dropped
    EXPECT_TRUE(gone.expired());
}

// Exclusive batch work waits until it is alone in the queue; the removal that leaves it
// alone is what its worker must hear about, and no earlier one.
TEST(TransactionQueueTest, WorkWatchWakesWhenExclusiveWorkIsLeftAlone) {
    CManualClock clock;
    CTransactionQueue queue(clock);
    WakeProbe probe;
    // This worker's work is exclusive entries only.
    queue.WatchWork([](const CTransaction& t) { return t.kind == kKindExclusive; }, probe.Signal());
    const auto woken = [&] { return probe.Woken(); };

    CTransaction first = WithCode(kTranSale);
    CTransaction second = WithCode(kTranSale);
    queue.Add(first);
    queue.Add(second);
    CTransaction close = WithCode(kTranBatchClose);
    close.kind = kKindExclusive;
    ASSERT_EQ(queue.AddExclusive(close), CTransactionQueue::kAdded);
    EXPECT_TRUE(woken()) << "its addition";
    queue.Remove(first.queueId);
    EXPECT_FALSE(woken()) << "another entry is still in the queue";
    queue.Remove(second.queueId);
    EXPECT_TRUE(woken()) << "the exclusive entry is alone now";
    queue.RemoveExclusive(close.queueId);
    EXPECT_FALSE(woken()) << "the end of the exclusive period is nobody's work";
}

TEST(TransactionQueueTest, ConcurrentWorkersKeepTheCountExact) {
    // A queue built without a manual clock, since nothing here depends on time.
    CTransactionQueue queue;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&queue, w] {
            for (int i = 0; i < kPerThread; ++i) {
                // Sales and returns are mixed across the threads, so sale-type entries reach the
                // queue concurrently as well.
                CTransaction t = WithCode(w % 2 ? kTranSale : kTranReturn);
                t.status = kStatusQueued;
                ASSERT_EQ(queue.Add(t), CTransactionQueue::kAdded);
                CTransaction copy;
                ASSERT_TRUE(queue.Find(t.queueId, copy));
                copy.status = 5;
                ASSERT_TRUE(queue.Update(t.queueId, copy));
                // Every even i is removed, so 1000 of each thread's 2000 entries stay: 4000 in
                // all.
                if (i % 2 == 0) {
                    ASSERT_TRUE(queue.Remove(t.queueId));
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(queue.Count(), 4 * kPerThread / 2);
    std::vector<CTransaction> all;
    queue.CopyAll(all);
    EXPECT_EQ(all.size(), static_cast<size_t>(queue.Count()));
    // Every surviving entry carries its update, so no Update was lost between threads.
    for (const auto& t : all) EXPECT_EQ(t.status, 5);
}

}  // namespace
}  // namespace halvex

/*
 * Tests the reversal worker by playing the host side. A test hands the worker a reversal, waits on
 * the shared queue until it appears as queued, and writes a final status into that queue entry. It
 * then waits for the queue to empty. MemoryStore plays the persistent store, so tests can see what
 * the worker saved and removed. The flushed log files are read back to check the add, retry and
 * completion messages. SetUp starts the worker and TearDown stops it around every test, and some
 * tests stop it earlier to see what is left behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "core/CoreFixture.h"
#include "core/TranCodes.h"
#include "host/ReversalWorker.h"
#include "support/Process.h"

namespace halvex::test {
namespace {

// Keeps reversals in memory as the terminal database would.
class MemoryStore : public IReversalStore {
public:
    // Ids count up from 1 and are never reused within one store, so a later Remove matches at most
    // one kept entry.
    int64_t Save(const CTransaction& reversal) override {
        std::lock_guard<std::mutex> guard(lock);
        kept.push_back({++lastId, reversal});
        return lastId;
    }
    void Remove(int64_t id) override {
        std::lock_guard<std::mutex> guard(lock);
        std::erase_if(kept, [id](const Kept& k) { return k.id == id; });
    }
    // Returns a copy made under the lock, so the caller can walk it while the worker thread keeps
    // saving and removing.
    std::vector<Kept> LoadPending() override {
        std::lock_guard<std::mutex> guard(lock);
        return kept;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return kept.size();
    }
    // Guards kept and lastId, which both the worker thread and the test thread touch.
    std::mutex lock;
    std::vector<Kept> kept;
    int64_t lastId = 0;
};

// The test plays the host worker: it finds the queued reversal and writes its outcome.
class ReversalWorkerTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        worker_.SetStore(&store_);
        ASSERT_TRUE(worker_.Start());
    }
    void TearDown() override {
        worker_.Stop();
        CoreFixture::TearDown();
    }

    // Waits (on the queue's change notice, 5 s at most) until `done` holds for the queue.
    bool WaitForQueue(const std::function<bool(const std::vector<CTransaction>&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<CTransaction> entries;
        while (true) {
            // The count is read before the copy, so a change that lands between the copy and the
            // wait already differs from `seen` and cannot be slept through.
            const uint64_t seen = context_.queue.ChangeCount();
            context_.queue.CopyAll(entries);
            if (done(entries)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Each wait lasts at most 100 ms, so the deadline is checked at least that often even
            // when nothing changes.
            context_.queue.WaitForChange(seen, 100);
        }
    }

    // The one queued reversal, once it is there.
    CTransaction Queued() {
        CTransaction found;
        EXPECT_TRUE(WaitForQueue([&](const std::vector<CTransaction>& entries) {
            if (entries.size() != 1 || entries[0].status != kStatusQueued) return false;
            found = entries[0];
            return true;
        }));
        return found;
    }

    // Writes the outcome straight into the queue entry found by queueId, as the host worker would;
    // a host error also gets a return code and text, which the retry test then looks for in the
    // log.
    void Finish(CTransaction t, int status) {
        t.status = status;
        if (status == kStatusHostError) {
            t.returnCode = 4003;
            t.errorText = "Link down for the test";
        }
        ASSERT_TRUE(context_.queue.Update(t.queueId, t));
    }

    bool WaitForEmptyQueue() {
        if (!WaitForQueue([](const std::vector<CTransaction>& entries) { return entries.empty(); })) return false;
        worker_.Stop();  // the cycle that emptied the queue ends first
        return worker_.PendingCount() == 0;
    }

    std::string Logs() {
        // Flushing first puts the messages written from the worker thread into the files before
        // they are read.
        CLogWriter::Instance().Flush();
        return ReadLogs(workingDir_.Path());
    }

    // A recorded, approved sale with every host reply field filled in, so the tests can see which
    // of them a reversal keeps (the auth code, and for debit the reference number) and which it
    // clears.
    static CTransaction ApprovedSale(int tranCodeId) {
        CTransaction t;
        t.tranCodeId = tranCodeId;
        t.tranCodeName = "Sale";
        t.status = kStatusRecorded;
        t.account = "4111111111111111";
        t.purchaseAmount = "1000";
        t.authCode = "OLD123";
        t.hostAuthCode = "654321";
        t.responseRefNo = "REF99";
        t.hostResponse = "approved reply";
        t.isApproved = true;
        return t;
    }

    MemoryStore store_;
    CReversalWorker worker_{context_.queue, CLogWriter::Instance()};
};

TEST_F(ReversalWorkerTest, VoidedSaleBecomesOneCreditReversalThatEndsWithTheHostAnswer) {
    worker_.AddVoidReversal(ApprovedSale(kTranVoidSale), "Voided Transaction");
    const CTransaction reversal = Queued();
    EXPECT_EQ(reversal.tranCodeId, kTranCreditReversal);
    EXPECT_EQ(reversal.tranCodeName, "Reversal");
    EXPECT_EQ(reversal.reversalAttempt, 1);
    EXPECT_EQ(reversal.kind, kKindParsed);
    EXPECT_EQ(reversal.authCode, "OLD123");
    EXPECT_TRUE(reversal.hostAuthCode.empty());
    EXPECT_TRUE(reversal.hostResponse.empty());
    EXPECT_TRUE(reversal.responseRefNo.empty());
    EXPECT_FALSE(reversal.isApproved);

    Finish(reversal, kStatusDeclined);  // any host answer ends it
    ASSERT_TRUE(WaitForEmptyQueue());
    EXPECT_EQ(store_.Count(), 0u);  // kept until its end
    const std::string logs = Logs();
    EXPECT_NE(logs.find("Adding Reversal (Attempt# 1) for this Transaction Acct:4111... PurchAmt:1000 -- because "
                        "Voided Transaction"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find("Completed Reversal (on Attempt# 1) for this Transaction Acct:4111... PurchAmt:1000 "),
              std::string::npos);
}

// A host error on attempt 1 makes the worker replace the kept entry with attempt 2 and queue it
// again; a second host error ends the reversal with no third attempt, and the error text reaches
// the log.
TEST_F(ReversalWorkerTest, DebitReversalKeepsItsReferenceAndIsDroppedAfterTwoFailures) {
    worker_.AddReversal(ApprovedSale(kTranDebitSale), "HostTimeoutOnResponse");
    const CTransaction first = Queued();
    EXPECT_EQ(first.tranCodeId, kTranDebitReversal);
    EXPECT_EQ(first.responseRefNo, "REF99");
    ASSERT_EQ(store_.Count(), 1u);
    Finish(first, kStatusHostError);

    const CTransaction second = Queued();
    ASSERT_EQ(store_.Count(), 1u);  // the retry replaced the first attempt
    EXPECT_EQ(store_.kept[0].transaction.reversalAttempt, 2);
    EXPECT_EQ(second.reversalAttempt, 2);
    EXPECT_EQ(second.tranCodeId, kTranDebitReversal);
    // The retry is queued without the error text that Finish gave the first attempt.
    EXPECT_TRUE(second.errorText.empty());
    Finish(second, kStatusHostError);

    ASSERT_TRUE(WaitForEmptyQueue());
    const std::string logs = Logs();
    EXPECT_NE(logs.find("Adding Reversal (Attempt# 2) for this Transaction Acct:4111... PurchAmt:1000 -- because "
                        "PreviousReversalFailed"),
              std::string::npos)
        << logs;
    EXPECT_EQ(logs.find("Attempt# 3"), std::string::npos);
    EXPECT_NE(logs.find("Link down for the test"), std::string::npos);
}

TEST_F(ReversalWorkerTest, StopDropsAReversalStillInTheQueue) {
    // With no store nothing is kept, so after Stop the queued entry is the reversal's only trace.
    worker_.SetStore(nullptr);
    worker_.AddReversal(ApprovedSale(kTranDebitSale), "HostTimeoutOnResponse");
    Queued();
    worker_.Stop();
    EXPECT_EQ(context_.queue.Count(), 1);  // left for the queue's own emptying at the next start
    EXPECT_EQ(store_.Count(), 0u);
}

TEST_F(ReversalWorkerTest, KeptReversalStillRunningAtTheStopIsQueuedAgainAfterTheNextStart) {
    worker_.AddReversal(ApprovedSale(kTranDebitSale), "HostTimeoutOnResponse");
    Queued();
    worker_.Stop();
    context_.queue.Clear();  // as the next start does
    ASSERT_EQ(store_.Count(), 1u);

    ASSERT_TRUE(worker_.Start());
    // Queues again whatever the store still holds; the entry starts over at attempt 1, keeps its
    // reference number, and is logged with the reason PendingAtLastStop.
    worker_.RequeueStored();
    const CTransaction again = Queued();
    EXPECT_EQ(again.tranCodeId, kTranDebitReversal);
    EXPECT_EQ(again.reversalAttempt, 1);
    EXPECT_EQ(again.responseRefNo, "REF99");
    Finish(again, kStatusApproved);
    ASSERT_TRUE(WaitForEmptyQueue());
    EXPECT_EQ(store_.Count(), 0u);
    EXPECT_NE(Logs().find("Adding Reversal (Attempt# 1) for this Transaction Acct:4111... PurchAmt:1000 -- because "
                          "PendingAtLastStop"),
              std::string::npos);
}

}  // namespace
}  // namespace halvex::test

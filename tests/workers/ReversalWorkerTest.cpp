#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "core/CoreFixture.h"
#include "core/Reversal.h"
#include "core/TranCodes.h"
#include "support/Process.h"
#include "support/QueueSteps.h"
#include "workers/ReversalWorker.h"

namespace halvex::test {
namespace {

// What an earlier run left in the terminal database.
class MemoryStore : public IReversalStore {
public:
    std::vector<Kept> LoadPending() override { return kept; }
    std::vector<Kept> kept;
};

// The test plays the host worker and the database thread: it finds the queued attempt and
// writes its outcome, and records the host's answer by clearing the row id.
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
    bool WaitForQueue(const std::function<bool(const std::vector<CTransaction>&)>& done,
                      std::chrono::milliseconds longest = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + longest;
        std::vector<CTransaction> entries;
        while (true) {
            const uint64_t seen = context_.queue.ChangeCount();
            context_.queue.CopyAll(entries);
            if (done(entries)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            context_.queue.WaitForChange(seen, 100);
        }
    }

    // The one queued attempt, once it is there.
    CTransaction Queued() {
        CTransaction found;
        EXPECT_TRUE(WaitForQueue([&](const std::vector<CTransaction>& entries) {
            if (entries.size() != 1 || entries[0].status != kStatusQueued) return false;
            found = entries[0];
            return true;
        }));
        return found;
    }

    // Nothing queued for several of the worker's cycles.
    bool StaysEmpty() {
        return !WaitForQueue([](const std::vector<CTransaction>& entries) { return !entries.empty(); },
                             std::chrono::milliseconds(4 * CReversalWorker::kCycleMs));
    }

    void Finish(CTransaction t, int status, bool answerRecorded = true) {
        if (status == kStatusHostError) {
            t.returnCode = 4003;
            t.errorText = "Link down for the test";
        }
        if (answerRecorded && status != kStatusHostError) t.storeRowId = 0;
        ASSERT_TRUE(MoveEntryTo(context_.queue, t, status));
    }

    bool WaitForEmptyQueue(std::chrono::milliseconds longest = std::chrono::seconds(5)) {
        return WaitForQueue([](const std::vector<CTransaction>& entries) { return entries.empty(); }, longest);
    }

    std::string Logs() {
        CLogWriter::Instance().Flush();
        return ReadLogs(workingDir_.Path());
    }

    static CTransaction DebitReversal() {
        CTransaction sale;
        sale.tranCodeId = kTranDebitSale;
        sale.account = "4111111111111111";
        sale.purchaseAmount = "1000";
        sale.responseRefNo = "REF99";
        return MakeReversal(sale, kTranDebitReversal);
    }

    MemoryStore store_;
    CReversalWorker worker_{context_.queue, clock_, CLogWriter::Instance()};
};

TEST_F(ReversalWorkerTest, EndsOnlyOnceTheHostsAnswerIsRecorded) {
    worker_.AddKeptReversal(DebitReversal(), 41, "HostTimeoutOnResponse");
    const CTransaction attempt = Queued();
    EXPECT_EQ(attempt.tranCodeId, kTranDebitReversal);
    EXPECT_EQ(attempt.storeRowId, 41);  // the database thread records the answer first
    EXPECT_EQ(attempt.responseRefNo, "REF99");
    EXPECT_EQ(worker_.GetBacklog().count, 1u);

    Finish(attempt, kStatusDeclined, false);
    EXPECT_FALSE(WaitForEmptyQueue(std::chrono::milliseconds(4 * CReversalWorker::kCycleMs)))
        << "ended before its answer was recorded";
    CTransaction answered;
    ASSERT_TRUE(context_.queue.Find(attempt.queueId, answered));
    Finish(answered, kStatusDeclined);  // any host answer ends it
    ASSERT_TRUE(WaitForEmptyQueue());
    EXPECT_EQ(worker_.GetBacklog().count, 0u);
    const std::string logs = Logs();
    EXPECT_NE(logs.find("Adding Reversal (Attempt# 1) for this Transaction Acct:4111... PurchAmt:1000 -- because "
                        "HostTimeoutOnResponse"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find("Completed Reversal (on Attempt# 1) for this Transaction Acct:4111... PurchAmt:1000 "),
              std::string::npos);
}

// A host outage never drops a reversal: each failure waits twice as long as the one before,
// and only one attempt of it is ever in the queue.
TEST_F(ReversalWorkerTest, FailedAttemptsAreRetriedAfterGrowingWaitsUntilAnswered) {
    worker_.AddKeptReversal(DebitReversal(), 7, "HostTimeoutOnResponse");
    uint32_t wait = CReversalWorker::kFirstRetryMs;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        const CTransaction queued = Queued();
        EXPECT_EQ(queued.reversalAttempt, attempt);
        EXPECT_EQ(queued.storeRowId, 7);
        EXPECT_TRUE(queued.errorText.empty());
        Finish(queued, kStatusHostError);
        ASSERT_TRUE(WaitForEmptyQueue());
        clock_.Advance(wait - 1);
        EXPECT_TRUE(StaysEmpty()) << "attempt " << attempt + 1 << " before its wait";
        clock_.Advance(1);
        wait *= 2;
    }
    EXPECT_EQ(worker_.GetBacklog().count, 1u);
    Finish(Queued(), kStatusApproved);
    ASSERT_TRUE(WaitForEmptyQueue());
    EXPECT_EQ(worker_.GetBacklog().count, 0u);
    const std::string logs = Logs();
    EXPECT_NE(logs.find("Reversal (Attempt# 3) Failed - Next Attempt in 4 s"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Adding Reversal (Attempt# 5) for this Transaction Acct:4111... PurchAmt:1000 -- because "
                        "PreviousReversalFailed"),
              std::string::npos);
    EXPECT_NE(logs.find("Link down for the test"), std::string::npos);
}

TEST_F(ReversalWorkerTest, WaitsGrowToFiveMinutesAtMost) {
    worker_.AddKeptReversal(DebitReversal(), 7, "HostTimeoutOnResponse");
    uint32_t wait = CReversalWorker::kFirstRetryMs;
    for (int attempt = 1; attempt <= 11; ++attempt) {
        Finish(Queued(), kStatusHostError);
        ASSERT_TRUE(WaitForEmptyQueue());
        clock_.Advance(wait);
        wait = std::min(2 * wait, CReversalWorker::kLongestRetryMs);
    }
    EXPECT_NE(Logs().find("Failed - Next Attempt in 300 s"), std::string::npos);
    EXPECT_EQ(Logs().find("Failed - Next Attempt in 512 s"), std::string::npos);
}

// What an earlier run left is sent again: its kept reversals, and the reversals of the
// authorisations whose outcome it never learnt. The backlog's age runs from when each was kept.
TEST_F(ReversalWorkerTest, WhatAnEarlierRunLeftIsQueuedAgain) {
    store_.kept.push_back({11, DebitReversal(), false, clock_.WallTime() - 60});
    store_.kept.push_back({12, DebitReversal(), true, clock_.WallTime() - 30});
    worker_.RequeueStored();
    EXPECT_TRUE(WaitForQueue([](const std::vector<CTransaction>& entries) {
        return entries.size() == 2 && entries[0].storeRowId == 11 && entries[1].storeRowId == 12;
    }));
    const CReversalWorker::Backlog backlog = worker_.GetBacklog();
    EXPECT_EQ(backlog.count, 2u);
    EXPECT_EQ(backlog.oldestSince, clock_.WallTime() - 60);
    const std::string logs = Logs();
    EXPECT_NE(logs.find("-- because PendingAtLastStop"), std::string::npos) << logs;
    EXPECT_NE(logs.find("-- because OutcomeUnknownAtLastStop"), std::string::npos);
}

}  // namespace
}  // namespace halvex::test

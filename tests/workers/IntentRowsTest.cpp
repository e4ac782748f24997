#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/StoredReversals.h"
#include "core/TranCodes.h"
#include "support/CaseName.h"
#include "support/QueueSteps.h"
#include "workers/DatabaseThreadFixture.h"

namespace halvex::test {
namespace {

// The database thread keeps an intent before an authorisation leaves, and records its outcome
// in one commit: the item stored and the intent gone, the intent forgotten, or the intent
// turned into the reversal that gives the authorisation back.
class IntentRowsTest : public DatabaseThreadTest {
protected:
    // The authorisation as the host worker hands it back with its intent kept (status 19).
    CTransaction KeptIntent(const std::vector<std::string>& request) {
        CTransaction t = Request(request);
        t.BuildHostRequest(context_.parameters, clock_);
        const CTransaction kept = Process(t, kStatusIntentRequested);
        EXPECT_EQ(kept.status, kStatusIntentKept);
        EXPECT_GT(kept.storeRowId, 0);
        EXPECT_EQ(RowStatus(kept.storeRowId), "3");
        return kept;
    }

    std::string RowStatus(int64_t id) {
        return Query("SELECT count(*) AS n FROM STORE_AND_FORWARD WHERE Id = ?", "n", {id}) == "0"
                   ? "gone"
                   : Query("SELECT Status FROM STORE_AND_FORWARD WHERE Id = ?", "Status", {id});
    }
};

struct OutcomeCase {
    const char* name;
    bool debit;
    int32_t status;  // what the host worker writes back
    const char* doubtReason;  // empty: the outcome is certain
    int32_t finalStatus;  // what the session then sees
    const char* row;  // the intent's row afterwards
    int reversalTranCode;  // handed to the reversal worker (0: none)
};

const OutcomeCase kOutcomes[] = {
    {"ApprovedIsStored", false, kStatusApproved, "", kStatusRecorded, "gone", 0},
    {"DeclinedForgetsTheIntent", false, kStatusDeclined, "", kStatusDeclined, "gone", 0},
    {"CertainFailureForgetsTheIntent", false, kStatusHostError, "", kStatusHostError, "gone", 0},
    {"NeverSentForgetsTheIntent", false, kStatusFailed, "", kStatusFailed, "gone", 0},
    {"CreditInDoubtIsReversed", false, kStatusHostError, "HostTimeoutOnResponse", kStatusHostError, "1",
     kTranCreditReversal},
    {"DebitInDoubtIsReversed", true, kStatusHostError, "of specific error from datawire.", kStatusHostError, "1",
     kTranDebitReversal},
};

class IntentOutcomeTest : public IntentRowsTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(IntentOutcomeTest, OutcomeAndIntentInOneCommit) {
    const OutcomeCase& c = GetParam();
    StartThread();
    CTransaction t = KeptIntent(c.debit ? kDebitSale : kKeyedSale);
    const int64_t row = t.storeRowId;
    if (c.status == kStatusApproved) {
        const CTransaction approved = HostApproved(c.debit ? kDebitSale : kKeyedSale);
        t.isApproved = true;
        t.hostAuthCode = approved.hostAuthCode;
        t.responseRecordNo = approved.responseRecordNo;
        t.hostResponse = approved.hostResponse;
        t.responseFrame = approved.responseFrame;
    }
    t.doubtReason = c.doubtReason;
    ASSERT_TRUE(MoveEntryTo(queue, t, c.status));
    const CTransaction done = AwaitFinished(t.queueId);
    EXPECT_EQ(done.status, c.finalStatus);
    EXPECT_EQ(done.storeRowId, 0);
    EXPECT_EQ(RowStatus(row), c.row);
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH", "n"), c.status == kStatusApproved ? "1" : "0");
    if (c.reversalTranCode == 0) {
        EXPECT_TRUE(reversals.transactions.empty());
        return;
    }
    ASSERT_EQ(reversals.transactions.size(), 1u);
    EXPECT_EQ(reversals.transactions[0].tranCodeId, c.reversalTranCode);
    EXPECT_EQ(reversals.rowIds[0], row);
    EXPECT_EQ(reversals.reasons[0], c.doubtReason);
    if (c.debit) {
        EXPECT_FALSE(t.responseRefNo.empty());
        EXPECT_EQ(reversals.transactions[0].responseRefNo, t.responseRefNo);
    }
    // What the row keeps is what the reversal worker gets back after a restart.
    CStoredReversals store(context_.crypto, clock_, CLogWriter::Instance());
    const auto kept = store.LoadPending();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].transaction.tranCodeId, c.reversalTranCode);
    EXPECT_EQ(kept[0].transaction.account, t.account);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, IntentOutcomeTest, ::testing::ValuesIn(kOutcomes), CaseName());

TEST_F(IntentRowsTest, AuthorizationWithoutAnItemForgetsItsIntentWithTheAnswer) {
    StartThread();
    CTransaction t = KeptIntent(kKeyedSale);
    t.tranCodeId = kTranAuthOnly;
    t.isApproved = true;
    const int64_t row = t.storeRowId;
    ASSERT_TRUE(MoveEntryTo(queue, t, kStatusApproved));
    EXPECT_EQ(AwaitFinished(t.queueId).status, kStatusRecorded);
    EXPECT_EQ(RowStatus(row), "gone");
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH", "n"), "0");
}

// A reversal's row goes only with the host's answer: never before it, so that a crash resends
// it, and in the commit after it, so that a restart never does.
TEST_F(IntentRowsTest, ReversalRowGoesWithTheHostsAnswer) {
    StartThread();
    CStoredReversals store(context_.crypto, clock_, CLogWriter::Instance());
    CTransaction reversal = Request(kKeyedSale);
    reversal.tranCodeId = kTranCreditReversal;
    reversal.storeRowId = store.KeepPending(db, reversal);
    const int64_t row = reversal.storeRowId;

    const int32_t failed = Enqueue(reversal, kStatusHostError);
    CTransaction t;
    queue.WaitForChange(queue.ChangeCount(), 300);
    ASSERT_TRUE(queue.Find(failed, t));
    EXPECT_EQ(t.storeRowId, row) << "a failed attempt is the reversal worker's to retry";
    EXPECT_EQ(RowStatus(row), "1");

    const CTransaction answered = Process(reversal, kStatusDeclined);
    EXPECT_EQ(answered.status, kStatusDeclined);
    EXPECT_EQ(answered.storeRowId, 0);
    EXPECT_EQ(RowStatus(row), "gone");
}

}  // namespace
}  // namespace halvex::test

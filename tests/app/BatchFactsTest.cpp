// The status page's view of the open batch and of a settlement in doubt: read at most once
// a second, also while the interfaces are stopped.

#include "app/monitor/BatchFacts.h"

#include <gtest/gtest.h>

#include "batch/BatchNumber.h"
#include "batch/TerminalDbFixture.h"
#include "platform/Clock.h"

namespace halvex::test {
namespace {

class BatchFactsTest : public TerminalDbTest {
protected:
    CManualClock clock_{5000};
    CBatchFacts facts_{clock_};
};

TEST_F(BatchFactsTest, ReadsTheDatabaseAtMostOnceASecond) {
    CBatchNumber::Set(42);
    const OpenBatchFacts first = facts_.Read(true);
    ASSERT_TRUE(first.known);
    EXPECT_EQ(first.number, "042");
    EXPECT_EQ(first.settleableItems, 0);
    EXPECT_EQ(first.netTotal, "0.00");

    AddItem("4111");
    EXPECT_EQ(facts_.Read(true).settleableItems, 0) << "the second look within the second is the first one's";
    clock_.Advance(CBatchFacts::kFreshMs);
    const OpenBatchFacts later = facts_.Read(true);
    EXPECT_EQ(later.settleableItems, 1);
    EXPECT_EQ(later.netTotal, "10.00");

    const OpenBatchFacts stopped = facts_.Read(false);
    EXPECT_TRUE(stopped.known) << "a refused start still shows what is open";
    EXPECT_EQ(stopped.settleableItems, 1);
    EXPECT_EQ(stopped.number, "") << "a stop shows at once: the number is the running server's";
    EXPECT_EQ(facts_.Read(true).number, "042") << "and so does the next start";
    CBatchNumber::Set(1);
}

// A held pre-authorisation and a voided sale are in the batch but never settled; an item
// of a closed batch is in neither count.
TEST_F(BatchFactsTest, CountsEveryItemInTheBatchAndTheSettleableOnesApart) {
    AddItem("4111");
    AddItem("4112", 1, 1);
    AddItem("4113", 1, 0, "V");
    AddItem("4114", 0, 0, "X");
    const OpenBatchFacts facts = facts_.Read(false);
    ASSERT_TRUE(facts.known);
    EXPECT_EQ(facts.itemsInBatch, 3);
    EXPECT_EQ(facts.settleableItems, 1);
    EXPECT_EQ(facts.netTotal, "10.00");
}

TEST_F(BatchFactsTest, APendingUploadIsASettlementInDoubtUntilItIsResolved) {
    EXPECT_FALSE(facts_.Read(false).settlementInDoubt);
    SettlementEntry entry;
    entry.batchNo = "007";
    entry.itemCount = 2;
    entry.netCents = -150;
    entry.uploadedAt = 1767225600;
    CSettlementJournal journal(db);
    journal.Begin(entry, {AddItem("4111"), AddItem("4112")});
    clock_.Advance(CBatchFacts::kFreshMs);
    const OpenBatchFacts doubt = facts_.Read(false);
    ASSERT_TRUE(doubt.settlementInDoubt);
    EXPECT_EQ(doubt.settlement.batchNo, "007");
    EXPECT_EQ(doubt.settlement.itemCount, 2);
    EXPECT_EQ(doubt.settlement.netCents, -150);
    EXPECT_EQ(doubt.settlement.uploadedAt, 1767225600);

    journal.Resolve(entry.id, CSettlementJournal::State::Rejected, "", 1767225700);
    clock_.Advance(CBatchFacts::kFreshMs);
    EXPECT_FALSE(facts_.Read(false).settlementInDoubt);
}

}  // namespace
}  // namespace halvex::test

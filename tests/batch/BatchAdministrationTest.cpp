/*
 * Drives batch administration requests through the database thread fixture. Each request is built
 * as an admin transaction, must be classed exclusive, and is processed from the released status.
 * The tests then inspect the reply document, the BATCH rows, the open-item counter and the
 * sequence counter. DeleteHolds must close only held items and overwrite their card data, and it
 * fails with 4016 when nothing is held. BatchClose fails with 4003 when no host can be reached and
 * with 4016 when there is nothing to settle.
 */
#include <gtest/gtest.h>

#include "batch/DatabaseThreadFixture.h"
#include "core/OpenItemCounter.h"

namespace halvex::test {
namespace {

// Batch administration requests released to the thread (status 10).
class BatchAdministrationTest : public DatabaseThreadTest {
protected:
    void SetUp() override {
        DatabaseThreadTest::SetUp();
        SetParameters({{7, "1"}});  // a restaurant, so that pre-authorisations are taken
        StartThread();
    }

    // Builds an admin request with the given TranCode, checks that it is classed exclusive, and
    // runs it from the released status.
    CTransaction Admin(const char* tranCode) {
        const CTransaction t = Request(kAdmin, {std::string("TranCode=") + tranCode});
        EXPECT_EQ(t.kind, kKindExclusive);
        return Process(t, kStatusExclusiveReleased);
    }
};

TEST_F(BatchAdministrationTest, DeleteHoldsClosesHeldItemsAndDestroysTheirCardData) {
    Process(HostApproved(kKeyedSale), kStatusApproved);
    // The held pre-authorisation gets record 10001, while the plain sale stays an ordinary open
    // item.
    const CTransaction held = Process(HostApproved(kKeyedSale, {"TranCode=PreAuth", "Authorize=15.00"}), kStatusApproved);
    ASSERT_EQ(held.responseRecordNo, "10001");
    const std::string heldCipher = Row("10001")->m_eAccount;
    const std::string saleRow = AllRows().front();
    // Both the sale and the held item count as open before the delete.
    EXPECT_EQ(context_.openItems.Get(), 2);

    const CTransaction done = Admin("DeleteHolds");
    ASSERT_EQ(done.status, kStatusRecorded);
    EXPECT_TRUE(done.isAdminSuccess);
    EXPECT_EQ(done.adminText, "Holds Deleted.");
    const std::string document = lane_->OpenAnswer(done.responseFrame);
    EXPECT_NE(document.find("<TextResponse>Holds Deleted.</TextResponse>"), std::string::npos) << document;
    EXPECT_NE(document.find("\t<DeleteHolds>\r\n"), std::string::npos);

    auto row = Row("10001");
    EXPECT_EQ(row->m_IsOpen, 0);
    EXPECT_EQ(row->m_IsHeld, 0);
    EXPECT_EQ(row->m_Status, "D");
    // The cipher is replaced by CLEARED... followed by its last four characters.
    EXPECT_EQ(row->m_eAccount, "CLEARED..." + heldCipher.substr(heldCipher.size() - 4));
    EXPECT_EQ(row->m_eExpiration, "XXXX");
    // Only the deleted hold gets a post date and time; the sale row is left unposted and
    // unchanged.
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH WHERE PostDate IS NOT NULL AND PostTime IS NOT NULL", "n"), "1");
    EXPECT_EQ(AllRows().front(), saleRow);
    EXPECT_EQ(context_.openItems.Get(), 1);
    // The held sequence goes back to its first value, and the normal sequence stays at 1.
    EXPECT_EQ(context_.sequence.Held(), CSequenceCounter::kFirstHeld);
    EXPECT_EQ(context_.sequence.Normal(), 1);

    const std::vector<std::string> before = AllRows();
    // With nothing held, a second DeleteHolds fails with 4016 and changes no row.
    const CTransaction none = Admin("DeleteHolds");
    EXPECT_EQ(none.status, kStatusAdminFailed);
    EXPECT_EQ(none.returnCode, 4016);
    EXPECT_EQ(AllRows(), before);
}

TEST_F(BatchAdministrationTest, BatchCloseWithoutAReachableHostLeavesTheBatchAsItWas) {
    Process(HostApproved(kKeyedSale), kStatusApproved);
    const std::vector<std::string> before = AllRows();
    const CTransaction close = Admin("BatchClose");  // the test's host list is empty
    EXPECT_EQ(close.status, kStatusAdminFailed);
    EXPECT_EQ(close.returnCode, 4003);
    EXPECT_EQ(AllRows(), before);
}

TEST_F(BatchAdministrationTest, BatchCloseWithNothingToSettleIs4016) {
    const CTransaction close = Admin("BatchClose");
    EXPECT_EQ(close.status, kStatusAdminFailed);
    EXPECT_EQ(close.returnCode, 4016);
}

}  // namespace
}  // namespace halvex::test

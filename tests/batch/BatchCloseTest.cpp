#include "batch/BatchClose.h"

#include <gtest/gtest.h>

#include "base/log/LogWriter.h"
#include "batch/SettlementJournal.h"
#include "batch/TerminalDbFixture.h"

namespace halvex::test {
namespace {

constexpr std::time_t kNow = 1767225600 + 15 * 3600 + 7;

// The close of one journaled settlement on a terminal database: two uploaded items and a
// voided one in the entry, one item stored after the upload began and one held item
// outside it.
class BatchCloseTest : public TerminalDbTest {
protected:
    void SetUp() override {
        TerminalDbTest::SetUp();
        sale_ = AddCarded("4111111111111111", "A", "1229");
        second_ = AddCarded("5500000000000004", "A", "");
        voided_ = AddCarded("4012888888881881", "V", "0530");
        entry_.batchNo = "007";
        entry_.itemCount = 2;
        entry_.netCents = 2000;
        entry_.uploadedAt = kNow - 60;
        CSettlementJournal(db).Begin(entry_, {sale_, second_, voided_});
        later_ = AddCarded("6011000000000004", "A", "0827");
        held_ = AddItem("held", 1, 1);
    }

    int64_t AddCarded(const std::string& cipher, const std::string& status, const std::string& expiry) {
        const int64_t id = AddItem(cipher.substr(cipher.size() - 4), 1, 0, status);
        db.ExecuteSQL(
            "UPDATE BATCH SET eAccount = ?, eExpiration = ?, FreeText = '1767225000', BatchNo = '007' "
            "WHERE Id = ?",
            false, {cipher, expiry, id});
        return id;
    }

    std::string Column(int64_t id, const char* column) {
        return Query(std::string("SELECT ") + column + " AS [V] FROM BATCH WHERE Id = ?", "V", {id});
    }

    // What a closed row of the entry must hold, however it was closed.
    void ExpectClosed(int64_t id, const char* status, const char* account, const char* expiry) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Column(id, "IsOpen"), "0");
        EXPECT_EQ(Column(id, "Status"), status);
        EXPECT_EQ(Column(id, "FreeText"), "Record Closed");
        EXPECT_EQ(Column(id, "eAccount"), account);
        EXPECT_EQ(Column(id, "eExpiration"), expiry);
        EXPECT_EQ(Column(id, "PostTime"), FormatDbDateTime(kNow));
        EXPECT_EQ(Column(id, "PostDate").substr(10), " 00:00:00");
    }

    void ExpectWholeClose() {
        ExpectClosed(sale_, "X", "XXXXXXXXXXXX1111", "XXXX");
        ExpectClosed(second_, "X", "XXXXXXXXXXXX0004", "");
        ExpectClosed(voided_, "V", "XXXXXXXXXXXX1881", "XXXX");
        for (const int64_t open : {later_, held_}) {
            EXPECT_EQ(Column(open, "IsOpen"), "1");
            EXPECT_EQ(Column(open, "BatchNo"), "008") << "what stays open goes with the next batch";
        }
        EXPECT_EQ(Query("SELECT State FROM SETTLEMENT", "State"), "Settled");
        EXPECT_EQ(Query("SELECT ControlNo FROM SETTLEMENT", "ControlNo"), "OK000042");
        SettlementEntry none;
        EXPECT_FALSE(CSettlementJournal(db).FindPending(none));
    }

    int64_t sale_ = 0, second_ = 0, voided_ = 0, later_ = 0, held_ = 0;
    SettlementEntry entry_;
    CBatchClose close_{db, CLogWriter::Instance()};
};

TEST_F(BatchCloseTest, ClosesExactlyTheJournaledItemsRowByRow) {
    std::string error;
    ASSERT_TRUE(close_.Close(entry_, "OK000042", kNow, error)) << error;
    ExpectWholeClose();
}

// The first row's update is skipped by the database, so the blanket statement closes the
// items: with the same destruction of card data, and voids keep V.
TEST_F(BatchCloseTest, BlanketCloseDestroysTheCardDataOfTheSameItems) {
    db.ExecuteSQL("CREATE TABLE SKIPPED (n integer)");
    db.ExecuteSQL("INSERT INTO SKIPPED VALUES (0)");
    db.ExecuteSQL(
        "CREATE TRIGGER SkipFirst BEFORE UPDATE ON BATCH WHEN (SELECT n FROM SKIPPED) = 0 "
        "BEGIN UPDATE SKIPPED SET n = 1; SELECT RAISE(IGNORE); END");
    std::string error;
    ASSERT_TRUE(close_.Close(entry_, "OK000042", kNow, error)) << error;
    ExpectWholeClose();
}

// Nothing of a close that cannot be stored stays: the entry is still pending (in doubt).
TEST_F(BatchCloseTest, AFailedCloseLeavesTheEntryPendingAndEveryItemOpen) {
    db.ExecuteSQL(
        "CREATE TRIGGER RefuseClose BEFORE UPDATE ON BATCH WHEN NEW.IsOpen = 0 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::string error;
    EXPECT_FALSE(close_.Close(entry_, "OK000042", kNow, error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_EQ(Query("SELECT count(*) AS [N] FROM BATCH WHERE IsOpen = 1", "N"), "5");
    EXPECT_EQ(Column(sale_, "eAccount"), "4111111111111111");
    SettlementEntry pending;
    ASSERT_TRUE(CSettlementJournal(db).FindPending(pending));
    EXPECT_EQ(pending.id, entry_.id);
}

TEST(BatchNumberTest, NineHundredNinetyNineIsFollowedByOne) {
    EXPECT_EQ(CBatchClose::NextBatchNumber(1), 2);
    EXPECT_EQ(CBatchClose::NextBatchNumber(999), 1);
}

}  // namespace
}  // namespace halvex::test

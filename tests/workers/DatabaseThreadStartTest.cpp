/*
 * Checks how starting the database thread derives its state from the BATCH table. Each table case
 * clears the table, seeds its rows directly, starts the thread, compares the batch number,
 * open-item count and normal and held sequence counters, then stops the thread so the next case
 * starts afresh. Two further tests cover an older stamp row, which still starts but is flagged
 * incompatible, and an unopenable database path, which fails the start with its reason.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/BatchNumber.h"
#include "core/OpenItemCounter.h"
#include "workers/DatabaseThreadFixture.h"

namespace halvex::test {
namespace {

// One stored item put straight into the batch before the thread starts.
struct SeedItem {
    uint8_t isOpen;
    uint8_t isHeld;
    const char* batchNo;
    const char* sequence;
};

// The expected counters after start. In the second case, the three open rows of batch 007 give
// batch 7 and 3 open items. The highest open non-held sequence, 00004, gives normal 4, and the
// held row gives 10003. The closed row 00009 moves neither counter.
struct StartCase {
    const char* name;
    std::vector<SeedItem> items;  // in storing order
    int batchNumber;
    int openItems;
    int normal;
    int held;
};

const StartCase kStartCases[] = {
    {"empty database", {}, 1, 0, 0, 10000},
    {"open items keep their batch",
     {{0, 0, "006", "00009"}, {1, 0, "007", "00004"}, {1, 0, "007", "00002"}, {1, 1, "007", "10003"}},
     7,
     3,
     4,
     10003},
    {"after the last closed batch", {{0, 0, "041", "00001"}, {0, 0, "012", "00001"}}, 13, 0, 0, 10000},
    {"batch 999 is followed by 1", {{0, 0, "999", "00005"}, {1, 1, "999", "10001"}}, 1, 1, 0, 10001},
};

TEST_F(DatabaseThreadTest, StartWorksOutTheBatchNumberAndCountersFromTheBatch) {
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.name);
        db.ExecuteSQL("DELETE FROM BATCH");
        for (const SeedItem& item : c.items) {
            CBatchSet set(db);
            set.m_strFilter = "Id = 0";
            ASSERT_TRUE(set.Open());
            set.AddNew();
            set.m_IsOpen = item.isOpen;
            set.m_IsHeld = item.isHeld;
            set.m_BatchNo = item.batchNo;
            set.m_Sequence = item.sequence;
            ASSERT_TRUE(set.Update());
        }
        // A value none of the cases expects, so a match shows the start recounted the counter
        // rather than kept it.
        context_.openItems.Set(500);
        StartThread();
        EXPECT_TRUE(thread_->IsCompatible());
        EXPECT_EQ(CBatchNumber::Current(), c.batchNumber);
        EXPECT_EQ(context_.openItems.Get(), c.openItems);
        EXPECT_EQ(context_.sequence.Normal(), c.normal);
        EXPECT_EQ(context_.sequence.Held(), c.held);
        thread_->Stop();
    }
}

TEST_F(DatabaseThreadTest, DatabaseWithoutACompatibleStampStartsButIsFlagged) {
    // The scripts rewrite the stamp row on every start; an older stamp row ahead of it is
    // what the check reads first.
    db.ExecuteSQL("INSERT INTO VERSION (Id, Name, Release) VALUES (0, 'DB_STAMP', '1.99')");
    StartThread();
    EXPECT_FALSE(thread_->IsCompatible());
}

TEST_F(DatabaseThreadTest, DatabaseThatCannotBeMadeFailsTheStartWithItsReason) {
    db.Close();
    // Putting a file where the database directory belongs makes the database path impossible to
    // open.
    std::filesystem::remove_all("MOVAREL_DB");
    WriteFile("MOVAREL_DB", "a file where the directory belongs");
    EXPECT_FALSE(thread_->Start());
    EXPECT_EQ(thread_->FailureText(), "Failed to create/open/verify the database: (filename: \"" +
                                          TerminalDatabasePath() + "\"), (error: \"unable to open database file\")");
}

}  // namespace
}  // namespace halvex::test

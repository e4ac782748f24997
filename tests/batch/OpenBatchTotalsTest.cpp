// The open batch's totals as the status page reads them: the settleable items only, and
// never a database file made where none was.

#include <gtest/gtest.h>

#include <filesystem>

#include "TerminalDbFixture.h"
#include "batch/BatchSummary.h"

namespace halvex::test {
namespace {

using OpenBatchTotalsTest = TerminalDbTest;

TEST_F(OpenBatchTotalsTest, CountsTheSettleableItemsOfTheOpenBatch) {
    AddItem("4111");  // counted
    AddItem("4112");  // counted
    AddItem("4113", 1, 1);  // held
    AddItem("4114", 1, 0, "V");  // voided
    AddItem("4115", 0);  // settled earlier
    OpenBatchTotals totals;
    std::string error;
    ASSERT_TRUE(ReadOpenBatchTotals(totals, error)) << error;
    EXPECT_EQ(totals.itemCount, "2");
    EXPECT_EQ(totals.netCents, 2000);
}

TEST(OpenBatchTotalsMissingTest, NoDatabaseFileIsMadeByReading) {
    ScopedWorkingDir dir;
    OpenBatchTotals totals;
    std::string error;
    EXPECT_FALSE(ReadOpenBatchTotals(totals, error));
    EXPECT_EQ(error, "database file missing");
    EXPECT_FALSE(std::filesystem::exists(TerminalDatabasePath()));
}

}  // namespace
}  // namespace halvex::test

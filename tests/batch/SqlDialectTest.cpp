/*
 * Checks how statements are rewritten into SQLite syntax, how table names and SUM aliases are read
 * from statement text, and how money texts are normalised.
 */
#include <gtest/gtest.h>

#include "base/Money.h"
#include "batch/db/DbRow.h"
#include "batch/db/SqlDialect.h"

namespace halvex::test {
namespace {

TEST(SqlDialectTest, RewritesStatementsIntoSqlite) {
    struct Case {
        const char* in;
        bool isQuery;
        const char* out;
    };
    // In a statement (isQuery false) a column prefix is dropped only when it names the statement's
    // own table, in any letter case, so SUBVERSION.x and dbo.x stay. A plus becomes ||, RIGHT(x,n)
    // becomes substr(x,-n) and a ts literal becomes a plain quoted string. dbo. is dropped from
    // the table after FROM, and braces inside quotes are left alone.
    const Case cases[] = {
        {"UPDATE BATCH SET BATCH.Status = 'X', BATCH.PostTime = { ts '2026-01-02 03:04:05' } WHERE BATCH.IsOpen = 1",
         false, "UPDATE BATCH SET Status = 'X', PostTime = '2026-01-02 03:04:05' WHERE IsOpen = 1"},
        {"update batch set Batch.eAccount = 'C' + RIGHT(Batch.eAccount,4)", false,
         "update batch set eAccount = 'C' || substr(eAccount,-4)"},
        {"SELECT a + b, x RIGHT(y, 12) FROM [dbo].[T] WHERE dbo.x = 1", true,
         "SELECT a || b, x substr(y,- 12) FROM [T] WHERE dbo.x = 1"},
        {"SELECT * FROM dbo.T", true, "SELECT * FROM T"},
        {"DELETE from VERSION where VERSION.Name = 'DB_SCRATCH' AND SUBVERSION.x = 1", false,
         "DELETE from VERSION where Name = 'DB_SCRATCH' AND SUBVERSION.x = 1"},
        {"UPDATE BATCH SET BATCH.IsOpen = 0", true, "UPDATE BATCH SET BATCH.IsOpen = 0"},  // queries keep names
        {"SELECT '{ts}' FROM T WHERE a = ' }'", true, "SELECT '{ts}' FROM T WHERE a = ' }'"},
        {"SELECT x RIGHT(y FROM T", true, "SELECT x RIGHT(y FROM T"},  // no closing bracket: left alone
    };
    // The input is streamed after a failure so the failing case can be identified.
    for (const Case& c : cases) EXPECT_EQ(RewriteForSqlite(c.in, c.isQuery), c.out) << c.in;
}

TEST(SqlDialectTest, FindsTableNamesAndSumAliases) {
    EXPECT_EQ(TableNameOf("SELECT Count(*) AS [Count] FROM BATCH WHERE IsOpen = 1"), "BATCH");
    EXPECT_EQ(TableNameOf("update VERSION set x = 1"), "VERSION");
    EXPECT_EQ(TableNameOf("DELETE from VERSION where Name = 'x'"), "VERSION");
    EXPECT_EQ(TableNameOf("PRAGMA journal_mode"), "");
    EXPECT_EQ(BareTableName("[dbo].[Batch]"), "Batch");

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Only SUM columns are paired with their AS alias, in any letter case; COUNT is skipped, and a
    // SUM without an alias yields nothing.
    EXPECT_EQ(ParseSumAliases("SELECT COUNT(*) AS [numRecs], SUM(PurchaseAmount) AS [PurchTot], "
                              "sum(GratuityAmount) as [GratTot] FROM BATCH WHERE a = 1, b"),
              (Pairs{{"PurchTot", "PurchaseAmount"}, {"GratTot", "GratuityAmount"}}));
    EXPECT_EQ(ParseSumAliases("SELECT SUM(x) FROM T"), Pairs{});
}

TEST(SqlDialectTest, MoneyRuleNormalisesAmountTexts) {
    // Empty text becomes 0.00, fewer than two decimals are padded to two, longer fractions are
    // kept, and leading plus signs are dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"", "0.00"},    {"12", "12.00"},    {"12.5", "12.50"}, {"12.", "12.00"}, {"+12.5000000000", "12.5000000000"},
        {"-4", "-4.00"}, {"++1.25", "1.25"},
    };
    for (const auto& [in, out] : cases) {
        std::string text = in;
        ApplyMoneyRule(text);
        EXPECT_EQ(text, out) << in;
    }
}

}  // namespace
}  // namespace halvex::test

/*
 * Checks creating the terminal database from its script: where the file goes, and which tables,
 * indexes and VERSION rows it holds. A second start keeps the data and restores the script's rows.
 * Also checked are the error texts when creation fails and the DB_STAMP release check. The
 * TerminalDbTest fixture gives the later tests a freshly created database with one open
 * connection.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "TerminalDbFixture.h"
#include "batch/DTBatchVersionSet.h"
#include "batch/db/ScriptedDatabase.h"

namespace halvex::test {
namespace {

// Table contents as text, for comparing a file before and after a second start.
std::string Dump(mvCDatabase& db, const std::string& sql) {
    // Each row becomes one line with every found value followed by |; columns absent from the
    // result are skipped because GetFieldValue returns false for them.
    std::string text;
    mvCRecordset rows(db);
    EXPECT_TRUE(rows.Open(sql));
    for (; !rows.IsEOF(); rows.MoveNext()) {
        for (const char* column : {"Id", "Name", "Release", "Account", "Status", "TranAmount"}) {
            std::string value;
            if (rows.GetFieldValue(column, value)) text += value + "|";
        }
        text += "\n";
    }
    rows.Close();
    return text;
}

TEST(TerminalDatabaseTest, AFreshDirectoryGetsTheWholeDatabaseAndASecondStartReusesIt) {
    ScopedWorkingDir dir;
    std::string path, error;
    ASSERT_TRUE(CreateTerminalDatabase(path, error)) << error;
    // The database lives under MOVAREL_DB, whose mode is checked below to be 0700.
    EXPECT_EQ(path, "MOVAREL_DB/Zavedoraz Arar_5_21_0_1R.db");
    EXPECT_EQ(path, TerminalDatabasePath());
    ASSERT_TRUE(std::filesystem::is_regular_file(dir.Path() / path));
    struct stat info {};
    ASSERT_EQ(::stat("MOVAREL_DB", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::string before;
    {
        mvCDatabase db;
        ASSERT_TRUE(db.Open(path));
        std::vector<std::string> tables = db.ListTables();
        std::sort(tables.begin(), tables.end());
        EXPECT_EQ(tables, (std::vector<std::string>{"BATCH", "DECLINE", "SETTLEMENT", "SETTLEMENT_ITEM",
                                                    "STORE_AND_FORWARD", "STORE_AND_FORWARD_DETAIL", "VERSION"}));
        EXPECT_EQ(Dump(db,
                       "SELECT name AS [Name] FROM sqlite_master WHERE type = 'index' "
                       "AND name LIKE 'idx_%' ORDER BY name"),
                  "idx_IsOpen|\nidx_TransDateTime|\n");
        // These rows come from the create script, with DB_STAMP at release 2.00.
        EXPECT_EQ(Dump(db, "SELECT Id, Name, Release FROM VERSION ORDER BY Id"),
                  "1|DB_STAMP|2.00|\n2|Halvex ML/XML Version VT|4.00|\n"
                  "3|KEVO Administrator Version|4.00|\n4|TERMINAL DATABASE|5.00|\n");
        EXPECT_EQ(db.TableSchema("BATCH")->columns.size(), 49u);
        // TableSchema also accepts a bracketed name in other letter case.
        EXPECT_EQ(db.TableSchema("[Batch]")->moneyColumns,
                  (std::vector<std::string>{"TranAmount", "PurchaseAmount", "GratuityAmount", "CashBackAmount",
                                            "AuthAmount", "TaxAmount"}));
        EXPECT_TRUE(IsTerminalDatabaseCompatible(db));

        CBatchSet set(db);
        ASSERT_TRUE(set.Open());
        set.AddNew();
        set.m_Account = "XXXXXXXXXXXX1111";
        set.m_TranAmount = "12.34";
        ASSERT_TRUE(set.Update());
        db.ExecuteSQL("UPDATE VERSION SET Release = '9.99' WHERE Id = 3");  // the script puts it back
        before = Dump(db, "SELECT Id, Account, Status, TranAmount FROM BATCH ORDER BY Id");
    }

    std::string again;
    // Creating again in the same directory reuses the file: the BATCH row survives, Release of Id
    // 3 is back at 4.00, and no second .db file appears.
    ASSERT_TRUE(CreateTerminalDatabase(again, error)) << error;
    EXPECT_EQ(again, path);
    mvCDatabase db;
    ASSERT_TRUE(db.Open(path));
    EXPECT_EQ(Dump(db, "SELECT Id, Account, Status, TranAmount FROM BATCH ORDER BY Id"), before);
    // The money text 12.34 is read back with ten decimals.
    EXPECT_EQ(before, "1|XXXXXXXXXXXX1111|A|12.3400000000|\n");
    EXPECT_EQ(Dump(db, "SELECT Release FROM VERSION WHERE Id = 3"), "4.00|\n");
    size_t databases = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() / "MOVAREL_DB")) {
        databases += entry.path().extension() == ".db";
    }
    EXPECT_EQ(databases, 1u);
}

TEST(TerminalDatabaseTest, CreationFailuresGiveTheirTexts) {
    ScopedWorkingDir dir;
    std::string path, error;
    // An empty create script cannot be located.
    EXPECT_FALSE(CreateScriptedDatabase(path, error, "", "", "Base", true));
    EXPECT_EQ(error, "Failed to locate the SQL create script resource.");
    // An empty database name fails with no error text.
    EXPECT_FALSE(CreateScriptedDatabase(path, error, "SELECT 1;", "", "", true));
    EXPECT_EQ(error, "");
    // A script that fails partway reports SQLite's own error text, and the path is still set.
    EXPECT_FALSE(CreateScriptedDatabase(path, error, "CREATE TABLE T (a);\nNOT SQL;", "", "Base", false));
    EXPECT_EQ(error, "near \"NOT\": syntax error");
    EXPECT_EQ(path, "MOVAREL_DB/Base_5_21_0_1.db");
    mvCDatabase db;  // the failed script left nothing behind
    ASSERT_TRUE(db.Open(path));
    EXPECT_TRUE(db.ListTables().empty());
    db.Close();

    // With the working directory gone, the database directory cannot be created.
    std::filesystem::remove_all(dir.Path());  // the working directory itself is gone
    EXPECT_FALSE(CreateTerminalDatabase(path, error));
    EXPECT_EQ(error, "Failed to create database directory: MOVAREL_DB");
}

using StampTest = TerminalDbTest;

TEST_F(StampTest, TheDatabaseIsCompatibleFromStamp200) {
    // 10.00 passes although a text comparison would put it below 2.00, and 2 fails although its
    // value equals 2.00.
    const std::pair<const char*, bool> cases[] = {
        {"2.00", true}, {"2.5", true}, {"10.00", true}, {"2", false}, {"1.99", false}, {"", false},
    };
    for (const auto& [release, compatible] : cases) {
        db.ExecuteSQL("UPDATE VERSION SET Release = ? WHERE Name = 'DB_STAMP'", false, {std::string(release)});
        EXPECT_EQ(IsTerminalDatabaseCompatible(db), compatible) << release;
    }
    // A missing DB_STAMP row makes the database incompatible.
    db.ExecuteSQL("DELETE FROM VERSION WHERE Name = 'DB_STAMP'");
    EXPECT_FALSE(IsTerminalDatabaseCompatible(db));
}

TEST_F(StampTest, ScratchRowsComeAndGoThroughTheVersionSet) {
    CDTBatchVersionSet version(db);
    ASSERT_TRUE(version.Open());
    version.AddNew();
    version.m_Name = "DB_SCRATCH";
    ASSERT_TRUE(version.Update());
    EXPECT_EQ(Query("SELECT Count(*) AS [Count] FROM VERSION WHERE Name = 'DB_SCRATCH'", "Count"), "1");
    db.ExecuteSQL("DELETE from VERSION where Name = 'DB_SCRATCH'");
    // Changes reports the rows the last statement deleted, here the one scratch row.
    EXPECT_EQ(db.Changes(), 1);
    version.Close();

    // Opening a version set on an unconnected database connects it to the terminal database path,
    // and its first row is DB_STAMP.
    mvCDatabase unopened;  // the version set finds the terminal database by itself
    CDTBatchVersionSet fresh(unopened);
    ASSERT_TRUE(fresh.Open());
    EXPECT_EQ(unopened.GetConnect(), TerminalDatabasePath());
    EXPECT_EQ(fresh.m_Name, "DB_STAMP");
}

}  // namespace
}  // namespace halvex::test

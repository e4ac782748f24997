/*
 * Exercises the recordset layer over the terminal SQLite database. CBatchSet walks filtered and
 * sorted BATCH rows; Edit followed by Update writes only the changed members, and AddNew inserts
 * only the members that were set. The fixture's statements list records the SQL that reached
 * SQLite. The tests also cover how money columns read back, how statements in another dialect are
 * rewritten, and how errors surface as mvCDBException texts. Busy locks, NULL dates and type
 * mismatches are covered too, and CountSet binds a scratch table.
 */
#include <sqlite3.h>

#include <set>

#include "TerminalDbFixture.h"
#include "batch/DTBatchVersionSet.h"
#include "batch/db/Recordset.h"

namespace halvex::test {
namespace {

using RecordsetTest = TerminalDbTest;

// Returns the text of the mvCDBException the operation throws, or "(no error)" when it returns
// normally. Other exception types propagate.
std::string ErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const mvCDBException& e) {
        return e.m_strError;
    }
    return "(no error)";
}

TEST_F(RecordsetTest, WalkingAFilteredSetWhileClosingItsRowsVisitsEachRowOnce) {
    std::set<int64_t> open;
    for (int i = 0; i < 5; ++i) open.insert(AddItem("41111111111" + std::to_string(i)));
    AddItem("held", 1, 1);
    AddItem("closed", 0, 0);

    // Closing rows that leave the filter during the walk must neither skip nor repeat a row; the
    // round without updates is the baseline.
    for (bool closeWhileWalking : {true, false}) {
        CBatchSet set(db);
        set.m_strFilter = "IsOpen = 1 AND IsHeld = 0";
        set.m_strSort = "Id";
        ASSERT_TRUE(set.Open());
        std::vector<int64_t> visited;
        while (!set.IsEOF()) {
            visited.push_back(set.m_Id);
            if (closeWhileWalking) {
                set.Edit();
                set.m_IsOpen = 0;
                set.m_Status = "X";
                EXPECT_TRUE(set.Update());
            }
            set.MoveNext();
        }
        set.Close();
        EXPECT_EQ(std::set<int64_t>(visited.begin(), visited.end()), open);
        // Checking the size as well as the set rules out a row being visited twice.
        EXPECT_EQ(visited.size(), open.size());
        if (closeWhileWalking) {
            // Only the held item stays open; the closed item was never in the filter.
            EXPECT_EQ(Query("SELECT Count(*) AS [Count] FROM BATCH WHERE IsOpen = 1", "Count"), "1");
            // Walk the closed rows back to open for the second round.
            db.ExecuteSQL("UPDATE BATCH SET IsOpen = 1 WHERE Status = 'X'");
        }
    }
}

TEST_F(RecordsetTest, AddNewWritesOnlyTheMembersSetAndLeavesTableDefaults) {
    CBatchSet set(db);
    // A filter that matches no row gives an empty set to add into.
    set.m_strFilter = "Id = 0";
    ASSERT_TRUE(set.Open());
    EXPECT_TRUE(set.IsEOF());
    set.AddNew();
    // After AddNew the members hold unset markers, and only members given a value go into the
    // INSERT.
    EXPECT_EQ(set.m_IsOpen, mvCRecordset::kUnsetByte);
    EXPECT_EQ(set.m_Id, mvCRecordset::kUnsetLong);
    set.m_Account = "XXXXXXXXXXXX1111";
    set.m_IsHeld = 1;
    ASSERT_TRUE(set.Update());
    EXPECT_EQ(statements.back(), "INSERT INTO [Batch] ([Account],[IsHeld]) VALUES (?,?)");

    CBatchSet stored(db);
    stored.m_strFilter = "Account = ?";
    stored.m_filterParams = {std::string("XXXXXXXXXXXX1111")};
    ASSERT_TRUE(stored.Open());
    ASSERT_FALSE(stored.IsEOF());
    EXPECT_EQ(stored.m_IsOpen, 1);  // DEFAULT 1
    EXPECT_EQ(stored.m_IsHeld, 1);  // set
    EXPECT_EQ(stored.m_Is250, 0);  // DEFAULT 0
    EXPECT_EQ(stored.m_Status, "A");  // DEFAULT 'A'
    // eAccount was not set, so the column default applies.
    EXPECT_EQ(stored.m_eAccount, "XXXX");
    EXPECT_EQ(stored.m_Memo, "");  // NULL
    EXPECT_EQ(Query("SELECT PostDate FROM BATCH", "PostDate"), "");
}

TEST_F(RecordsetTest, UpdateAfterEditRunsOnlyWhenSomethingChanged) {
    const int64_t id = AddItem("4111");
    CBatchSet set(db);
    ASSERT_TRUE(OpenById(set, id));

    set.Edit();
    // Clearing statements makes the check see only what Update runs.
    statements.clear();
    // An Edit with no change makes Update return false without running any SQL.
    EXPECT_FALSE(set.Update());
    EXPECT_TRUE(statements.empty());

    set.Edit();
    set.m_Status = "V";
    set.m_TranCode = "VoidSale";
    EXPECT_TRUE(set.Update());
    ASSERT_EQ(statements.size(), 1u);
    // The UPDATE lists only the changed columns and finds the row by Id.
    EXPECT_EQ(statements[0], "UPDATE [Batch] SET [Status]=?,[TranCode]=? WHERE [Id]=?");
    EXPECT_EQ(Query("SELECT Status FROM BATCH WHERE Id = ?", "Status", {id}), "V");

    // A second Edit before Update cancels the first and restores the members.
    set.Edit();
    set.m_Status = "Z";
    set.Edit();
    EXPECT_EQ(set.m_Status, "V");
    // After the restore nothing differs from the stored row, so Update runs nothing.
    EXPECT_FALSE(set.Update());
}

TEST_F(RecordsetTest, UpdateOfARowThatIsGoneReportsFalse) {
    const int64_t id = AddItem("4111");
    CBatchSet set(db);
    ASSERT_TRUE(OpenById(set, id));
    // The row is deleted behind the open set, so the UPDATE matches nothing and Update returns
    // false rather than throwing.
    db.ExecuteSQL("DELETE FROM BATCH WHERE Id = ?", false, {id});
    set.Edit();
    set.m_Status = "V";
    EXPECT_FALSE(set.Update());
}

TEST_F(RecordsetTest, MoneyColumnsReadBackByTheMoneyRule) {
    struct Case {
        const char* stored;  // SQL literal written into TranAmount
        const char* member;
    };
    // 12 reads as 12.00 and 12.5 as 12.5000000000. Empty text and NULL both read as 0.00, and text
    // without a point, even 'abc', gets .00 appended.
    const Case cases[] = {
        {"12", "12.00"},     {"12.5", "12.5000000000"},    {"''", "0.00"},  {"NULL", "0.00"},
        {"'5'", "5.00"},     {"'12.50'", "12.5000000000"}, {"-4", "-4.00"}, {"'1234.00'", "1234.00"},
        {"'abc'", "abc.00"}, {"-0.1", "-0.1000000000"},
    };
    const int64_t id = AddItem("4111");
    for (const Case& c : cases) {
        db.ExecuteSQL(std::string("UPDATE BATCH SET TranAmount = ") + c.stored + " WHERE Id = ?", false, {id});
        CBatchSet set(db);
        ASSERT_TRUE(OpenById(set, id));
        EXPECT_EQ(set.m_TranAmount, c.member) << c.stored;
        EXPECT_EQ(set.m_Account, "4111");  // text columns are left alone
    }

    // SUM aliases of money columns follow the rule too; other columns do not.
    db.ExecuteSQL("UPDATE BATCH SET PurchaseAmount = 12 WHERE Id = ?", false, {id});
    // With the first item's purchase of 12, the expected total of 22.00 means this item adds 10.
    AddItem("4222");
    mvCRecordset totals(db);
    ASSERT_TRUE(
        totals.Open("SELECT COUNT(*) AS [numRecs], SUM(PurchaseAmount) AS [PurchTot], "
                    "SUM(GratuityAmount) AS [GratTot] FROM BATCH WHERE (IsOpen = 1)"));
    std::string count, purchase, gratuity = "untouched";
    EXPECT_TRUE(totals.GetFieldValue("numRecs", count));
    EXPECT_TRUE(totals.GetFieldValue("PurchTot", purchase));
    // A SUM over only NULLs is NULL, so GetFieldValue returns false and leaves the string as it
    // was.
    EXPECT_FALSE(totals.GetFieldValue("GratTot", gratuity));  // SUM of NULLs
    EXPECT_EQ(count, "2");
    EXPECT_EQ(purchase, "22.00");
    EXPECT_EQ(gratuity, "untouched");
}

TEST_F(RecordsetTest, HoldClearingStatementReachesSqliteInItsDialect) {
    const int64_t held = AddItem("XXXXXXXXXXXX1234", 1, 1);
    const int64_t kept = AddItem("XXXXXXXXXXXX5678", 1, 0);
    db.ExecuteSQL("UPDATE BATCH SET IsOpen = 1, eAccount = 'ENC0009876' WHERE Id = ?", false, {held});

    statements.clear();
    // The statement uses table-qualified names, + for joining text, RIGHT() and { ts } literals.
    // The expected text shows each rewritten: qualifiers dropped, || and substr(x,-4), and plain
    // quoted timestamps.
    db.ExecuteSQL(
        "UPDATE BATCH SET BATCH.IsOpen = 0, BATCH.IsHeld = 0, BATCH.Status = 'D', "
        "BATCH.eAccount = 'CLEARED...' + RIGHT(BATCH.eAccount,4) , BATCH.eExpiration = 'XXXX', "
        "BATCH.PostTime = { ts '2026-03-04 05:06:07' }, BATCH.PostDate = { ts '2026-03-04 00:00:00' } "
        "WHERE BATCH.IsHeld = 1");
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0],
              "UPDATE BATCH SET IsOpen = 0, IsHeld = 0, Status = 'D', "
              "eAccount = 'CLEARED...' || substr(eAccount,-4) , eExpiration = 'XXXX', "
              "PostTime = '2026-03-04 05:06:07', PostDate = '2026-03-04 00:00:00' WHERE IsHeld = 1");
    // One changed row means only the held item was touched.
    EXPECT_EQ(db.Changes(), 1);

    CBatchSet set(db);
    ASSERT_TRUE(OpenById(set, held));
    EXPECT_EQ(set.m_eAccount, "CLEARED...9876");
    EXPECT_EQ(set.m_Status, "D");
    EXPECT_EQ(FormatDbDateTime(set.m_PostTime), "2026-03-04 05:06:07");
    EXPECT_EQ(FormatDbDateTime(set.m_PostDate), "2026-03-04 00:00:00");
    EXPECT_EQ(Query("SELECT Status FROM BATCH WHERE Id = ?", "Status", {kept}), "A");
}

TEST_F(RecordsetTest, FilterValuesAreMatchedLiterally) {
    // Each value is bound as a parameter, so quotes, SQL fragments and dialect tokens are matched
    // as plain text and left unrewritten.
    const char* const values[] = {
        "O'Brien",
        "x' OR '1'='1",
        "'; DELETE FROM BATCH; --",
        "a + b {ts } RIGHT(x,4) dbo.",
    };
    for (const char* value : values) AddItem(value);
    AddItem("4111");
    for (const char* value : values) {
        CBatchSet set(db);
        set.m_strFilter = "IsOpen = 1 AND Account = ?";
        set.m_filterParams = {std::string(value)};
        ASSERT_TRUE(set.Open());
        ASSERT_FALSE(set.IsEOF()) << value;
        EXPECT_EQ(set.m_Account, value);
        set.Edit();
        set.m_Memo = value;
        EXPECT_TRUE(set.Update());
        set.MoveNext();
        EXPECT_TRUE(set.IsEOF()) << value;
    }
    EXPECT_EQ(Query("SELECT Count(*) AS [Count] FROM BATCH", "Count"), "5");
    // Five rows in all, and only the four walked rows got their Account copied into Memo.
    EXPECT_EQ(Query("SELECT Count(*) AS [Count] FROM BATCH WHERE Memo = Account", "Count"), "4");
    EXPECT_EQ(Query("SELECT Memo FROM BATCH WHERE Account = '4111'", "Memo"), "");
}

TEST_F(RecordsetTest, BoundAmountsMatchStoredMoneyColumns) {
    const struct {
        const char* stored;
        mvDbValue wanted;
    } cases[] = {
        {"12.50", std::string("12.50")}, {"12.50", 12.5}, {"-4.00", std::string("-4.00")}, {"7.00", int64_t{7}}};
    for (const auto& c : cases) {
        const int64_t id = AddItem("4111");
        db.ExecuteSQL("UPDATE BATCH SET AuthAmount = ? WHERE Id = ?", false, {std::string(c.stored), id});
        CBatchSet set(db);
        set.m_strFilter = "IsOpen = 1 AND Id = ? AND AuthAmount = ? ";
        set.m_filterParams = {id, c.wanted};
        ASSERT_TRUE(set.Open());
        EXPECT_FALSE(set.IsEOF()) << c.stored;
    }
}

TEST_F(RecordsetTest, MovesOutsideTheRowsRaiseTheFixedTexts) {
    CBatchSet set(db);
    // Moving a set that was never opened throws a fixed text rather than a SQLite message.
    EXPECT_EQ(ErrorOf([&] { set.MoveNext(); }), "Recordset not opened.");
    ASSERT_TRUE(set.Open());
    EXPECT_TRUE(set.IsEOF());
    EXPECT_TRUE(set.IsBOF());
    // An empty open set is at both BOF and EOF, and moving on from it throws.
    EXPECT_EQ(ErrorOf([&] { set.MoveNext(); }), "Ending of Recordset encountered.");

    AddItem("4111");
    // Requery runs the query again, so the new row is loaded.
    ASSERT_TRUE(set.Requery());
    EXPECT_EQ(set.GetStatus() & (mvCRecordset::kOpened | mvCRecordset::kRowLoaded | mvCRecordset::kEOF),
              mvCRecordset::kOpened | mvCRecordset::kRowLoaded);
    set.MoveNext();
    EXPECT_TRUE(set.IsEOF());
    EXPECT_EQ(ErrorOf([&] { set.MoveNext(); }), "Ending of Recordset encountered.");
}

TEST_F(RecordsetTest, StatementErrorsCarrySqlitesMessageAndLeaveTheLayerUsable) {
    EXPECT_EQ(ErrorOf([&] { db.ExecuteSQL("UPDATE NOSUCH SET X = 1"); }), "no such table: NOSUCH");
    CBatchSet set(db);
    set.m_strFilter = "Account = ?";  // the value is missing
    // A ? in the filter with no value in m_filterParams makes Open throw a count mismatch. Once
    // the value is supplied, the same set opens.
    EXPECT_EQ(ErrorOf([&] { set.Open(); }), "Statement takes 1 parameters, 0 were given.");
    set.m_filterParams = {std::string("none")};
    EXPECT_TRUE(set.Open());
    EXPECT_TRUE(set.IsEOF());

    AddItem("4111");  // the layer goes on after errors
    mvCDatabase closed;
    // ExecuteSQL on a database that was never connected throws, while Open of a set on it returns
    // false.
    EXPECT_EQ(ErrorOf([&] { closed.ExecuteSQL("DELETE FROM BATCH"); }), "Method \"Connect\" must be executed first.");
    EXPECT_FALSE(CBatchSet(closed).Open());
}

TEST_F(RecordsetTest, ABusyDatabaseIsAnErrorNotADoneStatement) {
    const int64_t id = AddItem("4111");
    // The short busy timeout makes the locked write fail quickly.
    db.ExecuteSQL("PRAGMA busy_timeout = 50", true);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE on another connection takes the write lock, so writes through db time out
    // while reads still go ahead.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    EXPECT_EQ(ErrorOf([&] { db.ExecuteSQL("UPDATE BATCH SET Status = 'X'"); }), "database is locked");
    CBatchSet set(db);
    ASSERT_TRUE(OpenById(set, id));  // readers are not blocked by the writer
    set.Edit();
    set.m_Status = "V";
    EXPECT_EQ(ErrorOf([&] { set.Update(); }), "database is locked");

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The failed Update left the row as stored, and Requery loads A back into the members.
    ASSERT_TRUE(set.Requery());  // the members still hold the value that was not stored
    EXPECT_EQ(set.m_Status, "A");
    set.Edit();
    set.m_Status = "V";
    EXPECT_TRUE(set.Update());
}

// Each connection uses WAL journaling, FULL syncing and a 5000 ms busy timeout.
TEST_F(RecordsetTest, EveryConnectionWaitsForLocksAndJournalsSafely) {
    EXPECT_EQ(Query("PRAGMA journal_mode", "journal_mode"), "wal");
    EXPECT_EQ(Query("PRAGMA synchronous", "synchronous"), "2");  // FULL
    EXPECT_EQ(Query("PRAGMA busy_timeout", "timeout"), "5000");
}

TEST_F(RecordsetTest, DateAndFlagMembersRoundTrip) {
    const int64_t id = AddItem("4111");
    CBatchSet set(db);
    ASSERT_TRUE(OpenById(set, id));
    const std::time_t when = 1767225600 + 3 * 3600 + 25;  // a fixed moment
    set.Edit();
    set.m_TransDateTime = when;
    set.m_Is250 = 1;
    ASSERT_TRUE(set.Update());

    CBatchSet again(db);
    ASSERT_TRUE(OpenById(again, id));
    EXPECT_EQ(again.m_TransDateTime, when);
    EXPECT_EQ(again.m_Is250, 1);
    // Dates are stored as text in the form that FormatDbDateTime gives.
    EXPECT_EQ(Query("SELECT TransDateTime FROM BATCH WHERE Id = ?", "TransDateTime", {id}), FormatDbDateTime(when));
}

// A NULL date reads as unset, not as the date the members held before (the set's own
// start time or the previous row's): otherwise setting that same date is no change and
// the column is never written.
TEST_F(RecordsetTest, EveryRowWalkedGetsTheDatesItIsGivenWhereItHadNone) {
    for (int i = 0; i < 3; ++i) AddItem("411111111111111" + std::to_string(i));
    CBatchSet set(db);
    set.m_strFilter = "IsOpen = 1";
    set.m_strSort = "Id";
    const std::time_t now = set.m_PostTime;  // the set starts with its members at "now"
    // Midnight of now's UTC day; for example, 1767225600 + 3 * 3600 + 25 gives 1767225600.
    const std::time_t today = now - now % 86400;
    ASSERT_TRUE(set.Open());
    // After Open the date members read as unset, not as the set's starting time.
    EXPECT_EQ(set.m_PostTime, mvCRecordset::kUnsetDate);
    for (; !set.IsEOF(); set.MoveNext()) {
        set.Edit();
        set.m_IsOpen = 0;
        set.m_PostTime = now;
        set.m_PostDate = today;
        ASSERT_TRUE(set.Update());
    }
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH WHERE PostTime = ? AND PostDate = ?", "n",
                    {FormatDbDateTime(now), FormatDbDateTime(today)}),
              "3");
}

// A recordset over a scratch table with a nullable number column.
class CountSet : public mvCRecordset {
public:
    using mvCRecordset::mvCRecordset;
    int32_t m_Id = 0;
    int32_t m_N = 0;

protected:
    std::string GetDefaultSQL() const override { return "[COUNTS]"; }
    // Binds each member to its column with 32-bit bindings, so a NULL in N has no value to read
    // into m_N.
    void DoFieldExchange() override {
        RFX_Long("[Id]", m_Id);
        RFX_Long("[N]", m_N);
    }
};

TEST_F(RecordsetTest, ANullOrTextInANumberMemberIsReported) {
    db.ExecuteSQL("CREATE TABLE COUNTS (Id INTEGER PRIMARY KEY NOT NULL, N integer)", true);
    db.ExecuteSQL("INSERT INTO COUNTS (Id, N) VALUES (1, NULL)", true);
    CountSet counts(db);
    // Opening over a row with NULL in N throws the text NULL.
    EXPECT_EQ(ErrorOf([&] { counts.Open(); }), "NULL");

    const int64_t id = AddItem("4111");
    // Text in the byte flag column Is250 makes Open throw a datatype mismatch naming both sides.
    db.ExecuteSQL("UPDATE BATCH SET Is250 = 'yes' WHERE Id = ?", false, {id});
    CBatchSet set(db);
    EXPECT_EQ(ErrorOf([&] { set.Open(); }),
              "Different datatypes: datatype internal->(byte) datatype external->(text).");
}

TEST_F(RecordsetTest, GroupedStatementsWalkSequentially) {
    AddItem("1", 1, 0, "A");
    AddItem("2", 1, 0, "A");
    AddItem("3", 1, 0, "V");
    CBatchSet set(db);
    // A GROUP BY in the filter puts the set into sequential mode, and the three rows collapse to
    // one per status, A then V.
    set.m_strFilter = "1 = 1 group by Status";
    set.m_strSort = "Status";
    ASSERT_TRUE(set.Open());
    EXPECT_NE(set.GetStatus() & mvCRecordset::kSequential, 0u);
    std::vector<std::string> statuses;
    for (; !set.IsEOF(); set.MoveNext()) statuses.push_back(set.m_Status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"A", "V"}));
}

}  // namespace
}  // namespace halvex::test

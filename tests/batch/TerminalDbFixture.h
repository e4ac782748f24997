#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/BatchSet.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "support/TempDir.h"

namespace halvex::test {

// The named value of the first row of a query ("" when none, or null).
inline std::string QueryValue(mvCDatabase& db, const std::string& sql, const std::string& column,
                              const std::vector<mvDbValue>& parameters = {}) {
    mvCRecordset query(db);
    EXPECT_TRUE(query.Open(sql, parameters));
    std::string value;
    query.GetFieldValue(column, value);
    query.Close();
    return value;
}

// A fresh working directory with the terminal database created in it and one open
// connection. Every statement that reaches SQLite is recorded in `statements`.
class TerminalDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(CreateTerminalDatabase(path, error)) << error;
        ASSERT_TRUE(db.Open(path));
        db.SetTraceHook([this](const std::string& sql) { statements.push_back(sql); });
    }

    // Stores one BATCH row through the recordset and returns its Id.
    int64_t AddItem(const std::string& account, uint8_t isOpen = 1, uint8_t isHeld = 0,
                    const std::string& status = "A") {
        CBatchSet set(db);
        set.m_strFilter = "Id = 0";
        EXPECT_TRUE(set.Open());
        set.AddNew();
        set.m_Account = account;
        set.m_IsOpen = isOpen;
        set.m_IsHeld = isHeld;
        set.m_Status = status;
        set.m_PurchaseAmount = "10.00";
        EXPECT_TRUE(set.Update());
        return LastId();
    }

    // Opens `set` on the one row with that Id.
    static bool OpenById(CBatchSet& set, int64_t id) {
        set.m_strFilter = "Id = ?";
        set.m_filterParams = {id};
        return set.Open();
    }

    int64_t LastId() { return std::stoll(Query("SELECT max(Id) AS [Id] FROM BATCH", "Id")); }

    std::string Query(const std::string& sql, const std::string& column,
                      const std::vector<mvDbValue>& parameters = {}) {
        return QueryValue(db, sql, column, parameters);
    }

    ScopedWorkingDir dir;
    std::string path;
    mvCDatabase db;
    std::vector<std::string> statements;
};

}  // namespace halvex::test

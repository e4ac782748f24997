#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch/db/DbRow.h"

namespace halvex {

class mvSqliteConnection;

// What the layer needs to know of one table: each column with its declared type, the
// money columns (declared type containing "money") and the primary-key columns. Read
// once per connection.
struct mvTableSchema {
    std::vector<std::pair<std::string, std::string>> columns;  // name, declared type
    std::vector<std::string> moneyColumns;
    std::vector<std::string> keyColumns;

    bool IsMoney(std::string_view column) const;
};

// A connection to one database file, for statements written in the callers' dialect
// (ODBC timestamp escapes, "+" joins, RIGHT, table-qualified columns): every statement
// is rewritten into SQLite's dialect before it runs. All failures raise
// mvCDBException. Owned by its user (the database thread keeps one for its life, other
// users make one per request); one thread at a time. Recordsets on it are not owned.
class mvCDatabase {
public:
    mvCDatabase();
    ~mvCDatabase();
    mvCDatabase(const mvCDatabase&) = delete;
    mvCDatabase& operator=(const mvCDatabase&) = delete;

    // Connects to `path` (creating the file when missing) and keeps it as the connect
    // text. True when connected.
    bool Open(const std::string& path);
    // Connects again with the kept connect text (raises when there is none).
    void Reconnect();
    bool IsOpen() const;
    void Close();
    const std::string& GetConnect() const { return connect_; }

    // Rewrites and runs a statement. `isQuery` false (UPDATE, DELETE) also strips table
    // qualifiers from column names. Values from requests or the batch go in `parameters`
    // against "?" placeholders, never into the text. Raises when not connected.
    void ExecuteSQL(const std::string& sql, bool isQuery = false, const std::vector<mvDbValue>& parameters = {});
    // Runs a query (rewritten as one) with parameters.
    void Execute(const std::string& sql, const std::vector<mvDbValue>& parameters);

    // The next row of the running statement; false when there is none.
    bool Fetch(mvDbRow& row);
    // Ends the running statement (and its read); nothing when there is none.
    void Reset();
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t Changes() const;
    // Whether a transaction is open on the connection (see mvSqliteConnection).
    bool InTransaction() const;
    std::vector<std::string> ListTables();

    // Column types and key of a table (brackets and "dbo." allowed), read once per
    // connection; empty for a table that does not exist.
    std::shared_ptr<const mvTableSchema> TableSchema(const std::string& table);

    // Receives every statement text as it reaches SQLite (diagnostics, tests).
    void SetTraceHook(std::function<void(const std::string&)> hook);

private:
    mvSqliteConnection& Connection();
    // The SQLite form of a statement; each text is rewritten once.
    const std::string& Rewritten(const std::string& sql, bool isQuery);

    static constexpr size_t kMaxRewrittenTexts = 256;

    std::unique_ptr<mvSqliteConnection> connection_;
    std::string connect_;
    std::unordered_map<std::string, std::shared_ptr<const mvTableSchema>> schemas_;  // by lower-case name
    std::unordered_map<std::string, std::string> rewritten_[2];  // by isQuery
    std::function<void(const std::string&)> traceHook_;
};

}  // namespace halvex

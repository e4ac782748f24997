#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/db/DbRow.h"

struct sqlite3;
struct sqlite3_stmt;

namespace halvex {

// A thin connection over one SQLite database file. Every connection waits up to
// kBusyTimeoutMs for a lock held by another connection, journals in WAL mode and syncs
// fully on every commit. Prepared statements are kept per SQL text and reused, but only
// one of them, the current statement, runs at a time: executing a statement resets the
// previous one, so a cursor ends when anything else runs on the same connection.
// Failures raise mvDatabaseException. Owned by one mvCDatabase; one thread at a time.
class mvSqliteConnection {
public:
    static constexpr int kBusyTimeoutMs = 5000;

    mvSqliteConnection() = default;
    ~mvSqliteConnection();
    mvSqliteConnection(const mvSqliteConnection&) = delete;
    mvSqliteConnection& operator=(const mvSqliteConnection&) = delete;

    // Closes any open handle, then opens (or creates) the file and sets the connection up.
    void Connect(const std::string& path);
    void Close();
    bool IsConnected() const { return db_ != nullptr; }

    // Makes `sql` the current statement (prepared once per text), binds `parameters` by
    // position and steps once. Returns SQLITE_ROW or SQLITE_DONE; any other result raises
    // SQLite's message, so a busy or failed write is never taken as done. The number of
    // parameters must match the statement's placeholders.
    int Execute(const std::string& sql, const std::vector<mvDbValue>& parameters);

    // The next row of the current statement; false when there is none (and again on
    // every later call until the next Execute).
    bool Fetch(mvDbRow& row);

    // Ends the current statement's run (and the read it holds); nothing when none.
    void Reset();

    // Rows changed by the last INSERT, UPDATE or DELETE (0 when not connected).
    int64_t Changes() const;

    // Whether a transaction is open: false after COMMIT, ROLLBACK, or a failure that made
    // SQLite roll the transaction back on its own (a full disk, an I/O error).
    bool InTransaction() const;

    // One row per column of `table` (members "name", "type", "pk" among others). Runs on
    // its own statement and leaves the current one alone.
    std::vector<mvDbRow> TableInfo(const std::string& table);
    std::vector<std::string> ListTables();
    // SQLite's quick check of the file's structure: empty when it is sound, else the
    // problems it lists (the first few, one a line).
    std::string QuickCheck();

    // Runs a script of several statements (sqlite3_exec).
    void ExecuteScript(const std::string& sql);

    // Receives the text of every statement SQLite starts, as it reaches SQLite; for
    // diagnostics and tests. An empty function removes the hook.
    void SetTraceHook(std::function<void(const std::string&)> hook);

private:
    struct Statement {
        sqlite3_stmt* handle = nullptr;
        std::shared_ptr<const std::vector<std::string>> columns;
    };

    void RequireConnected() const;
    [[noreturn]] void RaiseSqliteError() const;
    Statement& Prepare(const std::string& sql);
    void Bind(sqlite3_stmt* statement, const std::vector<mvDbValue>& parameters) const;
    void ReadRow(const Statement& statement, mvDbRow& row) const;
    std::vector<mvDbRow> QueryAll(const std::string& sql, const std::vector<mvDbValue>& parameters);
    void FinalizeAll();
    void InstallTrace();

    static constexpr size_t kMaxCachedStatements = 64;

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Statement> statements_;
    Statement* current_ = nullptr;
    int pendingStep_ = -1;  // result of the step made by Execute, not yet fetched
    bool exhausted_ = false;  // the current statement has no more rows (or was reset)
    std::function<void(const std::string&)> traceHook_;
};

}  // namespace halvex

/*
 * Wraps one sqlite3 handle. Connect opens and configures it; Execute and Fetch drive a single
 * current statement taken from a cache of prepared statements keyed by SQL text; and QueryAll runs
 * catalogue and check queries on statements of their own that are finalised on return. Execute
 * steps once and parks the result in pendingStep_, so the first Fetch returns that row without
 * stepping again. exhausted_ stops Fetch from stepping a finished or reset statement, which SQLite
 * would start over. current_ points into the cache, so every path that finalises cached statements
 * also clears it.
 */
#include "batch/db/SqliteConnection.h"

#include <sqlite3.h>

#include <cstdio>

#include "batch/db/DatabaseException.h"
#include "batch/db/DbTexts.h"

namespace halvex {

namespace {

// quick_check(5) reports at most five problems, and a single "ok" row when the file is sound.
constexpr const char* kQuickCheck = "PRAGMA quick_check(5)";

// Finalises a statement that is not kept in the cache.
struct StatementGuard {
    sqlite3_stmt* handle = nullptr;
    ~StatementGuard() { sqlite3_finalize(handle); }
};

std::shared_ptr<const std::vector<std::string>> ColumnNames(sqlite3_stmt* statement) {
    // The names are shared, so every row read from one statement points at the same vector instead
    // of copying it.
    auto columns = std::make_shared<std::vector<std::string>>();
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        columns->emplace_back(name != nullptr ? name : "");
    }
    return columns;
}

}  // namespace

mvSqliteConnection::~mvSqliteConnection() { Close(); }

void mvSqliteConnection::Connect(const std::string& path) {
    // Closing first keeps a second Connect from leaking the earlier handle and its cached
    // statements.
    Close();
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        // SQLite can return a handle even when opening fails; its message is read before the
        // handle is closed, and closing a null handle does nothing.
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
        sqlite3_close(db);
        throw mvDatabaseException(message);
    }
    db_ = db;
    // Lock conflicts wait up to the timeout instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    try {
        ExecuteScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    } catch (const mvDatabaseException&) {
        Close();
        throw;
    }
    // Applies any hook that was set before connecting to the new handle.
    InstallTrace();
}

void mvSqliteConnection::Close() {
    // Statements are finalised before the handle closes, because sqlite3_close refuses with
    // SQLITE_BUSY while prepared statements remain.
    FinalizeAll();
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
}

void mvSqliteConnection::FinalizeAll() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement.handle);
    statements_.clear();
    // current_ pointed into the map that was just cleared.
    current_ = nullptr;
    pendingStep_ = -1;
}

void mvSqliteConnection::RequireConnected() const {
    if (db_ == nullptr) throw mvDatabaseException(dbtext::kConnectFirst);
}

void mvSqliteConnection::RaiseSqliteError() const { throw mvDatabaseException(sqlite3_errmsg(db_)); }

mvSqliteConnection::Statement& mvSqliteConnection::Prepare(const std::string& sql) {
    // The cache is an unordered_map, whose element references survive later insertions, so
    // current_ stays valid until FinalizeAll.
    if (auto found = statements_.find(sql); found != statements_.end()) return found->second;
    // The 65th distinct text drops the whole cache, current statement included.
    if (statements_.size() >= kMaxCachedStatements) FinalizeAll();
    Statement statement;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement.handle, nullptr) != SQLITE_OK) {
        RaiseSqliteError();
    }
    statement.columns = ColumnNames(statement.handle);
    return statements_.emplace(sql, std::move(statement)).first->second;
}

void mvSqliteConnection::Bind(sqlite3_stmt* statement, const std::vector<mvDbValue>& parameters) const {
    const int expected = sqlite3_bind_parameter_count(statement);
    // A count mismatch raises before anything is bound: two placeholders with three values give
    // kParameterCount filled with 2 and 3.
    if (expected != static_cast<int>(parameters.size())) {
        char message[128];
        std::snprintf(message, sizeof message, dbtext::kParameterCount, expected, static_cast<int>(parameters.size()));
        throw mvDatabaseException(message);
    }
    for (int i = 0; i < expected; ++i) {
        const mvDbValue& value = parameters[static_cast<size_t>(i)];
        int result = SQLITE_OK;
        if (const auto* integer = std::get_if<int64_t>(&value)) {
            // SQLite numbers parameters from 1, hence i + 1.
            result = sqlite3_bind_int64(statement, i + 1, *integer);
        } else if (const auto* real = std::get_if<double>(&value)) {
            result = sqlite3_bind_double(statement, i + 1, *real);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            // SQLITE_TRANSIENT makes SQLite copy the text, so `parameters` need not outlive the
            // step.
            result =
                sqlite3_bind_text(statement, i + 1, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        } else {
            // Any other alternative, monostate included, binds NULL.
            result = sqlite3_bind_null(statement, i + 1);
        }
        if (result != SQLITE_OK) RaiseSqliteError();
    }
}

int mvSqliteConnection::Execute(const std::string& sql, const std::vector<mvDbValue>& parameters) {
    RequireConnected();
    // The previous run is reset first, which releases any read it held. current_ is then cleared,
    // so a throw from Prepare or Bind leaves no statement to fetch from.
    Reset();
    current_ = nullptr;
    Statement& statement = Prepare(sql);
    Bind(statement.handle, parameters);
    current_ = &statement;
    exhausted_ = false;
    const int result = sqlite3_step(statement.handle);
    // Only ROW and DONE count; any other result resets the statement and drops it as current
    // before raising.
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_reset(statement.handle);
        current_ = nullptr;
        throw mvDatabaseException(message);
    }
    // The kept result lets Fetch return the row this step produced, so a query's first row is not
    // skipped.
    pendingStep_ = result;
    return result;
}

bool mvSqliteConnection::Fetch(mvDbRow& row) {
    RequireConnected();
    if (current_ == nullptr) throw mvDatabaseException(dbtext::kPrepareFirst);
    if (exhausted_) return false;  // stepping again would start the statement over
    // Execute's pending result is used once; every later call steps.
    const int result = pendingStep_ != -1 ? pendingStep_ : sqlite3_step(current_->handle);
    pendingStep_ = -1;
    if (result == SQLITE_ROW) {
        ReadRow(*current_, row);
        return true;
    }
    if (result != SQLITE_DONE) {
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_reset(current_->handle);
        current_ = nullptr;
        throw mvDatabaseException(message);
    }
    // Resetting at the end ends the statement's run, so it holds no read until the next Execute.
    sqlite3_reset(current_->handle);
    exhausted_ = true;
    return false;
}

void mvSqliteConnection::ReadRow(const Statement& statement, mvDbRow& row) const {
    const int count = sqlite3_column_count(statement.handle);
    row.names = statement.columns;
    row.values.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        mvDbValue& value = row.values[static_cast<size_t>(i)];
        switch (sqlite3_column_type(statement.handle, i)) {
            case SQLITE_INTEGER: value = static_cast<int64_t>(sqlite3_column_int64(statement.handle, i)); break;
            case SQLITE_FLOAT: value = sqlite3_column_double(statement.handle, i); break;
            case SQLITE_TEXT: {
                // The text is read before its byte count, the order SQLite documents; copying by
                // length keeps any embedded NUL bytes.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.handle, i));
                value = std::string(text != nullptr ? text : "",
                                    static_cast<size_t>(sqlite3_column_bytes(statement.handle, i)));
                break;
            }
            default:  // null, and blobs, which the layer does not carry
                value = std::monostate{};
                break;
        }
    }
}

void mvSqliteConnection::Reset() {
    // exhausted_ is set even when there is no current statement, so a Fetch after Reset returns
    // false instead of stepping.
    pendingStep_ = -1;
    exhausted_ = true;
    if (current_ == nullptr) return;
    sqlite3_reset(current_->handle);
}

// Counts only the most recently completed INSERT, UPDATE or DELETE on this handle: a SELECT after
// an UPDATE of one row still reports 1.
int64_t mvSqliteConnection::Changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }

// Autocommit is off only between a BEGIN and the end of that transaction.
bool mvSqliteConnection::InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::vector<mvDbRow> mvSqliteConnection::QueryAll(const std::string& sql, const std::vector<mvDbValue>& parameters) {
    RequireConnected();
    // The statement is outside the cache, so the current statement and its position stay as they
    // are; the guard finalises it on every exit.
    StatementGuard guard;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &guard.handle, nullptr) != SQLITE_OK) {
        RaiseSqliteError();
    }
    Bind(guard.handle, parameters);
    // This Statement exists only so that ReadRow can be reused.
    const Statement statement{guard.handle, ColumnNames(guard.handle)};
    std::vector<mvDbRow> rows;
    int result;
    while ((result = sqlite3_step(guard.handle)) == SQLITE_ROW) {
        ReadRow(statement, rows.emplace_back());
    }
    // An error after some rows discards those already read.
    if (result != SQLITE_DONE) RaiseSqliteError();
    return rows;
}

std::vector<mvDbRow> mvSqliteConnection::TableInfo(const std::string& table) {
    return QueryAll("SELECT * FROM pragma_table_info(?)", {table});
}

std::vector<std::string> mvSqliteConnection::ListTables() {
    std::vector<std::string> names;
    for (const mvDbRow& row : QueryAll("SELECT name FROM sqlite_master WHERE type='table'", {})) {
        names.push_back(DbValueToText(row.values.at(0)));
    }
    return names;
}

std::string mvSqliteConnection::QuickCheck() {
    std::string problems;
    for (const mvDbRow& row : QueryAll(kQuickCheck, {})) {
        const std::string line = DbValueToText(row.values.at(0));
        // A sound file yields the single line "ok", which adds nothing.
        if (line == "ok") continue;
        if (!problems.empty()) problems += '\n';
        problems += line;
    }
    return problems;
}

void mvSqliteConnection::ExecuteScript(const std::string& sql) {
    RequireConnected();
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite's message is copied before sqlite3_free releases it; freeing null does nothing.
        const std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw mvDatabaseException(message);
    }
}

void mvSqliteConnection::SetTraceHook(std::function<void(const std::string&)> hook) {
    // The hook is stored even when not connected; Connect installs it on the next handle.
    traceHook_ = std::move(hook);
    InstallTrace();
}

void mvSqliteConnection::InstallTrace() {
    if (db_ == nullptr) return;
    if (!traceHook_) {
        // A mask of 0 turns tracing off.
        sqlite3_trace_v2(db_, 0, nullptr, nullptr);
        return;
    }
    // A lambda without captures converts to the function pointer SQLite expects. `this` travels as
    // the context, so the object must stay where it is while the hook is installed.
    auto callback = [](unsigned, void* context, void*, void* text) -> int {
        const auto* self = static_cast<mvSqliteConnection*>(context);
        // For SQLITE_TRACE_STMT the last argument is the statement's SQL text.
        if (text != nullptr) self->traceHook_(static_cast<const char*>(text));
        return 0;
    };
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, callback, this);
}

}  // namespace halvex

/*
 * Wraps one SQLite connection for statements written in the callers' dialect. Open makes the
 * connection object once, remembers the path and applies the trace hook. ExecuteSQL and Execute
 * pass their text through a rewrite cache kept per statement kind, then hand it and its parameters
 * to the connection, and Fetch and Reset step through or end that statement. Table schemas come
 * from the connection's table info and are cached by lower-case bare name until the next Open or
 * Close. Open, both execute calls, Fetch, ListTables and TableSchema run inside TranslateDbErrors,
 * so layer errors leave them as mvCDBException.
 */
#include "batch/db/Database.h"

#include "batch/db/DBException.h"
#include "batch/db/DatabaseException.h"
#include "batch/db/DbTexts.h"
#include "batch/db/SqlDialect.h"
#include "batch/db/SqliteConnection.h"

namespace halvex {

// A linear search that ignores letter case, so "AMOUNT" matches a money column stored as "Amount".
bool mvTableSchema::IsMoney(std::string_view column) const {
    for (const std::string& money : moneyColumns) {
        if (EqualsNoCase(money, column)) return true;
    }
    return false;
}

mvCDatabase::mvCDatabase() = default;
mvCDatabase::~mvCDatabase() = default;

mvSqliteConnection& mvCDatabase::Connection() {
    // A missing connection object and a closed one both raise the fixed kConnectFirst text; the
    // wrapped callers turn it into mvCDBException.
    if (!connection_ || !connection_->IsConnected()) throw mvDatabaseException(dbtext::kConnectFirst);
    return *connection_;
}

bool mvCDatabase::Open(const std::string& path) {
    return TranslateDbErrors([&] {
        // The path is stored before Connect, so Reconnect can retry it even when this connect
        // fails.
        if (!connection_) connection_ = std::make_unique<mvSqliteConnection>();
        connect_ = path;
        // Cached schemas are dropped because the new connection may be to a different file.
        schemas_.clear();
        connection_->Connect(path);
        // The hook is applied again on every Open, so a hook set earlier also sees statements on
        // the new connection.
        connection_->SetTraceHook(traceHook_);
        return true;
    });
}

void mvCDatabase::Reconnect() {
    // This raises mvCDBException directly because it runs outside TranslateDbErrors.
    if (connect_.empty()) throw mvCDBException(dbtext::kConnectFirst);
    Open(connect_);
}

bool mvCDatabase::IsOpen() const { return connection_ && connection_->IsConnected(); }

void mvCDatabase::Close() {
    if (connection_) connection_->Close();
    // The rewrite cache is kept, because a rewrite depends only on the text and isQuery.
    schemas_.clear();
}

const std::string& mvCDatabase::Rewritten(const std::string& sql, bool isQuery) {
    // Queries and other statements have separate caches, because the same text is rewritten
    // differently when isQuery is false.
    auto& cache = rewritten_[isQuery ? 1 : 0];
    if (auto found = cache.find(sql); found != cache.end()) return found->second;
    // At 256 texts the whole map is emptied rather than one entry evicted, which invalidates
    // references handed out earlier, so each result is used at once inside the same call.
    if (cache.size() >= kMaxRewrittenTexts) cache.clear();
    return cache.emplace(sql, RewriteForSqlite(sql, isQuery)).first->second;
}

void mvCDatabase::ExecuteSQL(const std::string& sql, bool isQuery, const std::vector<mvDbValue>& parameters) {
    TranslateDbErrors([&] { Connection().Execute(Rewritten(sql, isQuery), parameters); });
}

void mvCDatabase::Execute(const std::string& sql, const std::vector<mvDbValue>& parameters) {
    // Always rewrites as a query, so table qualifiers stay; an UPDATE or DELETE that must lose
    // them goes through ExecuteSQL with isQuery false.
    ExecuteSQL(sql, true, parameters);
}

bool mvCDatabase::Fetch(mvDbRow& row) {
    return TranslateDbErrors([&] { return Connection().Fetch(row); });
}

void mvCDatabase::Reset() {
    // Without a connection object there is no statement to end, so this does nothing instead of
    // raising.
    if (connection_) connection_->Reset();
}

// Gives 0 before any connection object has been made.
int64_t mvCDatabase::Changes() const { return connection_ ? connection_->Changes() : 0; }

bool mvCDatabase::InTransaction() const { return connection_ && connection_->InTransaction(); }

std::vector<std::string> mvCDatabase::ListTables() {
    return TranslateDbErrors([&] { return Connection().ListTables(); });
}

std::shared_ptr<const mvTableSchema> mvCDatabase::TableSchema(const std::string& table) {
    // Spellings that differ only in brackets, "dbo." or letter case share one cache entry through
    // this key.
    const std::string bare = BareTableName(table);
    const std::string key = LowerCase(bare);
    if (auto found = schemas_.find(key); found != schemas_.end()) return found->second;
    return TranslateDbErrors([&] {
        auto schema = std::make_shared<mvTableSchema>();
        for (const mvDbRow& row : Connection().TableInfo(bare)) {
            const mvDbValue* name = row.Find("name");
            const mvDbValue* type = row.Find("type");
            const mvDbValue* pk = row.Find("pk");
            if (name == nullptr) continue;
            const std::string column = DbValueToText(*name);
            const std::string declared = type != nullptr ? DbValueToText(*type) : std::string();
            // A type containing "money" anywhere counts, for example "MONEY" or "smallmoney".
            if (FindNoCase(declared, "money") != std::string::npos) schema->moneyColumns.push_back(column);
            // Any pk text other than "0" marks a key column, so a composite key lists every part.
            if (pk != nullptr && DbValueToText(*pk) != "0") schema->keyColumns.push_back(column);
            schema->columns.emplace_back(column, declared);
        }
        // A table that does not exist (yet) is not remembered.
        if (!schema->columns.empty()) schemas_.emplace(key, schema);
        // An empty schema is still returned for a missing table, and that table is read again on
        // the next call.
        return std::shared_ptr<const mvTableSchema>(std::move(schema));
    });
}

void mvCDatabase::SetTraceHook(std::function<void(const std::string&)> hook) {
    traceHook_ = std::move(hook);
    // The hook is stored even when there is no connection yet, so a later Open can apply it.
    if (connection_) connection_->SetTraceHook(traceHook_);
}

}  // namespace halvex

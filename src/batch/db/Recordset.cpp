/*
 * A recordset that binds columns to caller members through RFX registrations and walks a table
 * either by key or statement by statement. OpenDefault selects the registered columns with the
 * filter and sort. With a single key column it reads only the first row from that statement, and
 * MoveNext later reads the keyset and loads each row by key; otherwise, and for the text form of
 * Open, the statement itself is stepped. Edit snapshots the members so that Update writes only
 * changed columns, while AddNew sets unset markers so that the INSERT names only set members.
 * Open, MoveNext and Update wrap their work in TranslateDbErrors.
 */
#include "batch/db/Recordset.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "batch/db/DBException.h"
#include "batch/db/DatabaseException.h"
#include "batch/db/DbTexts.h"
#include "batch/db/SqlDialect.h"

namespace halvex {

namespace {

// Lets std::visit take one lambda per member pointer type; the deduction guide below builds it
// from those lambdas.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// For example, a text column bound to a long member reports internal "long" and external "text".
[[noreturn]] void RaiseDifferentTypes(const char* internal, const mvDbValue& value) {
    char message[160];
    std::snprintf(message, sizeof message, dbtext::kDifferentDatatypes, internal, DbValueKind(value));
    throw mvDatabaseException(message);
}

// The integer of a column bound to a long or byte member.
int64_t IntegerOf(const mvDbValue& value, const char* internal) {
    // Only integer storage passes: a real such as 2.0 is still a type mismatch, and NULL raises
    // the bare "NULL" text.
    if (const auto* integer = std::get_if<int64_t>(&value)) return *integer;
    if (std::holds_alternative<std::monostate>(value)) throw mvDatabaseException(dbtext::kNullValue);
    RaiseDifferentTypes(internal, value);
}

}  // namespace

mvCRecordset::mvCRecordset(mvCDatabase& database) : database_(database) {}

mvCRecordset::~mvCRecordset() = default;

void mvCRecordset::Register(const char* name, MemberRef member) {
    // The name as registered is used in the SQL text, and the stripped one is used to find the
    // column in fetched rows.
    fields_.push_back(Field{name, StripBrackets(name), member});
}

void mvCRecordset::RFX_Text(const char* name, std::string& member) { Register(name, &member); }
void mvCRecordset::RFX_Long(const char* name, int32_t& member) { Register(name, &member); }
void mvCRecordset::RFX_Byte(const char* name, uint8_t& member) { Register(name, &member); }
void mvCRecordset::RFX_Date(const char* name, std::time_t& member) { Register(name, &member); }

void mvCRecordset::BuildFieldMap() {
    // The map is built only on the first call, so repeated Open or AddNew calls never register
    // members twice.
    if (!fields_.empty()) return;
    fields_.reserve(static_cast<size_t>(std::max(m_nFields, 0)));
    DoFieldExchange();
    columnList_.clear();
    for (const Field& field : fields_) {
        if (!columnList_.empty()) columnList_ += ',';
        // For example, fields registered as "[ID]" and "[Amount]" give "[ID],[Amount]".
        columnList_ += field.name;
    }
}

void mvCRecordset::MarkMoneyFields() {
    // This needs schema_, so it runs only after TableSchema has been called.
    for (Field& field : fields_) field.money = schema_->IsMoney(field.bare);
}

bool mvCRecordset::EnsureConnected() {
    if (database_.IsOpen()) return true;
    // A kept connect text is retried first; only a database never opened falls back to
    // GetDefaultConnect, and an empty default leaves it closed, so Open returns false.
    if (!database_.GetConnect().empty()) {
        database_.Reconnect();
    } else if (const std::string connect = GetDefaultConnect(); !connect.empty()) {
        database_.Open(connect);
    }
    return database_.IsOpen();
}

void mvCRecordset::StartOpen() {
    aliases_.clear();
    schema_.reset();
    status_ &= ~(kOpened | kRowLoaded | kEditPending | kAddPending | kSqlMode | kSequential);
    // BOF and EOF both set means no row until a fetch succeeds.
    status_ |= kBOF | kEOF;
    snapshot_.clear();
    keys_.clear();
    keysetRead_ = false;
    position_ = -1;
    firstKey_ = -1;
    keyColumn_.clear();
    rowSql_.clear();
    row_.values.clear();
}

std::string mvCRecordset::WhereAndOrder() const {
    std::string clauses;
    if (!m_strFilter.empty()) clauses += " WHERE " + m_strFilter;
    if (!m_strSort.empty()) clauses += " ORDER BY " + m_strSort;
    return clauses;
}

bool mvCRecordset::Open() {
    return TranslateDbErrors([&] { return OpenDefault(); });
}

bool mvCRecordset::OpenDefault() {
    StartOpen();
    if (!EnsureConnected()) return false;
    BuildFieldMap();
    table_ = GetDefaultSQL();
    schema_ = database_.TableSchema(table_);
    MarkMoneyFields();
    const std::string sql = "SELECT " + columnList_ + " FROM " + table_ + WhereAndOrder();
    // A single key column lets later rows be read one at a time through rowSql_; with no key or a
    // composite key, rowSql_ stays empty.
    if (schema_->keyColumns.size() == 1) {
        keyColumn_ = "[" + schema_->keyColumns.front() + "]";
        rowSql_ = "SELECT " + columnList_ + " FROM " + table_ + " WHERE " + keyColumn_ + "=?";
    }
    // Without a single key there is nothing to re-select rows by: walk the statement.
    if (sql.find(" group by ") != std::string::npos || keyColumn_.empty()) status_ |= kSequential;

    // m_filterParams fill the "?" marks inside m_strFilter.
    database_.Execute(sql, m_filterParams);
    if (database_.Fetch(row_)) {
        status_ &= ~(kBOF | kEOF);
        status_ |= kRowLoaded;
        CopyRowToMembers();
        if ((status_ & kSequential) == 0) {
            // The first row's key is kept so that MoveNext can tell whether the keyset starts with
            // it.
            firstKey_ = KeyOfRow();
            database_.Reset();  // later rows come by key; end the read now
        }
    }
    status_ |= kOpened;
    return true;
}

bool mvCRecordset::Open(const std::string& sql, const std::vector<mvDbValue>& parameters) {
    return TranslateDbErrors([&] {
        StartOpen();
        if (!EnsureConnected()) return false;
        // In text mode members are never filled; values are read through GetFieldValue, and the
        // table name and SUM aliases taken from the text let it recognise money columns.
        table_ = TableNameOf(sql);
        schema_ = database_.TableSchema(table_);
        aliases_ = ParseSumAliases(sql);
        status_ |= kSqlMode;
        database_.Execute(sql, parameters);
        if (database_.Fetch(row_)) {
            status_ &= ~(kBOF | kEOF);
            status_ |= kRowLoaded;
        }
        status_ |= kOpened;
        return true;
    });
}

// Only the running statement is ended; the recordset can be opened again.
void mvCRecordset::Close() { database_.Reset(); }

void mvCRecordset::MoveNext() {
    TranslateDbErrors([&] {
        if ((status_ & kOpened) == 0) throw mvDatabaseException(dbtext::kRecordsetNotOpened);
        // Moving past the end raises rather than staying at EOF.
        if ((status_ & kEOF) != 0) throw mvDatabaseException(dbtext::kEndOfRecordset);
        status_ &= ~(kEditPending | kAddPending);
        snapshot_.clear();

        if ((status_ & (kSqlMode | kSequential)) != 0) {
            if (database_.Fetch(row_)) {
                status_ |= kRowLoaded;
                status_ &= ~(kBOF | kEOF);
                // Only sequential mode copies into members; text mode leaves the values in row_.
                if ((status_ & kSequential) != 0) CopyRowToMembers();
            } else {
                status_ &= ~(kRowLoaded | kBOF);
                status_ |= kEOF;
            }
            return;
        }
        // Example: keys 5, 8 and 9 with firstKey_ 5 give position 1, which loads 8; if 5 has left
        // the filter, the keys are 8 and 9, and position 0 loads 8.
        if (!keysetRead_) {
            ReadKeyset();
            // The row Open showed may have left the filter meanwhile (the caller closed it).
            position_ = (!keys_.empty() && keys_.front() == firstKey_) ? 1 : 0;
        } else {
            ++position_;
        }
        LoadKeyedRow();
    });
}

void mvCRecordset::ReadKeyset() {
    database_.Execute("SELECT " + keyColumn_ + " FROM " + table_ + WhereAndOrder(), m_filterParams);
    mvDbRow key;
    while (database_.Fetch(key)) {
        // Keys are read as integers, so a NULL or non-integer key raises.
        if (!key.values.empty()) keys_.push_back(IntegerOf(key.values.front(), "long"));
    }
    keysetRead_ = true;
}

void mvCRecordset::LoadKeyedRow() {
    // Past either end, EOF is set without running a query.
    if (position_ < 0 || position_ >= static_cast<int64_t>(keys_.size())) {
        status_ &= ~kRowLoaded;
        status_ |= kEOF;
        return;
    }
    database_.Execute(rowSql_, {keys_[static_cast<size_t>(position_)]});
    if (!database_.Fetch(row_)) {  // the row has gone since the keyset was read
        status_ &= ~kRowLoaded;
        status_ |= kEOF | kBOF;
        return;
    }
    // Ends the single-row read so the connection is free for the caller's next statement.
    database_.Reset();
    CopyRowToMembers();
    status_ |= kRowLoaded;
    status_ &= ~(kBOF | kEOF);
}

bool mvCRecordset::IsMoneyColumn(std::string_view name) const {
    if (!schema_) return false;
    // An alias that matches `name` takes the money flag of its paired column, and the first
    // matching alias decides.
    if (schema_->IsMoney(name)) return true;
    for (const auto& [alias, column] : aliases_) {
        if (EqualsNoCase(alias, name)) return schema_->IsMoney(column);
    }
    return false;
}

void mvCRecordset::CopyRowToMembers() {
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& field = fields_[i];
        // FindAt tries column i first, because fields_ and the SELECT list share their order; a
        // column missing from the row leaves the member unchanged.
        const mvDbValue* value = row_.FindAt(i, field.bare);
        if (value == nullptr) continue;
        std::visit(Overloaded{
                       [&](std::string* text) {
                           *text = DbValueToText(*value);
                           if (field.money) ApplyMoneyRule(*text);
                       },
                       [&](int32_t* number) { *number = static_cast<int32_t>(IntegerOf(*value, "long")); },
                       [&](uint8_t* flag) { *flag = static_cast<uint8_t>(IntegerOf(*value, "byte")); },
                       [&](std::time_t* time) {
                           // A NULL (or unreadable) date must not keep the last row's value:
                           // Edit would take it as unchanged and Update would skip the column.
                           const auto* text = std::get_if<std::string>(value);
                           // Non-text storage, NULL included, also gives kUnsetDate.
                           if (text == nullptr || !ParseDbDateTime(*text, *time)) *time = kUnsetDate;
                       },
                   },
                   field.member);
    }
}

int64_t mvCRecordset::KeyOfRow() const {
    // A missing or non-integer key gives -1.
    const mvDbValue* key = row_.Find(StripBrackets(keyColumn_));
    if (key == nullptr) return -1;
    const auto* integer = std::get_if<int64_t>(key);
    return integer != nullptr ? *integer : -1;
}

int64_t mvCRecordset::CurrentKey() const {
    // Before the keyset is read, the current row is still the one Open showed.
    if (!keysetRead_) return firstKey_;
    if (position_ >= 0 && position_ < static_cast<int64_t>(keys_.size())) return keys_[static_cast<size_t>(position_)];
    return -1;
}

bool mvCRecordset::GetFieldValue(const std::string& name, std::string& text) const {
    // False for no row, an unknown column or NULL, with `text` left unchanged.
    if ((status_ & kRowLoaded) == 0) return false;
    const mvDbValue* value = row_.Find(StripBrackets(name));
    if (value == nullptr || std::holds_alternative<std::monostate>(*value)) return false;
    text = DbValueToText(*value);
    if (IsMoneyColumn(StripBrackets(name))) ApplyMoneyRule(text);
    return true;
}

std::vector<mvCRecordset::MemberValue> mvCRecordset::MemberValues() const {
    std::vector<MemberValue> values;
    values.reserve(fields_.size());
    for (const Field& field : fields_) {
        // Each member goes into the variant alternative of its own type, in field order, so entry
        // i matches fields_[i].
        std::visit(
            [&](auto* member) { values.emplace_back(std::in_place_type<std::decay_t<decltype(*member)>>, *member); },
            field.member);
    }
    return values;
}

void mvCRecordset::AddNew() {
    BuildFieldMap();
    for (const Field& field : fields_) {
        std::visit(Overloaded{
                       [](std::string* text) { text->clear(); },
                       [](int32_t* number) { *number = kUnsetLong; },
                       [](uint8_t* flag) { *flag = kUnsetByte; },
                       [](std::time_t* time) { *time = kUnsetDate; },
                   },
                   field.member);
    }
    // AddNew drops any pending Edit along with its snapshot.
    snapshot_.clear();
    status_ &= ~kEditPending;
    status_ |= kAddPending;
}

void mvCRecordset::Edit() {
    if ((status_ & kEditPending) != 0) {  // a second Edit cancels the first
        for (size_t i = 0; i < fields_.size() && i < snapshot_.size(); ++i) {
            // Restores each member by index from the snapshot taken by the first Edit.
            std::visit([&](auto* member) { *member = std::get<std::decay_t<decltype(*member)>>(snapshot_[i]); },
                       fields_[i].member);
        }
        snapshot_.clear();
        status_ &= ~kEditPending;
        return;
    }
    BuildFieldMap();
    // Update compares the members against this snapshot to find changed columns.
    snapshot_ = MemberValues();
    status_ &= ~kAddPending;
    status_ |= kEditPending;
}

namespace {

// Dates travel as the layer's local-time text, strings unchanged, and longs and bytes widened to
// int64_t.
mvDbValue ParameterOf(const auto& value) {
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::time_t>) {
        return FormatDbDateTime(value);
    } else {
        return static_cast<int64_t>(value);
    }
}

}  // namespace

bool mvCRecordset::BuildInsert(std::string& sql, std::vector<mvDbValue>& parameters) const {
    std::string columns;
    std::string marks;
    for (const Field& field : fields_) {
        // A member still at its AddNew marker is left out of the INSERT, so an empty string or
        // kUnsetLong is never written.
        const bool unset = std::visit(Overloaded{
                                          [](std::string* text) { return text->empty(); },
                                          [](int32_t* number) { return *number == kUnsetLong; },
                                          [](uint8_t* flag) { return *flag == kUnsetByte; },
                                          [](std::time_t* time) { return *time == kUnsetDate; },
                                      },
                                      field.member);
        if (unset) continue;
        if (!columns.empty()) {
            columns += ',';
            marks += ',';
        }
        columns += field.name;
        marks += '?';
        parameters.push_back(std::visit([](auto* member) { return ParameterOf(*member); }, field.member));
    }
    // With nothing set, no INSERT runs and Update returns false.
    if (columns.empty()) return false;
    sql = "INSERT INTO " + table_ + " (" + columns + ") VALUES (" + marks + ")";
    return true;
}

bool mvCRecordset::BuildUpdate(const std::vector<MemberValue>& snapshot, std::string& sql,
                               std::vector<mvDbValue>& parameters) const {
    const std::vector<MemberValue> now = MemberValues();
    std::string items;
    for (size_t i = 0; i < fields_.size() && i < snapshot.size(); ++i) {
        // Only changed members go into SET; when nothing changed, no UPDATE runs.
        if (now[i] == snapshot[i]) continue;
        if (!items.empty()) items += ',';
        items += fields_[i].name;
        items += "=?";
        parameters.push_back(std::visit([](const auto& value) { return ParameterOf(value); }, now[i]));
    }
    if (items.empty()) return false;
    // The key is bound last, to match the "?" after WHERE.
    parameters.emplace_back(CurrentKey());
    sql = "UPDATE " + table_ + " SET " + items + " WHERE " + keyColumn_ + "=?";
    return true;
}

bool mvCRecordset::Update() {
    return TranslateDbErrors([&] {
        // Returns false without touching the database when there is no pending AddNew or Edit.
        if (!database_.IsOpen() || fields_.empty() || (status_ & (kAddPending | kEditPending)) == 0) return false;
        const bool adding = (status_ & kAddPending) != 0;
        // The pending state and snapshot are cleared before the statement runs, so a failed or
        // empty Update still ends the edit.
        const std::vector<MemberValue> snapshot = std::move(snapshot_);
        snapshot_.clear();
        status_ &= ~(kAddPending | kEditPending);

        std::string sql;
        std::vector<mvDbValue> parameters;
        const bool any = adding ? BuildInsert(sql, parameters) : BuildUpdate(snapshot, sql, parameters);
        if (!any) return false;
        database_.Execute(sql, parameters);
        // Success means exactly one row changed; an UPDATE by a key that has since been deleted
        // changes none and gives false.
        return database_.Changes() == 1;
    });
}

int QueryNumber(mvCDatabase& database, const char* sql, const char* column) {
    mvCRecordset query(database);
    query.Open(sql);
    std::string value;
    // A missing row or a NULL leaves `value` empty, and strtol reads that as 0.
    query.GetFieldValue(column, value);
    query.Close();
    const long number = std::strtol(value.c_str(), nullptr, 10);
    // Zero, negatives and values above INT_MAX all give 0; for example, "-3" and "abc" both return
    // 0.
    return number > 0 && number <= INT_MAX ? static_cast<int>(number) : 0;
}

}  // namespace halvex

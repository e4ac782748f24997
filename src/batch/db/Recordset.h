#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "batch/db/Database.h"
#include "batch/db/DbRow.h"

namespace halvex {

// A cursor over one table whose columns are bound to members of a subclass (field
// exchange), or over an explicit SELECT whose values are read by name (SQL mode).
//
// Keyset mode (the default): the first move reads every key that matches m_strFilter in
// m_strSort order, and each move re-selects one row by key, so rows the caller changes
// while walking are visited exactly once and other statements may run in between.
// Sequential mode (a " group by " statement, or a table without a single key) walks the
// running statement instead. AddNew/Edit/Update insert or change the current row; an
// Update reports true only when exactly one row changed.
//
// Every failure raises mvCDBException. Created on the stack for one piece of work on an
// mvCDatabase it does not own; same thread as that database. Not copyable (the field map
// holds member addresses).
class mvCRecordset {
public:
    // Status bits.
    static constexpr unsigned kOpened = 1;
    static constexpr unsigned kRowLoaded = 2;
    static constexpr unsigned kEditPending = 4;
    static constexpr unsigned kAddPending = 8;
    static constexpr unsigned kBOF = 32;
    static constexpr unsigned kEOF = 64;
    static constexpr unsigned kSqlMode = 128;
    static constexpr unsigned kSequential = 256;

    // Unset markers: AddNew puts them in the members, and Update leaves a member that
    // still holds its marker out of the INSERT, so the column takes its table default.
    static constexpr int32_t kUnsetLong = 1246576928;
    static constexpr uint8_t kUnsetByte = 255;
    static constexpr std::time_t kUnsetDate = 0;

    explicit mvCRecordset(mvCDatabase& database);
    virtual ~mvCRecordset();
    mvCRecordset(const mvCRecordset&) = delete;
    mvCRecordset& operator=(const mvCRecordset&) = delete;

    // WHERE and ORDER BY of the generated statements (empty: none). Values from requests
    // or the batch go into m_filterParams, one per "?" of the filter, in order.
    std::string m_strFilter;
    std::vector<mvDbValue> m_filterParams;
    std::string m_strSort;
    int m_nFields = 0;  // number of bound columns; informational

    // Opens on the bound columns of GetDefaultSQL's table with the filter and sort, and
    // loads the first row into the members. False when the database cannot be connected.
    bool Open();
    // SQL mode: runs `sql` (with `parameters` for its "?"), fetches the first row and
    // leaves the members alone; read values with GetFieldValue.
    bool Open(const std::string& sql, const std::vector<mvDbValue>& parameters = {});
    bool Requery() { return Open(); }
    // Resets the database's running statement; members and keyset stay.
    void Close();

    bool IsOpen() const { return database_.IsOpen(); }
    bool IsEOF() const { return (status_ & kEOF) != 0; }
    bool IsBOF() const { return (status_ & kBOF) != 0; }
    unsigned GetStatus() const { return status_; }

    void MoveNext();
    void AddNew();
    // Snapshots the members; a second Edit before Update cancels (members restored).
    void Edit();
    // Inserts the set members (after AddNew) or writes the changed ones (after Edit).
    // True only when exactly one row changed; nothing runs, and false, when there is
    // nothing to write.
    bool Update();

    // The named column (no brackets) of the current row as text, with the money rule for
    // money columns and their SUM aliases. False, `text` untouched, when there is no
    // current row or the column is missing or null.
    bool GetFieldValue(const std::string& name, std::string& text) const;

protected:
    virtual std::string GetDefaultConnect() const { return {}; }
    virtual std::string GetDefaultSQL() const { return {}; }
    virtual void DoFieldExchange() {}

    // Field exchange, called from DoFieldExchange once per column in statement order,
    // with the column name as it appears in SQL ("[Account]"), a string literal.
    void RFX_Text(const char* name, std::string& member);
    void RFX_Long(const char* name, int32_t& member);
    void RFX_Byte(const char* name, uint8_t& member);
    void RFX_Date(const char* name, std::time_t& member);

private:
    using MemberRef = std::variant<std::string*, int32_t*, uint8_t*, std::time_t*>;
    using MemberValue = std::variant<std::string, int32_t, uint8_t, std::time_t>;
    struct Field {
        std::string_view name;  // as registered, brackets included
        std::string_view bare;  // without brackets, for matching result columns
        MemberRef member;
        bool money = false;  // a money column of the table (set by Open)
    };

    bool OpenDefault();
    void StartOpen();
    bool EnsureConnected();
    void BuildFieldMap();
    void MarkMoneyFields();
    std::string WhereAndOrder() const;
    void ReadKeyset();
    void LoadKeyedRow();
    void CopyRowToMembers();
    bool IsMoneyColumn(std::string_view name) const;
    int64_t KeyOfRow() const;
    int64_t CurrentKey() const;
    bool BuildInsert(std::string& sql, std::vector<mvDbValue>& parameters) const;
    bool BuildUpdate(const std::vector<MemberValue>& snapshot, std::string& sql,
                     std::vector<mvDbValue>& parameters) const;
    std::vector<MemberValue> MemberValues() const;
    void Register(const char* name, MemberRef member);

    mvCDatabase& database_;
    unsigned status_ = 0;
    std::vector<Field> fields_;
    std::string columnList_;
    std::vector<MemberValue> snapshot_;  // member values taken by Edit
    std::string table_;
    std::string keyColumn_;  // "[Id]"; empty when the table has no single key
    std::string rowSql_;  // one row by key
    std::vector<int64_t> keys_;
    bool keysetRead_ = false;
    int64_t position_ = -1;
    int64_t firstKey_ = -1;
    mvDbRow row_;
    std::shared_ptr<const mvTableSchema> schema_;
    std::vector<std::pair<std::string, std::string>> aliases_;  // SUM alias -> column
};

// The number in `column` of a one-row query (a count or a maximum); a missing, negative or
// non-numeric value counts 0. Raises mvCDBException.
int QueryNumber(mvCDatabase& database, const char* sql, const char* column);

}  // namespace halvex

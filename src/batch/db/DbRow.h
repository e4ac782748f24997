#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvex {

// One value as SQLite stores it: null, integer, real or text. Also the type of a bound
// statement parameter.
using mvDbValue = std::variant<std::monostate, int64_t, double, std::string>;

// The value as text: integers as decimal digits, reals as "%+2.10f", null as empty.
std::string DbValueToText(const mvDbValue& value);

// The money rule for the text of a money column: empty becomes "0.00", a missing or short
// fraction is padded to two digits, leading "+" signs go; longer fractions stay.
void ApplyMoneyRule(std::string& text);

// Date/time values travel as local-time text "%Y-%m-%d %H:%M:%S".
std::string FormatDbDateTime(std::time_t value);
// Reads that text (a trailing fraction of seconds, or a date alone, is accepted) as a
// local time. False, `value` untouched, when the text is not such a date.
bool ParseDbDateTime(const std::string& text, std::time_t& value);

// The storage-class name of a value ("null", "integer", "real", "text"), for messages.
const char* DbValueKind(const mvDbValue& value);

// One fetched row: the statement's column names (shared with the statement, in column
// order) and one value per column. A plain value type; filled by the connection.
struct mvDbRow {
    std::shared_ptr<const std::vector<std::string>> names;
    std::vector<mvDbValue> values;

    // The value of the named column (compared without letter case), or nullptr.
    const mvDbValue* Find(std::string_view name) const;
    // The value of column `index` when that column carries `name`, else Find(name).
    const mvDbValue* FindAt(size_t index, std::string_view name) const;
};

}  // namespace halvex

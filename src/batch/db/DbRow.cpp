/*
 * Converts between SQLite's stored values and the text and time forms that the recordsets use, and
 * finds columns in fetched rows by name, ignoring letter case. Reals become signed fixed-point
 * text, which ApplyMoneyRule then strips of its sign and pads for money columns. Dates are read
 * and written as local-time text.
 */
#include "batch/db/DbRow.h"

#include <cctype>
#include <cstdio>

#include "batch/db/SqlDialect.h"

namespace halvex {

std::string DbValueToText(const mvDbValue& value) {
    if (const auto* integer = std::get_if<int64_t>(&value)) return std::to_string(*integer);
    if (const auto* real = std::get_if<double>(&value)) {
        char text[64];
        // For example, 12.5 becomes "+12.5000000000": the sign is always written and the ten-digit
        // fraction stays.
        std::snprintf(text, sizeof text, "%+2.10f", *real);
        return text;
    }
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return {};
}

void ApplyMoneyRule(std::string& text) {
    // For example, "7" becomes "7.00", "3.5" becomes "3.50", and "+12.5000000000" keeps its digits
    // but loses the "+".
    if (text.empty()) text = "0.00";
    const size_t point = text.find('.');
    if (point == std::string::npos) {
        text += ".00";
    } else if (text.size() - point - 1 < 2) {
        // Pads by the number of missing digits: "3." has none after the point and gets "00".
        text.append(2 - (text.size() - point - 1), '0');
    }
    // This runs after padding, so the sign is removed from the finished text.
    text.erase(0, text.find_first_not_of('+'));
}

std::string FormatDbDateTime(std::time_t value) {
    std::tm local{};
    localtime_r(&value, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool ParseDbDateTime(const std::string& text, std::time_t& value) {
    std::tm local{};
    const char* rest = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &local);
    // A fraction of seconds such as ".123" is skipped digit by digit, so the text still counts as
    // fully read.
    if (rest != nullptr && *rest == '.') {
        do ++rest;
        while (std::isdigit(static_cast<unsigned char>(*rest)));
    }
    // Leftover text or a failed read is tried again as a date alone, on a cleared tm, so the
    // result is midnight local time.
    if (rest == nullptr || *rest != '\0') {
        local = std::tm{};
        rest = strptime(text.c_str(), "%Y-%m-%d", &local);
        if (rest == nullptr || *rest != '\0') return false;
    }
    // With -1, mktime works out daylight saving for that local time instead of having it assumed.
    local.tm_isdst = -1;
    const std::time_t parsed = std::mktime(&local);
    // mktime's error value counts as a failure, and `value` is left as it was.
    if (parsed == static_cast<std::time_t>(-1)) return false;
    value = parsed;
    return true;
}

const char* DbValueKind(const mvDbValue& value) {
    static constexpr const char* kNames[] = {"null", "integer", "real", "text"};
    // index() follows the variant's order (monostate, int64_t, double, string), which is the order
    // of the names.
    return kNames[value.index()];
}

const mvDbValue* mvDbRow::Find(std::string_view name) const {
    if (!names) return nullptr;
    // Bounded by both sizes, so a row with fewer values than names never reads past `values`.
    for (size_t i = 0; i < names->size() && i < values.size(); ++i) {
        if (EqualsNoCase((*names)[i], name)) return &values[i];
    }
    return nullptr;
}

const mvDbValue* mvDbRow::FindAt(size_t index, std::string_view name) const {
    // Tries the expected position first, so fields that follow the column order avoid the search;
    // a mismatch falls back to Find.
    if (names && index < names->size() && index < values.size() && EqualsNoCase((*names)[index], name)) {
        return &values[index];
    }
    return Find(name);
}

}  // namespace halvex

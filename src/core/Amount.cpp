/*
 * Amount text helpers: IsWellFormedAmount checks the request form, ToCents strips point and sign
 * to a digit string, CentsValue turns digits into an integer that saturates instead of
 * overflowing, and FormatCents puts a two-place point back for output.
 */
#include "core/Amount.h"

#include <algorithm>
#include <limits>

namespace halvex {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsWellFormedAmount(std::string_view text) {
    const size_t length = text.size();
    if (length < 3 || length > 9) return false;
    // Only the presence of a '-' counts, not where it stands; it lowers the length limit to 8.
    const bool negative = text.find('-') != std::string_view::npos;
    if (negative && length >= 9) return false;
    if (text[length - 3] != '.') return false;
    if (std::count(text.begin(), text.end(), '.') != 1) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || c == '.' || c == '-'; });
}

std::string ToCents(std::string_view text) {
    std::string cents;
    for (char c : text) {
        if (c != '.' && c != '-' && c != '+') cents += c;
    }
    return cents.empty() ? "00" : cents;
}

int64_t CentsValue(std::string_view cents) {
    // While value is at most kLimit, value * 10 + 9 stays within int64_t; past it the result
    // saturates at the maximum.
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10 - 9;
    int64_t value = 0;
    for (char c : cents) {
        if (!IsDigit(c)) continue;
        if (value > kLimit) return std::numeric_limits<int64_t>::max();
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string FormatCents(std::string_view cents) {
    std::string digits;
    for (char c : cents) {
        if (c != ' ') digits += c;
    }
    const size_t point = digits.find('.');
    if (point != std::string::npos) {
        // Pads or cuts the fraction to two digits before the point goes: "12.3" becomes "1230",
        // "12.345" becomes "1234".
        digits.resize(point + 3, '0');
        digits.erase(point, 1);
    }
    std::string sign;
    if (!digits.empty() && digits.front() == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    // Padding to three digits leaves one before the point: "5" becomes "005", then "0.05".
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    digits.insert(digits.size() - 2, ".");
    return sign + digits;
}

}  // namespace halvex

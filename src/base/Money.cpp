/*
 * Converts money between request texts, cents texts, stored columns and SQLite totals. Each reader
 * strips signs and blanks itself. The hand-written digit loops stop before a 64-bit overflow using
 * kLargestBeforeDigit.
 */
#include "base/Money.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "base/Ascii.h"

namespace halvex {

namespace {

// The largest value that can take one more digit: when value is at most this, value * 10 + 9 still
// fits in int64.
constexpr int64_t kLargestBeforeDigit = (std::numeric_limits<int64_t>::max() - 9) / 10;

// Joins the digits before the point with the first two after it (padded with "0").
std::string HundredthsDigits(const std::string& text, size_t point) {
    // substr stops at the end of the text, so "5." gives "" and resize pads it to "00". "12.5"
    // becomes "1250", and a longer fraction such as ".125" is cut to "12".
    std::string fraction = text.substr(point + 1, 2);
    fraction.resize(2, '0');
    return text.substr(0, point) + fraction;
}

}  // namespace

bool IsWellFormedAmount(std::string_view text) {
    const size_t length = text.size();
    // "0.05" is 4 characters. A "-" anywhere counts, so "-1234.56" (8 characters) passes and
    // "-12345.67" (9 characters) is refused.
    if (length < 3 || length > 9) return false;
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
    // An empty text, or one of only points and signs, still yields a digit text.
    return cents.empty() ? "00" : cents;
}

int64_t CentsValue(std::string_view cents) {
    int64_t value = 0;
    for (char c : cents) {
        if (!IsDigit(c)) continue;
        // This is checked before multiplying: once value exceeds kLargestBeforeDigit another digit
        // could overflow, so the int64 maximum is returned instead.
        if (value > kLargestBeforeDigit) return std::numeric_limits<int64_t>::max();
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
        // The fraction is padded or cut to two places, then the point is dropped: "12.5" becomes
        // "1250" and "3.456" becomes "345".
        digits.resize(point + 3, '0');
        digits.erase(point, 1);
    }
    std::string sign;
    if (!digits.empty() && digits.front() == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    // Pads to at least three digits so a units digit stays before the point: "5" becomes "005",
    // then "0.05".
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    digits.insert(digits.size() - 2, ".");
    return sign + digits;
}

int64_t ReadStoredCents(const std::string& text) {
    std::string digits;
    bool negative = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (c == '-') {
            negative = true;
        } else if (c != '+') {
            digits += c;
        }
    }
    // With a point the text is turned into hundredths, so "2.5" reads as 250.
    if (const size_t point = digits.find('.'); point != std::string::npos) digits = HundredthsDigits(digits, point);
    int64_t value = 0;
    for (char c : digits) {
        // Reading stops at the first non-digit, so "12a3" reads as 12.
        if (!IsDigit(c)) break;
        if (value > kLargestBeforeDigit) break;  // keep what fits
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

int64_t ReadTotalCents(std::string_view total) {
    std::string text;
    for (char c : total)
        if (c != ' ') text += c;
    const size_t point = text.find('.');
    // Without a point the total is whole units and gets "00" appended, so "2" becomes "200"; "2.5"
    // becomes "250".
    text = point == std::string::npos ? text + "00" : HundredthsDigits(text, point);
    const bool negative = !text.empty() && text[0] == '-';
    std::string digits;
    for (char c : text)
        if (c != '.' && c != '-' && c != '+') digits += c;
    // atoll reads an empty digit text as 0.
    const int64_t value = std::atoll(digits.c_str());
    return negative ? -value : value;
}

}  // namespace halvex

/*
 * Converts an amount text to a signed count of hundredths: it keeps every non-blank character
 * except the signs, fixes the fraction at two digits, then reads digits up to the first non-digit.
 */
#include "batch/Amount.h"

#include <cctype>
#include <limits>

namespace halvex {

int64_t ReadAmount(const std::string& text) {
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
    if (digits.empty()) digits = ".00";
    if (const size_t point = digits.find('.'); point != std::string::npos) {
        std::string fraction = digits.substr(point + 1, 2);
        // "12.5" becomes "1250" and "3.456" becomes "345".
        fraction.resize(2, '0');
        digits = digits.substr(0, point) + fraction;
    }
    int64_t value = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // Stops before an overflow and keeps the leading digits read so far.
        if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) break;  // keep what fits
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

}  // namespace halvex

/*
 * Checks an account number against the Luhn check digit rule, walking its characters from the
 * right.
 */
#include "base/Luhn.h"

namespace halvex {

bool IsLuhnValid(std::string_view account) {
    if (account.empty()) return false;
    int total = 0;
    bool doubled = false;
    for (auto it = account.rbegin(); it != account.rend(); ++it) {
        int value = *it - '0';
        if (doubled) {
            value *= 2;
            // A doubled 7 is 14, which counts as 1 + 4 = 5.
            if (value >= 10) value = value / 10 + value % 10;
        }
        total += value;
        doubled = !doubled;
    }
    return total % 10 == 0;
}

}  // namespace halvex

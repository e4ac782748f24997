#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// Readers for the values of the reply's additional-data groups. Pure functions; any
// thread. They never read past the value they are given.

// A 3-digit length at the start of text; false when text does not start with 3 digits.
bool ReadThreeDigitLength(std::string_view text, size_t& length);

// One entry of the additional amounts ("A068"): 20 characters.
struct AdditionalAmount {
    std::string accountType;  // 2
    std::string amountType;  // 2
    std::string currencyCode;  // 3
    std::string sign;  // 1
    std::string amount;  // 12 digits, leading zeros removed
};

// The entries of an "A068" value: its second character is the count, then that many
// 20-character entries; an entry cut short by the end of the value is not read.
std::vector<AdditionalAmount> ReadAdditionalAmounts(std::string_view value);

// The balance among the entries: the last with amount type "01" and an amount left after
// removing its leading zeros, else the last such with amount type "02". False when there is
// none.
bool FindBalance(const std::vector<AdditionalAmount>& entries, std::string& balance);

// The token of an "A0SP" value: a 3-digit length L, then entries of tag (2), data length
// (3 digits) and data while the entry starts below L. The token is entry "07", its second
// part entry "10". False when the value is not exactly L + 3 characters long or an entry
// runs past L or has a length that is not made of digits.
bool ReadTokenGroup(std::string_view value, std::string& token, std::string& second);

}  // namespace halvex

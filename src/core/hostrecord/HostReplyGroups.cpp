/*
 * Parses the values of reply groups: the fixed-width additional amounts, the balance among them,
 * and the tag-length-data entries of the token group. The 3-digit length reader is shared by these
 * readers and by CHostReply. Each reader compares a length with the value before slicing, so a
 * short value either ends the reading or fails it.
 */
#include "core/hostrecord/HostReplyGroups.h"

#include <algorithm>

#include "base/Ascii.h"
#include "core/hostrecord/HostRecordTexts.h"

namespace halvex {

using namespace hostrecord;

namespace {

constexpr size_t kEntryLength = 20;
constexpr size_t kFirstEntry = 2;
constexpr size_t kLengthDigits = 3;
constexpr size_t kTokenTagLength = 2;

std::string WithoutLeadingZeros(std::string_view digits) {
    const size_t first = digits.find_first_not_of('0');
    // Example: "000000001234" gives "1234", and an all-zero amount gives an empty text.
    return first == std::string_view::npos ? std::string() : std::string(digits.substr(first));
}

bool FindLastOfType(const std::vector<AdditionalAmount>& entries, std::string_view type, std::string& amount) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // An entry whose amount is empty, that is all zeros before WithoutLeadingZeros, is passed
        // over.
        if (it->amountType == type && !it->amount.empty()) {
            amount = it->amount;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ReadThreeDigitLength(std::string_view text, size_t& length) {
    if (text.size() < kLengthDigits || !std::all_of(text.begin(), text.begin() + kLengthDigits, IsDigit)) {
        return false;
    }
    length = 0;
    // Example: a text starting "042" gives 42.
    for (size_t i = 0; i < kLengthDigits; ++i) length = length * 10 + static_cast<size_t>(text[i] - '0');
    return true;
}

std::vector<AdditionalAmount> ReadAdditionalAmounts(std::string_view value) {
    std::vector<AdditionalAmount> entries;
    if (value.size() < kFirstEntry || !IsDigit(value[1])) return entries;
    // A count of 0 gives no entries. A count of 2 needs 2 + 2 × 20 = 42 characters for both
    // entries to be read.
    const size_t count = static_cast<size_t>(value[1] - '0');
    for (size_t i = 0; i < count; ++i) {
        const size_t start = kFirstEntry + i * kEntryLength;
        if (start + kEntryLength > value.size()) break;
        const std::string_view entry = value.substr(start, kEntryLength);
        entries.push_back({std::string(entry.substr(0, 2)), std::string(entry.substr(2, 2)),
                           std::string(entry.substr(4, 3)), std::string(entry.substr(7, 1)),
                           WithoutLeadingZeros(entry.substr(8, 12))});
    }
    return entries;
}

bool FindBalance(const std::vector<AdditionalAmount>& entries, std::string& balance) {
    return FindLastOfType(entries, kAmountTypePreferred, balance) ||
           FindLastOfType(entries, kAmountTypeFallback, balance);
}

bool ReadTokenGroup(std::string_view value, std::string& token, std::string& second) {
    size_t total = 0;
    // Example: "015" followed by "07010ABCDEFGHIJ" is 18 characters with L = 15. The entry's data
    // starts at 5 and runs 10 characters to exactly 15, so the token is "ABCDEFGHIJ" and the
    // second part stays empty.
    if (!ReadThreeDigitLength(value, total) || value.size() != total + kLengthDigits) return false;
    const std::string_view entries = value.substr(kLengthDigits);
    std::string foundToken;
    std::string foundSecond;
    size_t pos = 0;
    while (pos < total) {
        size_t length = 0;
        const size_t dataStart = pos + kTokenTagLength + kLengthDigits;
        if (dataStart > total || !ReadThreeDigitLength(entries.substr(pos + kTokenTagLength), length) ||
            length > total - dataStart) {
            return false;
        }
        const std::string_view tag = entries.substr(pos, kTokenTagLength);
        const std::string_view data = entries.substr(dataStart, length);
        if (tag == kTokenTag) foundToken = data;
        if (tag == kTokenSecondTag) foundSecond = data;
        pos = dataStart + length;
    }
    // The outputs are written only here, so on false the caller's strings keep their values. For a
    // repeated tag, the last entry wins.
    token = std::move(foundToken);
    second = std::move(foundSecond);
    return true;
}

}  // namespace halvex

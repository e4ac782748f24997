#include "base/CardText.h"

#include <cctype>
#include <vector>

#include "base/Luhn.h"

namespace halvex {

namespace {

constexpr size_t kMinCardDigits = 13;
constexpr size_t kMaxCardDigits = 19;
constexpr size_t kClearCardDigits = 4;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

struct DigitGroup {
    size_t start, end;  // [start, end) of the digits in the text
};

// The groups of digits from `at` on that single blanks or dashes join; `at` is a digit.
std::vector<DigitGroup> JoinedGroups(const std::string& text, size_t at) {
    std::vector<DigitGroup> groups;
    for (;;) {
        size_t end = at;
        while (end < text.size() && IsDigit(text[end])) ++end;
        groups.push_back({at, end});
        if (end + 1 >= text.size() || (text[end] != ' ' && text[end] != '-') || !IsDigit(text[end + 1])) return groups;
        at = end + 1;
    }
}

// Masks the card number made of groups [first, last] when their digits are one.
bool MaskIfCardNumber(std::string& text, const std::vector<DigitGroup>& groups, size_t first, size_t last) {
    std::string digits;
    for (size_t g = first; g <= last; ++g) digits.append(text, groups[g].start, groups[g].end - groups[g].start);
    if (digits.size() < kMinCardDigits || !IsLuhnValid(digits)) return false;
    size_t toMask = digits.size() - kClearCardDigits;
    for (size_t i = groups[first].start; toMask > 0; ++i) {
        if (!IsDigit(text[i])) continue;
        text[i] = 'X';
        --toMask;
    }
    return true;
}

}  // namespace

void MaskCardNumbers(std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        const std::vector<DigitGroup> groups = JoinedGroups(text, i);
        // Every stretch of whole groups with 13 to 19 digits, the longest first, so a card
        // number written next to other figures is found too.
        for (size_t first = 0; first < groups.size(); ++first) {
            size_t last = first, count = groups[first].end - groups[first].start;
            while (last + 1 < groups.size() &&
                   count + groups[last + 1].end - groups[last + 1].start <= kMaxCardDigits) {
                ++last;
                count += groups[last].end - groups[last].start;
            }
            if (count > kMaxCardDigits) continue;
            for (size_t end = last + 1; end-- > first;) {
                if (MaskIfCardNumber(text, groups, first, end)) {
                    first = end;
                    break;
                }
            }
        }
        i = groups.back().end;
    }
}

std::string MaskAllButLastFour(const std::string& account) {
    const size_t masked = account.size() > 4 ? account.size() - 4 : 0;
    return std::string(masked, 'X') + account.substr(masked);
}

std::string LastFour(const std::string& account) {
    return account.size() > 4 ? account.substr(account.size() - 4) : account;
}

}  // namespace halvex

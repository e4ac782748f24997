/*
 * Takes a reply record apart into positional fields and tagged groups. The constructor cuts the
 * ESC-delimited block out before splitting, so FS bytes inside the block cannot split fields.
 * SplitGroups then walks the block using GroupValueLength, and SplitFields cuts the remaining text
 * at FS. Field and Group only look up what was stored.
 */
#include "core/hostrecord/HostReply.h"

#include <algorithm>

#include "base/Ascii.h"
#include "core/hostrecord/HostRecordTexts.h"
#include "core/hostrecord/HostReplyGroups.h"

namespace halvex {

using namespace hostrecord;

namespace {

constexpr size_t kTagLength = 4;
constexpr size_t kAmountEntryLength = 20;
constexpr size_t kAmountHeadLength = 2;  // an unused character and the entry count
constexpr size_t kLengthDigits = 3;
constexpr size_t kA066Length = 6;

}  // namespace

CHostReply::CHostReply(std::string_view record) {
    std::string rest(record);
    const size_t open = rest.find(kEsc);
    // Without a second ESC nothing is cut: there are no groups, and the lone ESC stays inside a
    // field.
    const size_t close = open == std::string::npos ? std::string::npos : rest.find(kEsc, open + 1);
    if (close != std::string::npos) {
        SplitGroups(std::string_view(rest).substr(open + 1, close - open - 1));
        rest.erase(open, close - open + 1);
    }
    SplitFields(rest);
}

size_t CHostReply::GroupValueLength(std::string_view tag, std::string_view rest) {
    if (tag == kTagAdditionalAmounts) {
        if (rest.size() < 2 || !IsDigit(rest[1]) || rest[1] == '0') return 0;
        // Example: a value starting "02" holds 2 entries, so the group takes 2 × 20 + 2 = 42
        // characters.
        return static_cast<size_t>(rest[1] - '0') * kAmountEntryLength + kAmountHeadLength;
    }
    if (tag == kTagVisaData || tag == kTagDiscoverData || tag == kTagToken) {
        size_t length = 0;
        // Example: a value starting "012" gives 12 + 3 = 15 characters, the length digits
        // included.
        return ReadThreeDigitLength(rest, length) ? length + kLengthDigits : 0;
    }
    if (tag == kTagA066) return kA066Length;
    return 0;
}

// FS characters inside the block are not part of any group.
void CHostReply::SplitGroups(std::string_view block) {
    std::string groups;
    std::copy_if(block.begin(), block.end(), std::back_inserter(groups), [](char c) { return c != kFs; });
    const std::string_view text = groups;
    size_t pos = 0;
    while (text.size() - pos >= kTagLength) {
        const std::string_view tag = text.substr(pos, kTagLength);
        const std::string_view rest = text.substr(pos + kTagLength);
        // The length is capped by what remains, so an oversized claim takes only the rest. A tag
        // of unknown length is stored with an empty value, and the scan resumes right after its
        // four characters. A repeated tag replaces the earlier value, and fewer than four trailing
        // characters are dropped.
        const size_t length = std::min(GroupValueLength(tag, rest), rest.size());
        groups_.insert_or_assign(std::string(tag), std::string(rest.substr(0, length)));
        pos += kTagLength + length;
    }
}

// The text after the last FS is one more field only when it is not empty.
void CHostReply::SplitFields(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        // Example: "a<FS><FS>b<FS>" gives "a", "" and "b"; an empty text gives no fields.
        const size_t end = std::min(text.find(kFs, start), text.size());
        fields_.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

const std::string* CHostReply::Field(int number) const {
    if (number < 1 || static_cast<size_t>(number) > fields_.size()) return nullptr;
    const std::string& field = fields_[static_cast<size_t>(number) - 1];
    return field.empty() ? nullptr : &field;
}

const std::string* CHostReply::Group(std::string_view tag) const {
    const auto it = groups_.find(tag);
    return it == groups_.end() ? nullptr : &it->second;
}

}  // namespace halvex

/*
 * Decides whether a reply record may be read, running the checks from cheapest to costliest: the
 * size limit, then a byte scan, then a parse into CHostReply whose fields and groups are checked
 * against the stored widths. The size check comes first, so an oversized record is never parsed.
 */
#include "core/hostrecord/HostReplyCheck.h"

#include <algorithm>
#include <string>

#include "base/Ascii.h"
#include "core/hostrecord/HostRecordTexts.h"
#include "core/hostrecord/HostReply.h"
#include "core/hostrecord/HostReplyGroups.h"

namespace halvex {

using namespace hostrecord;

namespace {

constexpr int kResponseField = 2;
constexpr int kPartialAmountField = 8;
constexpr size_t kPartialAmountDigits = 12;
constexpr size_t kBlockMarks = 2;  // the ESC before and after the additional-data block

bool IsPrintable(char c) { return c >= 0x20 && c <= 0x7E; }

bool AllDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), IsDigit); }

// Printable text, separators and no more ESC bytes than the one block takes.
bool HasOnlyReplyBytes(std::string_view record) {
    size_t marks = 0;
    for (const char c : record) {
        // The first two ESC bytes are let through; a third reaches the printable test and fails
        // it. Only ESC bytes are counted, because the && stops before the increment for any other
        // byte.
        if (c == kEsc && ++marks <= kBlockMarks) continue;
        if (c != kFs && !IsPrintable(c)) return false;
    }
    return true;
}

bool FieldsFit(const CHostReply& reply) {
    for (size_t number = 1; number <= reply.FieldCount(); ++number) {
        const std::string* field = reply.Field(static_cast<int>(number));
        if (field && field->size() > kMostHostReplyFieldChars) return false;
    }
    if (const std::string* response = reply.Field(kResponseField);
        response && (response->starts_with(kReplyApproved) || response->starts_with(kReplyPartiallyApproved)) &&
        response->size() - kReplyApproved.size() > kMostApprovalCodeChars)
        return false;
    if (const std::string* amount = reply.Field(kPartialAmountField)) {
        const size_t digits = std::min(amount->size(), kPartialAmountDigits);
        // Only the last twelve characters must be digits; anything before them is not checked
        // here.
        if (!AllDigits(std::string_view(*amount).substr(amount->size() - digits))) return false;
    }
    return true;
}

bool GroupsFit(const CHostReply& reply) {
    if (const std::string* amounts = reply.Group(kTagAdditionalAmounts)) {
        // An all-zero amount reads as empty, and an empty amount passes the digit test.
        for (const AdditionalAmount& entry : ReadAdditionalAmounts(*amounts))
            if (!AllDigits(entry.amount)) return false;
    }
    std::string token;
    std::string second;
    // Token widths are checked only when the group reads successfully; a group that ReadTokenGroup
    // rejects does not fail the reply.
    if (const std::string* group = reply.Group(kTagToken); group && ReadTokenGroup(*group, token, second))
        return token.size() <= kMostHostReplyFieldChars && second.size() <= kMostHostReplyFieldChars;
    return true;
}

}  // namespace

bool IsReadableHostReply(std::string_view record) {
    if (record.size() > kMostHostReplyBytes || !HasOnlyReplyBytes(record)) return false;
    const CHostReply reply(record);
    return FieldsFit(reply) && GroupsFit(reply);
}

}  // namespace halvex

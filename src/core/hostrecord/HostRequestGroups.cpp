/*
 * Builds the fixed-format text groups that go into a host request record. Each function turns
 * transaction fields or plain arguments into one piece of text and keeps no state. Optional groups
 * come back empty when their data is absent, so callers can append the result unconditionally. The
 * anonymous helpers handle padding, cutting and length prefixes.
 */
#include "core/hostrecord/HostRequestGroups.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/hostrecord/HostRecordTexts.h"

namespace halvex {

using namespace hostrecord;

namespace {

// PadLeft only adds characters, so an amount longer than 12 digits is sent whole.
constexpr size_t kAmountDigits = 12;
constexpr size_t kCvvWidth = 4;
constexpr size_t kLaneDigits = 8;
constexpr size_t kPinKeyWidth = 20;
constexpr size_t kZipWidth = 9;
constexpr size_t kStreetWidth = 20;

// Never truncates. For example, "42" at width 4 with '0' gives "0042", while "123456" at width 4
// stays "123456".
std::string PadLeft(std::string_view text, size_t width, char pad) {
    std::string padded(width > text.size() ? width - text.size() : 0, pad);
    padded += text;
    return padded;
}

// Cuts to width, then pads on the right with blanks. A 10-character text at width 9 loses its last
// character, and "123" at width 9 gains 6 blanks.
std::string FixedWidth(std::string_view text, size_t width) {
    std::string cut(text.substr(0, width));
    cut.resize(width, ' ');
    return cut;
}

// A token entry: tag + the data length as "%03d" + data.
std::string TokenEntry(std::string_view tag, std::string_view data) { return LengthPrefixedGroup(tag, data); }

// False for an empty text, so an empty CVV produces no group.
bool IsAllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string JoinTexts(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text += part;
    return text;
}

// The guard matters because substr throws std::out_of_range when pos exceeds the size; pos equal
// to the size also yields empty.
std::string_view Slice(std::string_view text, size_t pos, size_t count) {
    return pos < text.size() ? text.substr(pos, count) : std::string_view();
}

std::string TwelveDigits(std::string_view cents) { return PadLeft(cents, kAmountDigits, '0'); }

std::string LengthPrefixedGroup(std::string_view tag, std::string_view text) {
    char length[16];
    // "%03d" gives at least three digits. Tag "T" with text "abc" gives "T003abc", but a text of
    // 1000 or more characters widens the length to four digits.
    std::snprintf(length, sizeof length, "%03d", static_cast<int>(text.size()));
    std::string group(tag);
    group += length;
    group += text;
    return group;
}

std::string HealthcareAmountsGroup(const CTransaction& t) {
    const std::pair<char, const std::string*> optional[] = {
        {kHealthcarePrescription, &t.fsaPrescription},
        {kHealthcareVision, &t.fsaVision},
        {kHealthcareClinical, &t.fsaClinical},
        {kHealthcareDental, &t.fsaDental},
    };
    const auto entry = [](char type, std::string_view cents) {
        std::string text(kHealthcareEntryHead);
        text += type;
        text += kHealthcareCurrency;
        text += TwelveDigits(cents);
        return text;
    };
    std::string entries = entry(kHealthcareAuthorized, t.authorizeAmount);
    int count = 1;
    // Entries follow the fixed order of the array. With vision and dental present, count is 3: the
    // authorised entry plus two.
    for (const auto& [type, amount] : optional) {
        if (amount->empty()) continue;
        entries += entry(type, *amount);
        ++count;
    }
    std::string group(kGroupPartialApproval);
    group.append(kHealthcareGap, ' ');
    group += std::to_string(count);
    group += entries;
    return group;
}

std::string CardVerificationGroup(const CTransaction& t) {
    if (!t.hasCvv || !IsAllDigits(t.cvvData)) return {};
    // A CVV longer than 4 digits is not cut.
    return std::string(kTagCardVerification) + PadLeft(t.cvvData, kCvvWidth, ' ');
}

std::string TokenRequestGroup(bool useToken) {
    if (!useToken) return {};
    return LengthPrefixedGroup(kTagToken, kTokenRequestEntries);
}

std::string LaneGroup(std::string_view laneKey) {
    // Eight zeros in front guarantee the substr below has 8 characters to take. Key "123" gives
    // "00000123", and key "123456789" keeps only "23456789".
    const std::string padded = std::string(kLaneDigits, '0') + std::string(laneKey);
    return LengthPrefixedGroup(kTagLane, std::string(kLanePrefix) + padded.substr(padded.size() - kLaneDigits));
}

std::string StoredTokenGroup(std::string_view originalToken) {
    if (originalToken.empty()) return {};
    std::string_view token = originalToken;
    // Drops everything up to and including the first occurrence of the prefix, wherever it
    // appears, not only at the start.
    if (const size_t prefix = token.find(kTokenPrefix); prefix != std::string_view::npos) {
        token.remove_prefix(prefix + kTokenPrefix.size());
    }
    // Splits at the first separator only. Without one, the second entry is sent empty with length
    // "000".
    const size_t separator = token.find(kTokenSeparator);
    const std::string_view first = token.substr(0, separator);
    const std::string_view second =
        separator == std::string_view::npos ? std::string_view() : token.substr(separator + 1);
    std::string text(kTokenRequestEntries);
    text += TokenEntry(kTokenTag, first);
    text += TokenEntry(kTokenSecondTag, second);
    return LengthPrefixedGroup(kTagStoredToken, text);
}

std::string PartialReversalGroup(std::string_view cents) {
    return std::string(kTagPartialReversal) + TwelveDigits(cents);
}

std::string PinKeyGroup(std::string_view derivedKey) {
    // A key longer than 20 characters is not cut.
    return std::string(kTagPinKey) + PadLeft(derivedKey, kPinKeyWidth, 'F');
}

std::string AddressVerificationField(const CTransaction& t) {
    return FixedWidth(t.avsZip, kZipWidth) + FixedWidth(t.avsAddress, kStreetWidth);
}

}  // namespace halvex

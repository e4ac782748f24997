/*
 * Answers one host request for the simulator: the request text is parsed into a field record, and
 * the last two digits of its amount pick an outcome and an optional fault to inject. Decide then
 * fills a fixed set of reply fields by position (capture flag, response, date, address result,
 * reference, CVV, partial amount). It appends an escaped block of additional groups and joins
 * everything with field separators. Reversals and balance requests skip the amount rules and are
 * always approved. The only state carried from call to call is the sequence behind the approval
 * codes.
 */
#include "AuthorizationModel.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "FieldRecord.h"
#include "base/Money.h"
#include "core/hostrecord/HostRecordTexts.h"

namespace halvex::hostsim {

using namespace hostrecord;

namespace {

// Mismatch still approves; it only turns the address and CVV results to their mismatch values.
enum class Outcome { Approve, Decline, Partial, PartialZero, Mismatch };

struct AmountRule {
    int cents;
    Outcome outcome;
    SimFault fault;
    std::string_view name;  // also the decline text
    int returnCode = 0;  // for SimFault::DatawireCode
};

// Matched on cents % 100, so 1050 cents and 50 cents both give partial-half. Each two-digit value
// appears once, so at most one rule matches.
constexpr AmountRule kAmountRules[] = {
    {1, Outcome::Decline, SimFault::None, "DECLINED"},
    {2, Outcome::Decline, SimFault::None, "EXPIRED CARD"},
    {3, Outcome::Decline, SimFault::None, "INVALID PIN"},
    {20, Outcome::Mismatch, SimFault::None, "avs-cvv-mismatch"},
    {50, Outcome::Partial, SimFault::None, "partial-half"},
    {51, Outcome::PartialZero, SimFault::None, "partial-zero"},
    {60, Outcome::Approve, SimFault::BrokenEscape, "broken-escape"},
    {61, Outcome::Approve, SimFault::ControlByte, "control-byte"},
    {62, Outcome::Approve, SimFault::LongField, "long-field"},
    {63, Outcome::Approve, SimFault::ForeignClientRef, "foreign-client-ref"},
    {64, Outcome::Approve, SimFault::ForeignDid, "foreign-did"},
    {65, Outcome::Approve, SimFault::ForeignAuth, "foreign-auth"},
    {80, Outcome::Approve, SimFault::CloseNotify, "close-notify"},
    {81, Outcome::Approve, SimFault::GatewayTimeout, "http-504"},
    {82, Outcome::Approve, SimFault::Garbage, "garbage"},
    // Datawire codes after which the host may or may not hold the request.
    {83, Outcome::Approve, SimFault::DatawireCode, "return-code-008", 8},
    {84, Outcome::Approve, SimFault::DatawireCode, "return-code-011", 11},
    {85, Outcome::Approve, SimFault::DatawireCode, "return-code-203", 203},
    {86, Outcome::Approve, SimFault::DatawireCode, "return-code-204", 204},
    {87, Outcome::Approve, SimFault::DatawireCode, "return-code-205", 205},
    {88, Outcome::Approve, SimFault::DatawireCode, "return-code-206", 206},
    {90, Outcome::Approve, SimFault::NoReply, "no-reply"},
    {91, Outcome::Approve, SimFault::StatusTimeoutOnce, "timeout-once"},
    {92, Outcome::Approve, SimFault::StatusTimeout, "timeout"},
    {93, Outcome::Approve, SimFault::ReturnCode, "return-code"},
    {94, Outcome::Approve, SimFault::HttpError, "http-error"},
    {95, Outcome::Approve, SimFault::ConnectionClose, "connection-close"},
    {96, Outcome::Approve, SimFault::EmptyPayload, "empty-payload"},
    {97, Outcome::Approve, SimFault::NoContentLength, "no-content-length"},
    {98, Outcome::Approve, SimFault::Slow, "slow"},
    {99, Outcome::Approve, SimFault::Drop, "drop"},
};
// Used for any last-two-digit value not in the table, and for reversals and balance requests.
constexpr AmountRule kApproveRule{0, Outcome::Approve, SimFault::None, "approve"};

constexpr std::string_view kDeclinePartialNotOffered = "INSUFFICIENT FUNDS";
constexpr std::string_view kInvalidRecord = "INVALID RECORD";
constexpr std::string_view kCaptured = "1";
constexpr std::string_view kNotCaptured = "0";
constexpr std::string_view kAvsMatch = "Y";
constexpr std::string_view kAvsMismatch = "N";
// The tag is four characters, so appending one result letter puts it fifth.
constexpr std::string_view kCvvGroupTag = "A049";  // the result is its fifth character
constexpr std::string_view kCvvMatch = "M";
constexpr std::string_view kCvvMismatch = "N";
constexpr std::string_view kVisaDataReply = "A0VI004CRA5";
constexpr std::string_view kTokenSecondPart = "SIM1";
constexpr size_t kAmountDigits = 12;
constexpr char kControlByte = 0x07;
constexpr size_t kLongFieldExtra = 60;
constexpr int64_t kCentsPerUnit = 100;

// Reply fields, numbered from 1.
enum ReplyField {
    // Positions are 1-based, so every index into the reply vector subtracts 1.
    kReplyCapture = 1,
    kReplyResponse,
    kReplyDate,
    kReplyAvs,
    kReplyReference,
    // Nothing sets this field. It is joined as an empty field between its neighbours when a later
    // field is filled.
    kReplyUnused,
    kReplyCvv,
    kReplyPartialAmount,
    // Equals the last field, so the vector in Decide holds exactly eight fields.
    kReplyFieldCount = kReplyPartialAmount
};

struct ParsedRequest {
    CFieldRecord record;
    int64_t cents = 0;
    std::string pan;
};

// Rejects the request unless it starts with the header prefix and the single record after the
// first separator runs exactly to the end of the text. The amount field is required. The card
// number comes from the account field, or else from the track up to '='; with no '=', npos makes
// substr keep the whole track.
std::optional<ParsedRequest> ParseRequest(std::string_view text) {
    if (!text.starts_with(kHeaderPrefix)) return std::nullopt;
    size_t pos = text.find(kFs);
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
    ParsedRequest request;
    std::string error;
    if (!request.record.Read(text, pos, error) || pos != text.size()) return std::nullopt;
    const std::string* amount = request.record.Field(kFieldAmount);
    if (!amount) return std::nullopt;
    request.cents = CentsValue(*amount);
    if (const std::string* account = request.record.Field(kFieldAccount)) {
        request.pan = *account;
    } else if (const std::string* track = request.record.Field(kFieldTrack)) {
        request.pan = track->substr(0, track->find('='));
    }
    return request;
}

// Negative values become 0, and longer numbers are not cut. Digits(42, 6) gives "000042";
// Digits(-5, 3) gives "000".
std::string Digits(int64_t value, size_t width) {
    std::string text = std::to_string(value < 0 ? 0 : value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// Order matters: the Visa and Amex prefixes are checked before the Discover group is searched for
// anywhere in the data. A record that starts with the Visa prefix is therefore Visa even if it
// also holds the Discover group.
CardFamily FamilyOf(const CFieldRecord& record) {
    const std::string* groups = record.Field(kFieldAdditionalData);
    if (!groups) return CardFamily::Other;
    if (groups->starts_with(kRefVisa)) return CardFamily::Visa;
    if (groups->starts_with(kRefAmex)) return CardFamily::Amex;
    if (groups->find(kGroupDiscover) != std::string::npos) return CardFamily::Discover;
    if (groups->starts_with(kRefPlain) || groups->starts_with(kRefPurchaseCard)) return CardFamily::Mastercard;
    return CardFamily::Other;
}

bool GroupsContain(const CFieldRecord& record, std::string_view group) {
    const std::string* groups = record.Field(kFieldAdditionalData);
    return groups && groups->find(group) != std::string::npos;
}

// One entry of additional amounts: account type, amount type, currency, sign, amount.
std::string AdditionalAmountsGroup(std::string_view amountType, int64_t cents) {
    // Built from literal pieces after the tag, ending in a 12-digit amount. Through Digits, a
    // negative amount is written as zeros.
    return std::string(kTagAdditionalAmounts) + "21" + "00" + std::string(amountType) + "840C" +
           Digits(cents, kAmountDigits);
}

// A token that stands for the card: twelve digits from a hash of the number, then its last
// four. Never the card number itself.
std::string TokenFor(std::string_view pan) {
    // Each byte is XORed into the hash, which is then multiplied. The result is reduced modulo
    // 10^12 to give exactly twelve digits, so the same card number always gets the same token. A
    // number shorter than four characters is used whole as the tail.
    uint64_t hash = 1469598103934665603ULL;
    for (char c : pan) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    const std::string last4 = pan.size() >= 4 ? std::string(pan.substr(pan.size() - 4)) : std::string(pan);
    return Digits(static_cast<int64_t>(hash % 1000000000000ULL), kAmountDigits) + last4;
}

std::string TokenGroup(std::string_view pan) {
    const auto entry = [](std::string_view tag, std::string_view data) {
        // Each entry is its tag, a 3-digit length, then its data. The whole group is then prefixed
        // by its own tag and the 3-digit length of the entries.
        return std::string(tag) + Digits(static_cast<int64_t>(data.size()), 3) + std::string(data);
    };
    const std::string entries = entry(kTokenTag, TokenFor(pan)) + entry(kTokenSecondTag, kTokenSecondPart);
    return std::string(kTagToken) + Digits(static_cast<int64_t>(entries.size()), 3) + entries;
}

// The 50-character reference group: "A014", a 20-character reference, 26 more characters.
std::string ReferenceGroup(std::string_view code) {
    // "SIM", 11 zeros and the 6-digit approval code give the 20-character reference. Twelve more
    // zeros follow, then resize pads with spaces up to the group length.
    std::string group = std::string(kReferenceGroupTag) + "SIM" + Digits(0, 11) + std::string(code);
    group += Digits(0, 12);
    group.resize(kReferenceGroupLength, ' ');
    return group;
}

// Trailing empty fields are dropped, so a plain approval ends at its last filled field. Empty
// fields in the middle stay as empty slots between separators. A non-empty block follows the
// fields, wrapped in a pair of escape characters.
std::string JoinReply(std::vector<std::string> fields, const std::string& block) {
    while (!fields.empty() && fields.back().empty()) fields.pop_back();
    std::string reply;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) reply += kFs;
        reply += fields[i];
    }
    if (!block.empty()) reply += kEsc + block + kEsc;
    return reply;
}

const AmountRule& RuleFor(int64_t cents) {
    for (const AmountRule& rule : kAmountRules) {
        if (cents % 100 == rule.cents) return rule;
    }
    return kApproveRule;
}

}  // namespace

// The counter is pre-incremented and taken modulo 10^6: the first code is "000001", and the code
// after 999999 is "000000".
std::string CAuthorizationModel::NextApprovalCode() { return Digits(static_cast<int64_t>(++sequence_ % 1000000), 6); }

AuthorizationDecision CAuthorizationModel::Decide(std::string_view text) {
    AuthorizationDecision decision;
    const std::optional<ParsedRequest> request = ParseRequest(text);
    // An unparseable request gets a not-captured reply with a fixed text, and no fault is applied.
    if (!request) {
        decision.reply = std::string(kNotCaptured) + kFs + std::string(kInvalidRecord);
        decision.rule = "invalid-record";
        return decision;
    }
    const CFieldRecord& record = request->record;
    const std::string_view type = record.Code();
    const bool reversal = type == kTypeReversal || type == kTypeDebitReversal || type == kTypeDebitReversalCashBack;
    const bool balance = type == kTypeBalance;
    // A request counts as debit only because it carries a PIN block.
    const bool debit = record.Field(kFieldPinBlock) != nullptr;
    const bool hasAddress = record.Field(kFieldAddress) != nullptr;
    // Even a reversal whose amount ends in 90 or 99 gets no fault, because its rule is the approve
    // rule.
    const AmountRule& rule = reversal || balance ? kApproveRule : RuleFor(request->cents);
    decision.fault = rule.fault;
    decision.returnCode = rule.returnCode;
    decision.rule = reversal ? "reversal" : balance ? "balance" : std::string(rule.name);

    // A ZeroAuth with address data is answered with nothing but the address result.
    if (type == kTypeAuthOnly && request->cents == 0 && hasAddress) {
        decision.reply = std::string(kNotCaptured) + kFs + std::string(kAvsMatch);
        decision.rule = "zero-auth";
        return decision;
    }

    std::vector<std::string> fields(kReplyFieldCount);
    const bool sale = type == kTypeAuthorization || type == kTypeDebitCashBack;
    // Only sale-type requests are marked captured. The decline case below clears the flag again.
    fields[kReplyCapture - 1] = sale ? kCaptured : kNotCaptured;
    Outcome outcome = rule.outcome;
    // A partial outcome without the partial-approval group in the request becomes a decline. Its
    // response text comes from kDeclinePartialNotOffered, not from the rule name.
    if ((outcome == Outcome::Partial || outcome == Outcome::PartialZero) &&
        !GroupsContain(record, kGroupPartialApproval)) {
        outcome = Outcome::Decline;
        decision.rule = "partial-not-offered";
    }
    // Taken before the switch, so declines also advance the sequence.
    const std::string code = NextApprovalCode();
    switch (outcome) {
        case Outcome::Decline:
            fields[kReplyResponse - 1] = rule.outcome == Outcome::Decline ? rule.name : kDeclinePartialNotOffered;
            fields[kReplyCapture - 1] = kNotCaptured;
            break;
        case Outcome::Partial:
        case Outcome::PartialZero:
            fields[kReplyResponse - 1] = std::string(kReplyPartiallyApproved) + code;
            fields[kReplyPartialAmount - 1] =
                Digits(outcome == Outcome::Partial ? request->cents / 2 : 0, kAmountDigits);
            break;
        case Outcome::Approve:
        case Outcome::Mismatch: fields[kReplyResponse - 1] = std::string(kReplyApproved) + code; break;
    }
    std::string& response = fields[kReplyResponse - 1];
    // Only approving rules carry these two faults, so the response begins with the approved prefix
    // and the control byte lands right after it.
    if (rule.fault == SimFault::ControlByte) response.insert(kReplyApproved.size(), 1, kControlByte);
    if (rule.fault == SimFault::LongField) response.append(kLongFieldExtra, '7');
    const bool approved = outcome != Outcome::Decline;
    const std::time_t now = clock_.WallTime();
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    // Month and day from the clock's wall time in local time; 9 March gives "0309".
    std::snprintf(date, sizeof date, "%02d%02d", local.tm_mon + 1, local.tm_mday);
    fields[kReplyDate - 1] = date;
    // The address result is sent only if the request carried address data.
    if (hasAddress) fields[kReplyAvs - 1] = outcome == Outcome::Mismatch ? kAvsMismatch : kAvsMatch;
    const CardFamily family = FamilyOf(record);
    // A reference group is added only for approved Visa, Mastercard or Amex requests. A partial
    // approval counts as approved here.
    if (approved && (family == CardFamily::Visa || family == CardFamily::Mastercard || family == CardFamily::Amex)) {
        fields[kReplyReference - 1] = ReferenceGroup(code);
    }
    if (GroupsContain(record, kTagCardVerification)) {
        fields[kReplyCvv - 1] =
            std::string(kCvvGroupTag) + std::string(outcome == Outcome::Mismatch ? kCvvMismatch : kCvvMatch);
    }

    std::string block;
    if (balance) {
        const std::string last4 =
            request->pan.size() >= 4 ? request->pan.substr(request->pan.size() - 4) : request->pan;
        // The balance comes from the card's last four digits, so each card always reports the same
        // balance.
        block += AdditionalAmountsGroup(kAmountTypePreferred, CentsValue(last4) * kCentsPerUnit);
    } else if (debit && approved && !reversal) {
        // The debit balance is the fixed opening amount minus this request's amount. It is not
        // kept between requests, and a request above the opening amount shows zero through Digits.
        block += AdditionalAmountsGroup(kAmountTypePreferred, kDebitOpeningCents - request->cents);
    }
    if (approved && family == CardFamily::Visa) block += kVisaDataReply;
    // A token is returned only when the request's groups contain this exact token-request entry,
    // with its 015 length.
    if (approved && GroupsContain(record, std::string(kTagToken) + "015" + std::string(kTokenRequestEntries))) {
        block += TokenGroup(request->pan);
    }
    decision.reply = JoinReply(std::move(fields), block);
    return decision;
}

}  // namespace halvex::hostsim

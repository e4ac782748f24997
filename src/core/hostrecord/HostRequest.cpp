// The host authorisation record of a transaction: header, bitmap, transaction type and
// the numbered fields, built by one builder per kind of transaction.

#include <cstdio>
#include <ctime>

#include "base/Money.h"
#include "base/config/ParameterSet.h"
#include "base/config/ParameterSnapshot.h"
#include "core/TranCodes.h"
#include "core/Transaction.h"
#include "core/hostrecord/HostFieldList.h"
#include "core/hostrecord/HostRecordTexts.h"
#include "core/hostrecord/HostRequestGroups.h"
#include "platform/Clock.h"

namespace halvex {

using namespace hostrecord;

namespace {

// The settleData layout is: the transaction type at 0 and 1, the partial-approval flag at 4, entry
// mode at 5 and 6, condition at 7, and AVS condition at 8 and 9. Every offset lies inside the 20
// characters that BuildHostRequest blanks before any builder writes to them.
constexpr size_t kSettleDataLength = 20;
constexpr size_t kSettleEntryMode = 5;  // two characters
constexpr size_t kSettleCondition = 7;  // one character
constexpr size_t kSettleAvsCondition = 8;  // two characters
constexpr size_t kSettlePartial = 4;  // "1" when the original was a partial approval
constexpr size_t kMerchantDigits = 12;
constexpr size_t kTerminalDigits = 6;
constexpr size_t kDebitReferenceDigits = 6;
constexpr int64_t kFileTimeEpochOffsetMs = 11644473600000;  // from 1601-01-01 to 1970-01-01
constexpr int64_t kMsPerReferenceTick = 100;  // a file time (100 ns units) divided by 1000000

// What a builder makes: the transaction type and the numbered fields.
struct HostRecordDraft {
    // One of the kType texts; BuildHostRequest writes it into the record and into settleData.
    std::string_view type;
    CHostFieldList fields;
};

// A text no longer than count is returned whole, without padding.
std::string_view Last(std::string_view text, size_t count) {
    return text.size() > count ? text.substr(text.size() - count) : text;
}

bool HasCashBack(const CTransaction& t) { return CentsValue(t.cashBackAmount) >= 1; }

// Field 31: keyed Visa cards with address data ask for address verification.
std::string_view AvsCondition(const CTransaction& t) {
    // Swiped or contactless cards, and cards without a ZIP, get "00" whatever their family.
    const bool keyedVisaWithZip = !t.isSwiped && t.hasZip && CardFamilyOf(t.cardType) == CardFamily::Visa;
    return keyedVisaWithZip ? kAvsKeyedVisa : kAvsNone;
}

std::string_view EntryMode(const CTransaction& t) {
    if (!t.isSwiped) return kEntryKeyed;
    return t.isContactless ? kEntryContactless : kEntrySwiped;
}

// Fields 4 (track) or 5 and 6 (keyed account and expiry), and the entry mode.
void AddCardFields(const CTransaction& t, CHostFieldList& fields) {
    if (t.isSwiped) {
        fields.Add(kFieldTrack, t.cardData);
    } else {
        fields.Add(kFieldAccount, t.account);
        fields.Add(kFieldExpiry, t.expDate);
    }
    fields.Add(kFieldEntryMode, EntryMode(t));
}

// A card whose account a stored token replaces: blanks for the account, keyed.
void AddTokenCardFields(const CTransaction& t, CHostFieldList& fields) {
    // Field 6 still carries the expiry, and the entry mode is always keyed, even for a card that
    // was swiped.
    fields.Add(kFieldAccount, Blanks(kTokenAccountBlanks));
    fields.Add(kFieldExpiry, t.expDate);
    fields.Add(kFieldEntryMode, kEntryKeyed);
}

// Field 45 with address data, then 30 and 31: the close of every credit record.
void AddConditionFields(const CTransaction& t, CHostFieldList& fields) {
    if (t.hasZip) fields.Add(kFieldAddress, AddressVerificationField(t));
    fields.Add(kFieldCondition, kCondition);
    fields.Add(kFieldAvsCondition, AvsCondition(t));
}

void AddGroupsIfAny(const std::string& groups, CHostFieldList& fields) {
    // An empty text leaves field 21 out altogether, so its bit stays clear in the bitmap.
    if (!groups.empty()) fields.Add(kFieldAdditionalData, groups);
}

// Each reference group is 50 characters: 5 + 21 + 24 for Visa, 5 + 33 + 12 for the plain form, and
// 5 + 45 for American Express.
std::string VisaReference() { return JoinTexts({kRefVisa, Blanks(21), Zeros(24)}); }
std::string PlainReference() { return JoinTexts({kRefPlain, Blanks(33), Zeros(12)}); }
std::string AmexReference() { return JoinTexts({kRefAmex, Blanks(45)}); }

std::string CreditAuthorizationGroups(const CTransaction& t, bool useToken) {
    const CardFamily family = CardFamilyOf(t.cardType);
    std::string groups;
    switch (family) {
        case CardFamily::Visa: groups = VisaReference() + std::string(kGroupVisa); break;
        case CardFamily::Mastercard: groups = PlainReference(); break;
        case CardFamily::Amex: groups = AmexReference(); break;
        case CardFamily::Discover: groups = PlainReference() + std::string(kGroupDiscover); break;
        // Other families get no groups at all, so partial approval, card verification and the
        // token request are all left out too.
        case CardFamily::Other: return {};
    }
    if (t.allowPartialAuth) groups += kGroupPartialApproval;
    groups += kGroupA069;
    groups += CardVerificationGroup(t);
    groups += TokenRequestGroup(useToken);
    if (family == CardFamily::Mastercard) groups += LaneGroup(t.laneKey);
    return groups;
}

// Sale, AuthOnly, ZeroAuth, PreAuth and every TranCode without a builder of its own.
HostRecordDraft BuildCreditAuthorization(CTransaction& t, bool useToken) {
    HostRecordDraft draft;
    // ZeroAuth shares the AuthOnly type "41"; every other TranCode reaching here gets "11".
    const bool authOnly = t.tranCodeId == kTranAuthOnly || t.tranCodeId == kTranZeroAuth;
    draft.type = authOnly ? kTypeAuthOnly : kTypeAuthorization;
    draft.fields.Add(kFieldAmount, t.authorizeAmount);
    AddCardFields(t, draft.fields);
    AddGroupsIfAny(CreditAuthorizationGroups(t, useToken), draft.fields);
    AddConditionFields(t, draft.fields);
    // These record what this request sent, in the settleData slots that BuildCreditReversal later
    // reads from originalSettleData. This needs settleData to be already blanked to 20 characters.
    t.settleData.replace(kSettleEntryMode, 2, EntryMode(t));
    t.settleData.replace(kSettleCondition, 1, kCondition);
    t.settleData.replace(kSettleAvsCondition, 2, AvsCondition(t));
    return draft;
}

std::string BalanceInquiryGroups(const CTransaction& t) {
    switch (CardFamilyOf(t.cardType)) {
        case CardFamily::Visa: return JoinTexts({VisaReference(), kGroupVisa, kGroupBalanceVisa, kGroupA069});
        // The 5 + 45 characters make the 50-character reference group with the purchase-card tag.
        case CardFamily::Mastercard: return JoinTexts({kRefPurchaseCard, Blanks(45), kGroupBalance, kGroupA069});
        case CardFamily::Amex: return JoinTexts({AmexReference(), kGroupBalance});
        // Discover sends no reference group, only its family group and the balance group.
        case CardFamily::Discover: return JoinTexts({kGroupDiscover, kGroupBalance});
        case CardFamily::Other: break;
    }
    return {};
}

HostRecordDraft BuildBalanceInquiry(const CTransaction& t) {
    HostRecordDraft draft;
    draft.type = kTypeBalance;
    draft.fields.Add(kFieldAmount, kBalanceAmount);
    AddCardFields(t, draft.fields);
    AddGroupsIfAny(BalanceInquiryGroups(t), draft.fields);
    AddConditionFields(t, draft.fields);
    return draft;
}

std::string HealthcareGroups(const CTransaction& t, bool reverse) {
    const std::string amount = TwelveDigits(t.authorizeAmount);
    const std::string amounts = HealthcareAmountsGroup(t);
    // An original answered with a partial approval is reversed with an extra partial-reversal
    // group.
    const bool wasPartial = t.acqRefData.ends_with(kPartialApprovalMark);
    const std::string partialReversal = wasPartial ? PartialReversalGroup(t.authorizeAmount) : std::string();
    switch (CardFamilyOf(t.cardType)) {
        case CardFamily::Mastercard:
            // Each reference is 50 characters: 5 + 19 + 1 + 25 here, and 5 + 19 + 1 + 13 + 12 with
            // the amount in the reversal.
            if (!reverse) return JoinTexts({kRefPurchaseCard, Blanks(19), kHealthcareMark, Blanks(25), amounts});
            return JoinTexts({kRefReversalMastercard, Blanks(19), kHealthcareMark, Blanks(13), amount, amounts,
                              partialReversal, StoredTokenGroup(t.originalToken)});
        case CardFamily::Visa:
            if (!reverse) {
                // 5 + 19 + 1 + 1 + 24 = 50. The reversal replaces the 24 zeros with the
                // twelve-digit amount written twice.
                return JoinTexts(
                    {kRefVisa, Blanks(19), kHealthcareMark, Blanks(1), Zeros(24), amounts, kGroupVisa, kGroupA069});
            }
            return JoinTexts({kRefReversalVisa, Blanks(19), kHealthcareMark, Blanks(1), amount, amount, amounts,
                              kGroupVisa, kGroupA069, partialReversal, StoredTokenGroup(t.originalToken)});
        // American Express, Discover and other cards send no healthcare groups, so field 21 is
        // left out.
        default: return {};
    }
}

// FSASale and ReverseFSASale.
HostRecordDraft BuildHealthcare(const CTransaction& t) {
    HostRecordDraft draft;
    const bool reverse = t.tranCodeId == kTranReverseFsaSale;
    draft.type = reverse ? kTypeReversal : kTypeAuthorization;
    draft.fields.Add(kFieldAmount, t.authorizeAmount);
    if (reverse) draft.fields.Add(kFieldOriginalAuthCode, t.authCode);
    // A reversal with a stored token sends blanks in place of the account. Without a token, or for
    // a sale, the card is sent as read.
    if (reverse && !t.originalToken.empty()) {
        AddTokenCardFields(t, draft.fields);
    } else {
        AddCardFields(t, draft.fields);
    }
    AddGroupsIfAny(HealthcareGroups(t, reverse), draft.fields);
    AddConditionFields(t, draft.fields);
    return draft;
}

// Field 37: the local date and time as yymmddHHMMSS.
std::string LocalDateTime(const IClock& clock) {
    const std::time_t now = clock.WallTime();
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, hence the % 100 and the + 1; every part is
    // printed as two digits.
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", local.tm_year % 100, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The six-digit debit reference: the last digits of the time in tenths of a second
// since 1601 (a file time divided by 1000000).
std::string DebitReference(const IClock& clock) {
    // Example: ticks ending in 3456789 give "456789", and ticks of 42 are padded by the six
    // leading zeros to "000042".
    const int64_t ticks = (clock.WallTimeMs() + kFileTimeEpochOffsetMs) / kMsPerReferenceTick;
    return std::string(Last(Zeros(kDebitReferenceDigits) + std::to_string(ticks), kDebitReferenceDigits));
}

// The fields that close a debit record and its reversal: PIN, time, reference, cash back.
void AddDebitClosingFields(const CTransaction& t, const IClock& clock, CHostFieldList& fields) {
    fields.Add(kFieldPinBlock, t.pinBlock);
    fields.Add(kFieldPinCapability, kPinCapability);
    fields.Add(kFieldLocalDateTime, LocalDateTime(clock));
    // Field 38 reads responseRefNo, so a debit sale must set it before this call; a reversal sends
    // the reference already on the transaction.
    fields.Add(kFieldDebitReference, t.responseRefNo);
    // Field 39 is added only when HasCashBack holds, the same test the builders use to pick the
    // record type.
    if (HasCashBack(t)) fields.Add(kFieldCashBack, t.cashBackAmount);
    fields.Add(kFieldCondition, kCondition);
    fields.Add(kFieldAvsCondition, kAvsNone);
}

HostRecordDraft BuildDebit(CTransaction& t, const IClock& clock, bool useToken) {
    HostRecordDraft draft;
    // Type "13" marks a debit sale with cash back; without cash back the debit uses the
    // authorisation type "11".
    draft.type = HasCashBack(t) ? kTypeDebitCashBack : kTypeAuthorization;
    draft.fields.Add(kFieldAmount, t.authorizeAmount);
    // A debit sale always sends the track and the swiped entry mode.
    draft.fields.Add(kFieldTrack, t.cardData);
    draft.fields.Add(kFieldEntryMode, kEntrySwiped);
    draft.fields.Add(kFieldAdditionalData,
                     JoinTexts({PinKeyGroup(t.derivedKey), kGroupDebitA066, TokenRequestGroup(useToken)}));
    t.responseRefNo = DebitReference(clock);
    AddDebitClosingFields(t, clock, draft.fields);
    return draft;
}

// A debit sale in doubt, sent back with the reference of the original.
HostRecordDraft BuildDebitReversal(const CTransaction& t, const IClock& clock) {
    HostRecordDraft draft;
    draft.type = HasCashBack(t) ? kTypeDebitReversalCashBack : kTypeDebitReversal;
    draft.fields.Add(kFieldAmount, t.authorizeAmount);
    const std::string_view track = t.cardData;
    // A track containing '=' is sent as a keyed card: the account is the text before '=', and the
    // four characters after it are swapped from YYMM to MMYY, so "1234" becomes "3412".
    const size_t equals = track.find('=');
    if (equals == std::string_view::npos) {
        draft.fields.Add(kFieldTrack, track);
        draft.fields.Add(kFieldEntryMode, kEntrySwiped);
    } else {
        const std::string_view yymm = Slice(track, equals + 1, 4);
        draft.fields.Add(kFieldAccount, track.substr(0, equals));
        draft.fields.Add(kFieldExpiry, JoinTexts({Slice(yymm, 2, 2), Slice(yymm, 0, 2)}));
        draft.fields.Add(kFieldEntryMode, kEntryKeyed);
    }
    // Unlike the sale, the reversal's field 21 carries only the PIN key group.
    draft.fields.Add(kFieldAdditionalData, PinKeyGroup(t.derivedKey));
    AddDebitClosingFields(t, clock, draft.fields);
    return draft;
}

std::string CreditReversalGroups(const CTransaction& t, bool wasPartial) {
    const std::string amount = TwelveDigits(t.authorizeAmount);
    // Only a 20-character acqRefData counts as the original's reference; anything else uses the
    // blank-filled form.
    const bool hasReference = t.acqRefData.size() == 20;
    std::string groups;
    switch (CardFamilyOf(t.cardType)) {
        case CardFamily::Visa:
            // Each form is 50 characters: 4 + 20 + 2 + 12 + 12 with a reference, and 5 + 21 + 12 +
            // 12 without one.
            groups = hasReference ? JoinTexts({kRefReversal, t.acqRefData, Blanks(2), amount, amount})
                                  : JoinTexts({kRefReversalVisa, Blanks(21), amount, amount});
            break;
        case CardFamily::Mastercard:
            // These are 4 + 20 + 2 + 12 + 12 or 5 + 33 + 12, again 50 characters.
            groups = hasReference ? JoinTexts({kRefReversal, t.acqRefData, Blanks(2), Blanks(12), amount})
                                  : JoinTexts({kRefReversalMastercard, Blanks(33), amount});
            break;
        // Discover always uses the blank form, 4 + 34 + 12 characters.
        case CardFamily::Discover: groups = JoinTexts({kRefReversal, Blanks(34), amount}); break;
        case CardFamily::Amex:
        // American Express and other cards get no reference group, only what the partial-reversal
        // and stored-token groups add.
        case CardFamily::Other: break;
    }
    if (wasPartial) groups += PartialReversalGroup(t.authorizeAmount);
    groups += StoredTokenGroup(t.originalToken);
    return groups;
}

// A voided credit sale given back, built from the settlement data of the original.
HostRecordDraft BuildCreditReversal(const CTransaction& t) {
    HostRecordDraft draft;
    std::string original = t.originalSettleData;
    // Padding to 20 blanks keeps the reads at offsets 4 to 9 inside the text when the stored
    // settlement data is short or empty; a blank original then sends a blank entry mode and blank
    // conditions.
    original.resize(kSettleDataLength, ' ');
    draft.type = kTypeReversal;
    // Field 22 is added before field 3, but Add sorts by number, so the record still lists field 3
    // first.
    draft.fields.Add(kFieldOriginalAuthCode, t.authCode);
    draft.fields.Add(kFieldAmount, t.authorizeAmount);
    // Blanks replace the account when the original was paid with a stored token.
    draft.fields.Add(kFieldAccount, t.originalToken.empty() ? t.account : Blanks(kTokenAccountBlanks));
    draft.fields.Add(kFieldExpiry, t.expDate);
    draft.fields.Add(kFieldEntryMode, original.substr(kSettleEntryMode, 2));
    const std::string groups = CreditReversalGroups(t, original[kSettlePartial] == '1');
    // An American Express reversal always carries field 21, even an empty one.
    if (!groups.empty() || CardFamilyOf(t.cardType) == CardFamily::Amex) {
        draft.fields.Add(kFieldAdditionalData, groups);
    }
    if (t.hasZip) draft.fields.Add(kFieldAddress, AddressVerificationField(t));
    // Condition and AVS condition are copied from the original rather than recomputed.
    draft.fields.Add(kFieldCondition, original.substr(kSettleCondition, 1));
    draft.fields.Add(kFieldAvsCondition, original.substr(kSettleAvsCondition, 2));
    return draft;
}

std::string RecordHeader(const CParameterSnapshot& parameters) {
    // Example: a 15-character merchant ID keeps only its last 12 characters. A shorter ID is sent
    // whole, not padded.
    return JoinTexts({kHeaderPrefix, Last(parameters.Value(kParamMerchantId), kMerchantDigits),
                      Last(parameters.Value(kParamTerminalId), kTerminalDigits), std::string_view(&kFs, 1)});
}

}  // namespace

void CTransaction::BuildHostRequest(const CParameterSnapshot& parameters) {
    // Uses the system clock; the other overload takes any IClock for field 37 and the debit
    // reference.
    BuildHostRequest(parameters, SystemClock());
}

void CTransaction::BuildHostRequest(const CParameterSnapshot& parameters, const IClock& clock) {
    // Only the exact text "Y" turns token requests on.
    const bool useToken = parameters.Value(kParamUseToken) == "Y";
    // settleData is blanked on every build before the builders write their settlement slots into
    // it. The type goes into its first two characters only after the draft is made.
    settleData.assign(kSettleDataLength, ' ');
    HostRecordDraft draft;
    switch (tranCodeId) {
        case kTranBalance: draft = BuildBalanceInquiry(*this); break;
        case kTranFsaSale:
        case kTranReverseFsaSale: draft = BuildHealthcare(*this); break;
        case kTranDebitSale: draft = BuildDebit(*this, clock, useToken); break;
        case kTranDebitReversal: draft = BuildDebitReversal(*this, clock); break;
        case kTranCreditReversal: draft = BuildCreditReversal(*this); break;
        // Every TranCode not listed above, AuthOnly and ZeroAuth included, takes the credit
        // authorisation path.
        default: draft = BuildCreditAuthorization(*this, useToken); break;
    }
    settleData.replace(0, 2, draft.type);
    // The record is laid out as a header ending in FS, the bitmap, FS, the type, FS, and then each
    // field value followed by FS.
    hostRequest = RecordHeader(parameters);
    hostRequest += draft.fields.Bitmap();
    hostRequest += kFs;
    hostRequest += draft.type;
    hostRequest += kFs;
    hostRequest += draft.fields.Text();
}

}  // namespace halvex

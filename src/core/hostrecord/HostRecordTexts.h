#pragma once

#include <cstddef>
#include <string_view>

namespace halvex::hostrecord {

// The fixed texts of the host authorisation record and of its reply, spelled as the host
// expects them; kept here so they can be compared side by side in one place.

inline constexpr char kFs = 0x1C;  // ends the header, the bitmap, the type and every field
inline constexpr char kEsc = 0x1B;  // ends the A069 group; encloses the reply's additional data

inline constexpr std::string_view kHeaderPrefix = "E.";

// Transaction types (the record's third part and the first two characters of settleData).
inline constexpr std::string_view kTypeAuthorization = "11";
inline constexpr std::string_view kTypeAuthOnly = "41";  // AuthOnly and ZeroAuth
inline constexpr std::string_view kTypeBalance = "51";
inline constexpr std::string_view kTypeReversal = "31";  // ReverseFSASale and credit reversal
inline constexpr std::string_view kTypeDebitCashBack = "13";
inline constexpr std::string_view kTypeDebitReversal = "71";
inline constexpr std::string_view kTypeDebitReversalCashBack = "73";

// Field numbers.
enum HostField : int {
    kFieldAmount = 3,
    kFieldTrack = 4,
    kFieldAccount = 5,
    kFieldExpiry = 6,
    kFieldAdditionalData = 21,
    kFieldOriginalAuthCode = 22,
    kFieldEntryMode = 29,
    kFieldCondition = 30,
    kFieldAvsCondition = 31,
    kFieldPinBlock = 35,
    kFieldPinCapability = 36,
    kFieldLocalDateTime = 37,
    kFieldDebitReference = 38,
    kFieldCashBack = 39,
    kFieldAddress = 45,
};

// Field values.
inline constexpr std::string_view kEntrySwiped = "90";
inline constexpr std::string_view kEntryContactless = "91";
inline constexpr std::string_view kEntryKeyed = "01";
inline constexpr std::string_view kCondition = "1";
inline constexpr std::string_view kAvsKeyedVisa = "71";
inline constexpr std::string_view kAvsNone = "00";
inline constexpr std::string_view kPinCapability = "9";
inline constexpr std::string_view kBalanceAmount = "000";
inline constexpr size_t kTokenAccountBlanks = 19;  // field 5 when a stored token replaces the account

// Groups of field 21 and their tags.
inline constexpr std::string_view kGroupA069 = "A0690110B     000000000000VDS008\x1B";
inline constexpr std::string_view kGroupVisa = "A0VI000";
inline constexpr std::string_view kGroupDiscover = "A0DS000";
inline constexpr std::string_view kGroupPartialApproval = "A068211";
inline constexpr std::string_view kGroupBalanceVisa = "A0681";
inline constexpr std::string_view kGroupBalance = "A068210";
inline constexpr std::string_view kGroupDebitA066 = "A066000000";
inline constexpr std::string_view kTagPinKey = "A056";
inline constexpr std::string_view kTagCardVerification = "A0491";
inline constexpr std::string_view kTokenRequestEntries = "010013060040001";  // also opens a stored token
inline constexpr std::string_view kTagToken = "A0SP";  // token request in the record, token in the reply
inline constexpr std::string_view kTagLane = "A0SD";
inline constexpr std::string_view kLanePrefix = "LN008";
inline constexpr std::string_view kTagStoredToken = "R0SP";
inline constexpr std::string_view kTokenTag = "07";  // token entries: the token
inline constexpr std::string_view kTokenSecondTag = "10";  // and its second part
inline constexpr std::string_view kTagPartialReversal = "R053";
inline constexpr std::string_view kHealthcareEntryHead = "004";  // each healthcare amount: head,
inline constexpr std::string_view kHealthcareCurrency = "840C";  // its type letter, currency, amount
inline constexpr char kHealthcareAuthorized = 'S';
inline constexpr char kHealthcarePrescription = 'U';
inline constexpr char kHealthcareVision = 'V';
inline constexpr char kHealthcareClinical = 'W';
inline constexpr char kHealthcareDental = 'X';
inline constexpr size_t kHealthcareGap = 8;  // blanks between the group's head and the count
inline constexpr size_t kReferenceGroupLength = 50;  // "A014" or "R014" and 46 characters
inline constexpr std::string_view kRefVisa = "A014Y";
inline constexpr std::string_view kRefPlain = "A014 ";  // Mastercard, Discover
inline constexpr std::string_view kRefAmex = "A014X";
inline constexpr std::string_view kRefPurchaseCard = "A014P";  // Mastercard balance and healthcare
inline constexpr std::string_view kRefReversal = "R014";
inline constexpr std::string_view kRefReversalVisa = "R014Y";
inline constexpr std::string_view kRefReversalMastercard = "R014P";
inline constexpr std::string_view kHealthcareMark = "M";

// The reply.
inline constexpr std::string_view kReplyCaptured = "1";
inline constexpr std::string_view kReplyApproved = "AP";
inline constexpr std::string_view kReplyPartiallyApproved = "AL";
inline constexpr std::string_view kZeroAuthApproval = "AP000000\x1C\x1C";
inline constexpr std::string_view kTagAdditionalAmounts = "A068";
inline constexpr std::string_view kTagVisaData = "A0VI";
inline constexpr std::string_view kTagDiscoverData = "A0DS";
inline constexpr std::string_view kTagA066 = "A066";
inline constexpr std::string_view kReferenceGroupTag = "A014";
inline constexpr std::string_view kAmountTypePreferred = "01";  // balance amount types, in order
inline constexpr std::string_view kAmountTypeFallback = "02";
inline constexpr std::string_view kVisaDataCardRecord = "CR";
inline constexpr std::string_view kTokenPrefix = "TK:";
inline constexpr char kTokenSeparator = '|';
inline constexpr std::string_view kPartialApprovalMark = "pAL";
inline constexpr std::string_view kTextZeroPartialAuth = "PARTIAL AUTH FOR $0.00";
inline constexpr std::string_view kTextNoBalance = "No Balance returned from Host on Balance Transaction.";

// Card families as the record tells them apart (JCB travels like Discover).
enum class CardFamily { Visa, Mastercard, Amex, Discover, Other };

inline CardFamily CardFamilyOf(std::string_view cardType) {
    if (cardType == "VISA") return CardFamily::Visa;
    if (cardType == "M/C") return CardFamily::Mastercard;
    if (cardType == "AMEX") return CardFamily::Amex;
    if (cardType == "DCVR" || cardType == "JCB") return CardFamily::Discover;
    return CardFamily::Other;
}

}  // namespace halvex::hostrecord

/*
 * Turns a request's field list into transaction fields. Parse splits the text into a key map, then
 * ParseRequest checks the common fields and branches to the admin, credit or debit parser; credit
 * hands record-number codes to their own parser. Each step returns 0 or the code of its first
 * failed check, and the first nonzero code stops the chain. Card-reader data is decrypted into the
 * map before the branch, so the later steps read Track2 the same way however the card arrived.
 */
#include "core/FieldListParser.h"

#include <algorithm>

#include "base/ClientFrame.h"
#include "base/config/ParameterSet.h"
#include "base/config/ParameterSnapshot.h"
#include "core/RequestCrypto.h"
#include "core/ReturnCodes.h"
#include "core/TranCodes.h"
#include "core/Validation.h"

namespace halvex {

namespace {

constexpr const char* kEncryptedFormat = "UniMagIIQpx";
constexpr int kMerchantCategoryRestaurant = 1;
constexpr int64_t kGratuityLimitCents = 100000;  // 1000.00 and above is refused
constexpr int64_t kCashBackLimitCents = 99999;  // above 999.99 is refused
// Longest Track2 text that both the credit and the debit parsers accept.
constexpr size_t kMaxTrackLength = 37;
constexpr size_t kMinCardTextLength = 8;

std::string First(const std::string& text, size_t count) { return text.substr(0, count); }

std::string Last(const std::string& text, size_t count) {
    // Keeps the tail: Last("0012345678901", 10) gives "2345678901". Text no longer than count is
    // returned whole.
    return text.size() > count ? text.substr(text.size() - count) : text;
}

bool IsLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string SumCents(const std::string& a, const std::string& b) {
    return std::to_string(CentsValue(a) + CentsValue(b));
}

}  // namespace

std::map<std::string, std::string> CFieldListParser::SplitFields(std::string_view fieldList) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // Using <= lets a final empty piece after a trailing FS be visited. An empty list yields one
    // empty piece, which has no "=" and is skipped.
    while (start <= fieldList.size()) {
        size_t end = fieldList.find(kFs, start);
        if (end == std::string_view::npos) end = fieldList.size();
        const std::string_view piece = fieldList.substr(start, end - start);
        const size_t equals = piece.find('=');
        if (equals != std::string_view::npos) {
            // The piece is split at the first "=" only, so "B=x=y" stores "x=y". A later repeat of
            // a key overwrites the earlier value.
            fields[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
        }
        start = end + 1;
    }
    return fields;
}

void CFieldListParser::Parse(std::string_view fieldList) {
    // Preset before parsing, so a passing request keeps this code; only a failure code replaces
    // it.
    transaction_.returnCode = kRcInvalidCommandFormat;
    fields_ = SplitFields(fieldList);
    const int code = ParseRequest();
    if (code != 0) transaction_.returnCode = code;
}

bool CFieldListParser::IsRestaurant() const {
    return parameters_.Number(kParamMerchantCategory) == kMerchantCategoryRestaurant;
}

const std::string* CFieldListParser::Find(const char* key) const {
    const auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : &it->second;
}

std::string CFieldListParser::Value(const char* key) const {
    const std::string* value = Find(key);
    return value ? *value : std::string();
}

int CFieldListParser::ReadAmount(const char* key, int code, std::string& cents) const {
    const std::string* text = Find(key);
    // A present field that fails the format check is refused just like a missing one, and cents is
    // left untouched.
    if (!text || !IsWellFormedAmount(*text)) return code;
    cents = ToCents(*text);
    return 0;
}

int CFieldListParser::ReadOptionalAmount(const char* key, int code, std::string& cents) const {
    return Find(key) ? ReadAmount(key, code, cents) : 0;
}

void CFieldListParser::Accept(int id, std::string cardType, int32_t accountClass) {
    transaction_.tranCodeId = id;
    transaction_.tranCodeName = TranCodeName(id);
    transaction_.cardType = std::move(cardType);
    transaction_.accountClass = accountClass;
}

int CFieldListParser::ParseRequest() {
    CTransaction& t = transaction_;
    const std::string* stream = Find("TStream");
    // Check order is fixed: TStream, MerchantID, ClientID, then for transactions TranType,
    // InvoiceNo and RefNo.
    if (!stream) return kRcTStreamMissing;
    if (*stream != "Transaction" && *stream != "Admin") return kRcFieldTStream;
    t.streamType = *stream;
    if (const std::string* v = Find("TerminalID")) t.terminalId = First(*v, 24);
    if (const std::string* v = Find("Name")) t.cardholderName = First(*v, 30);
    const std::string* merchant = Find("MerchantID");
    if (!merchant) return kRcMerchantIdMissing;
    t.merchantId = *merchant;
    if (const std::string* v = Find("OperatorID")) t.operatorId = First(*v, 20);
    if (const std::string* v = Find("Memo")) t.memo = First(*v, 20);
    t.isDuplicateOverride = Value("Duplicate") == "Override";
    t.allowPartialAuth = Value("PartialAuth") == "Allow";
    const std::string* client = Find("ClientID");
    if (!client) return kRcClientIdMissing;
    t.clientId = *client;
    // The lane key defaults to the last eight characters of ClientID and is replaced by LaneID
    // when one is sent.
    t.laneKey = Last(*client, 8);
    if (const std::string* lane = Find("LaneID")) {
        // A LaneID with any character outside A-Z, a-z and 0-9 is refused. An empty LaneID passes
        // and gives an empty lane key.
        if (!std::all_of(lane->begin(), lane->end(), IsLetterOrDigit)) return kRcFieldLaneId;
        t.laneKey = Last(*lane, 8);
    }
    t.isContactless = Value("AccountSource") == "Contactless";

    if (t.streamType == "Admin") return ParseAdmin();
    if (!Find("TranType")) return kRcFieldTranType;
    const std::string* invoice = Find("InvoiceNo");
    if (!invoice) return kRcInvoiceMissing;
    const std::string* ref = Find("RefNo");
    if (!ref) return kRcRefNoMissing;
    t.invoiceNo = Last(*invoice, 10);
    t.refNo = Last(*ref, 16);
    if (const int code = ReadOptionalAmount("OriginalAuthorized", kRcFieldOriginalAuthorized, t.originalAuthorized)) {
        return code;
    }
    // Decryption runs before the TranType branch so that the credit and debit parsers find the
    // decrypted track as an ordinary Track2 field.
    if (Find("EncryptedFormat")) {
        if (const int code = DecryptCardData()) return code;
    }
    const std::string tranType = Value("TranType");
    if (tranType == "Credit") return ParseCredit();
    if (tranType == "Debit") return ParseDebit();
    return kRcFieldTranType;
}

int CFieldListParser::ParseAdmin() {
    const std::string* tranCode = Find("TranCode");
    if (!tranCode) return kRcFieldTranCode;
    // ServerVersion is accepted with any TranType; every other admin code needs TranType
    // Administrative.
    if (*tranCode == "ServerVersion") {
        Accept(kTranServerVersion, std::string(), kAccountCredit);
        return 0;
    }
    if (Value("TranType") != "Administrative") return kRcFieldTranCode;
    if (*tranCode == "BatchSummary") {
        Accept(kTranBatchSummary, std::string(), kAccountCredit);
    } else if (*tranCode == "BatchClose" || *tranCode == "DeleteHolds") {
        Accept(*tranCode == "BatchClose" ? kTranBatchClose : kTranDeleteHolds, std::string(), kAccountBatchAdmin);
        transaction_.kind = kKindExclusive;
    } else {
        return kRcFieldTranCode;
    }
    return 0;
}

int CFieldListParser::DecryptCardData() {
    // Only the one card-reader format is accepted, and the block and the key are then both
    // required.
    if (Value("EncryptedFormat") != kEncryptedFormat) return kRcFieldEncryptedFormat;
    const std::string* block = Find("EncryptedBlock");
    if (!block) return kRcFieldEncryptedBlock;
    const std::string* key = Find("EncryptedKey");
    if (!key) return kRcFieldEncryptedKey;
    const std::string hexBlock = *block;
    const std::string hexKey = *key;
    // Keyed or swiped card fields sent alongside are dropped before decrypting, so only the
    // reader's data can supply the card.
    fields_.erase("AcctNo");
    fields_.erase("ExpDate");
    fields_.erase("Track2");

    std::string plain;
    int code = 0;
    if (!DecryptCardReaderData(crypto_, hexBlock, hexKey, plain, code)) return code;
    const size_t start = plain.find(';');
    // Clear text without a ";" … "?" frame is not refused here. With Track2 gone, the credit card
    // parser then fails on the account and the debit parser on the track.
    if (start == std::string::npos) return 0;
    const size_t end = plain.find('?', start + 1);
    if (end == std::string::npos) return 0;
    // The text between the first ";" and the next "?" becomes Track2, with any stray ";" removed:
    // "…;1234567890123456=2512?" gives "1234567890123456=2512".
    std::string track = plain.substr(start + 1, end - start - 1);
    std::erase(track, ';');
    fields_["Track2"] = std::move(track);
    return 0;
}

int CFieldListParser::ParseCredit() {
    CTransaction& t = transaction_;
    const std::string* tranCode = Find("TranCode");
    const int id = tranCode ? CreditTranCodeId(*tranCode) : kTranInvalid;
    if (id == kTranInvalid) return kRcFieldTranCode;
    if ((id == kTranPreAuth || id == kTranPreAuthCapture) && !IsRestaurant()) return kRcNotRestaurant;
    // FSA sales and their reversals always allow partial approval, whatever PartialAuth said.
    if (id == kTranFsaSale || id == kTranReverseFsaSale) t.allowPartialAuth = true;
    // Record-number codes carry no card data and skip every card check below.
    if (IsRecordNumberTranCode(id)) return ParseRecordNumber(id);

    if (const int code = ParseCreditCard()) return code;
    if (const int code = ParseCreditAmounts(id)) return code;
    // Card type and check digit are tested only after the amounts, so a bad amount is reported
    // before a bad card.
    std::string cardType = CardTypeOf(t.account);
    if (cardType == "OTHER") return kRcOnlyMajorCards;
    if (!IsLuhnValid(t.account)) return kRcInvalidCheckDigit;
    // These codes need an authorisation code, which is cut to six characters.
    if (id == kTranVoidSale || id == kTranVoiceAuth || id == kTranPreAuthCapture || id == kTranReverseFsaSale) {
        const std::string* authCode = Find("AuthCode");
        if (!authCode) return kRcFieldAuthCode;
        t.authCode = First(*authCode, 6);
    }
    if (const std::string* v = Find("AcqRefData")) t.acqRefData = *v;
    if (const std::string* v = Find("CVVData")) {
        t.cvvData = *v;
        t.hasCvv = true;
    }
    if (const std::string* v = Find("CVVResult")) t.cvvResult = *v;
    if (const std::string* v = Find("AVSResult")) t.avsResult = *v;
    // The batch-full check comes last, so a full batch refuses a request only when everything else
    // passed.
    if (IsBatchFull(id, openItems_)) return kRcBatchFull;
    Accept(id, std::move(cardType), kAccountCredit);
    return 0;
}

// The card from Track2 (swiped) or from AcctNo and ExpDate (keyed), with the FSA amounts
// checked between the presence and the length checks of the card text.
int CFieldListParser::ParseCreditCard() {
    CTransaction& t = transaction_;
    const std::string* track = Find("Track2");
    const std::string* account = Find("AcctNo");
    const std::string* expiry = Find("ExpDate");
    if (track) {
        // When a track is present it is used even if AcctNo and ExpDate are also sent; the keyed
        // fields are then not checked.
        if (track->size() > kMaxTrackLength) return kRcFieldMagStripe;
    } else {
        if (!account) return kRcFieldAccount;
        if (!expiry || expiry->size() != 4) return kRcFieldExpDate;
    }
    // The FSA amounts sit between the presence checks and the minimum-length check, which decides
    // the code for a request with both faults.
    if (const int code = ReadOptionalAmount("FSAPrescription", kRcFieldFsaPrescription, t.fsaPrescription)) return code;
    if (const int code = ReadOptionalAmount("FSAVision", kRcFieldFsaVision, t.fsaVision)) return code;
    if (const int code = ReadOptionalAmount("FSADental", kRcFieldFsaDental, t.fsaDental)) return code;
    if (const int code = ReadOptionalAmount("FSAClinical", kRcFieldFsaClinical, t.fsaClinical)) return code;
    if ((track ? track->size() : account->size()) < kMinCardTextLength) return kRcFieldAccount;

    if (track) {
        t.isSwiped = true;
        t.cardData = *track;
        const size_t equals = track->find('=');
        t.account = track->substr(0, equals);
        if (equals != std::string::npos && track->size() - equals - 1 >= 4) {
            // Track expiry is year then month and is swapped to the keyed MMYY form, so "=2512"
            // gives "1225". Fewer than four characters after "=" leave expDate unset.
            t.expDate = track->substr(equals + 3, 2) + track->substr(equals + 1, 2);
        }
    } else {
        t.account = *account;
        t.expDate = *expiry;
        t.cardData = *account + kFs + *expiry;
        if (const std::string* zip = Find("Zip")) {
            t.avsZip = *zip;
            // hasZip is set only for a non-empty Zip, and Address is read only when Zip was sent.
            t.hasZip = !zip->empty();
            if (const std::string* address = Find("Address")) t.avsAddress = *address;
        }
    }
    return 0;
}

int CFieldListParser::ParseCreditAmounts(int id) {
    CTransaction& t = transaction_;
    // Zero-amount checks and balance inquiries authorise nothing. A balance inquiry still needs a
    // Purchase field, but its value is not checked.
    if (id == kTranZeroAuth || id == kTranBalance) {
        if (id == kTranBalance && !Find("Purchase")) return kRcFieldPurchase;
        t.purchaseAmount = "0";
        t.authorizeAmount = "0";
        t.gratuityAmount.clear();
        return 0;
    }
    if (id == kTranPreAuth) {
        if (const int code = ReadAmount("Authorize", kRcFieldAuthAmount, t.authorizeAmount)) return code;
    }
    if (const int code = ReadAmount("Purchase", kRcFieldPurchase, t.purchaseAmount)) return code;
    if (const int code = ReadOptionalAmount("Gratuity", kRcFieldGratuity, t.gratuityAmount)) return code;
    if (CentsValue(t.gratuityAmount) >= kGratuityLimitCents) return kRcGratuityTooLarge;
    if (id != kTranPreAuth) {
        // Otherwise the authorised amount is purchase plus gratuity: 2500 and 375 cents give 2875.
        t.authorizeAmount = SumCents(t.purchaseAmount, t.gratuityAmount);
        const std::string* authorize = Find("Authorize");
        // A restaurant sale may name its own Authorize amount, which replaces the sum. A malformed
        // one is ignored rather than refused.
        if (id == kTranSale && authorize && IsWellFormedAmount(*authorize) && IsRestaurant()) {
            t.authorizeAmount = ToCents(*authorize);
        }
    }
    // A total under one cent is refused, including a pre-authorisation whose Authorize is zero.
    if (CentsValue(t.authorizeAmount) < 1) return kRcFieldAuthAmount;
    return 0;
}

int CFieldListParser::ParseRecordNumber(int id) {
    CTransaction& t = transaction_;
    if (const int code = ReadAmount("Purchase", kRcFieldPurchase, t.purchaseAmount)) return code;
    if (const int code = ReadOptionalAmount("Gratuity", kRcFieldGratuity, t.gratuityAmount)) return code;
    if (CentsValue(t.gratuityAmount) >= kGratuityLimitCents) return kRcGratuityTooLarge;
    // The authorised amount is purchase plus gratuity, as for credit sales. No card, check-digit
    // or batch-full check applies on this path.
    t.authorizeAmount = SumCents(t.purchaseAmount, t.gratuityAmount);
    const std::string recordNo = Value("RecordNo");
    // An empty RecordNo counts as missing, and it is checked only after the amounts.
    if (recordNo.empty()) return kRcFieldRecordNo;
    t.recordNo = recordNo;
    Accept(id, "UNDETERMINED", kAccountCredit);
    return 0;
}

int CFieldListParser::ParseDebit() {
    CTransaction& t = transaction_;
    if (Value("TranCode") != "Sale") return kRcFieldTranCode;
    const std::string* track = Find("Track2");
    // The track is required and must be 8 to 37 characters long.
    if (!track || track->size() < kMinCardTextLength || track->size() > kMaxTrackLength) return kRcFieldMagStripe;
    if (const int code = ReadAmount("Purchase", kRcFieldPurchase, t.purchaseAmount)) return code;
    if (const int code = ReadOptionalAmount("CashBack", kRcFieldCashBack, t.cashBackAmount)) return code;
    if (CentsValue(t.cashBackAmount) > kCashBackLimitCents) return kRcFieldCashBack;
    t.authorizeAmount = SumCents(t.purchaseAmount, t.cashBackAmount);
    if (CentsValue(t.authorizeAmount) < 1) return kRcFieldAuthAmount;
    const std::string* pinBlock = Find("PINBlock");
    // The PIN block must be exactly 16 characters, and the derived key 16 to 20.
    if (!pinBlock || pinBlock->size() != 16) return kRcFieldPinBlock;
    const std::string* derivedKey = Find("DervdKey");
    if (!derivedKey || derivedKey->size() < 16 || derivedKey->size() > 20) return kRcFieldDervdKey;
    if (IsBatchFull(kTranDebitSale, openItems_)) return kRcBatchFull;

    t.isSwiped = true;
    t.cardData = *track;
    const size_t equals = track->find('=');
    // Unlike the credit track path, a track without "=" gives an empty account rather than the
    // whole track.
    t.account = equals == std::string::npos ? std::string() : track->substr(0, equals);
    t.pinBlock = *pinBlock;
    t.derivedKey = *derivedKey;
    Accept(kTranDebitSale, "Debit", kAccountDebit);
    return 0;
}

}  // namespace halvex

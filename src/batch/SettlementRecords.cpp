/*
 * Builds the text records of a settlement upload from BATCH rows. ReadSettlementItem decrypts a
 * row into a SettlementItem. SettleDetailRecord turns each item into a bitmap, a two-character
 * code and FS-terminated field values, and the header and trailer records frame the detail
 * messages. FieldWriter appends values in the order Add is called, while FieldBitmap marks only
 * which fields are present, so fields must be added in ascending field order for the values to
 * match the bitmap. Amounts are written without their sign.
 */
#include "batch/SettlementRecords.h"

#include <cstdio>
#include <vector>

#include "base/Money.h"
#include "batch/BatchSet.h"
#include "security/CryptoService.h"

namespace halvex {

namespace {

constexpr char kFs = 0x1C;
constexpr char kGs = 0x1D;
constexpr const char* kTokenMark = "TK:";
// Settle data is space-padded to this width before slicing, so substr(2, 2) and substr(0, 2) never
// run past a short or empty value.
constexpr size_t kSettleDataWidth = 20;

enum SettleField : int {
    kFieldAmount = 3,
    kFieldTrack = 4,
    kFieldAccount = 5,
    kFieldExpiry = 6,
    kFieldNetDate = 7,
    kFieldGratuity = 11,
    kFieldOperator = 12,
    kFieldInvoice = 13,
    kFieldAddendum = 21,
    kFieldAuthCode = 22,
    kFieldRecordNo = 23,
    kFieldCount = 24,
    kFieldTotal = 27,
    kFieldDebitMark = 36,
    kFieldReference = 38,
    kFieldCashBack = 39,
};

int64_t Abs(int64_t value) { return value < 0 ? -value : value; }

std::string Last(const std::string& text, size_t width) {
    return text.size() <= width ? text : text.substr(text.size() - width);
}

// Zero-padded to `width`, then cut to its last `width` characters.
std::string Padded(int64_t value, size_t width) {
    std::string text = std::to_string(value);
    // Example: Padded(42, 5) gives "00042", and Padded(123456, 3) gives "456", since Last keeps
    // the rightmost digits.
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return Last(text, width);
}

// The fields of a record in ascending order, each value followed by FS, behind their bitmap.
class FieldWriter {
public:
    void Add(int field, const std::string& value) {
        // Field n sets bit n-1, so field 3 sets bit 2. Adding the same field twice keeps one bit
        // but appends two values.
        fields_ |= uint64_t{1} << (field - 1);
        values_ += value;
        values_ += kFs;
    }
    std::string Bitmap() const { return FieldBitmap(fields_); }
    const std::string& Values() const { return values_; }

private:
    uint64_t fields_ = 0;
    std::string values_;
};

std::string VisaAddendum(const SettlementItem& item) {
    const std::string settle = item.settleData + std::string(kSettleDataWidth, ' ');
    // Uses the authorised amount and the signed total, each made unsigned and padded to 12 digits,
    // then characters 2-3 of the padded settle data. CreditAddendum calls this only with
    // 20-character PS2000 data.
    return "S014" + item.ps2000Data + " A" + Padded(Abs(item.authCents), 12) + Padded(Abs(item.SignedTotal()), 12) +
           "S0VI004CR" + settle.substr(2, 2);
}

std::string MastercardAddendum(const SettlementItem& item) {
    return "S014" + item.ps2000Data + std::string(14, ' ') + Padded(Abs(item.SignedTotal()), 12);
}

std::string AmexAddendum(const SettlementItem& item) {
    // Splits the 27-character PS2000 data that CreditAddendum checks into its first 15 and next 12
    // characters, each part closed by GS.
    return "S0AX03301" + item.ps2000Data.substr(0, 15) + kGs + "02" + item.ps2000Data.substr(15, 12) + kGs;
}

void AddCreditFields(FieldWriter& fields, const SettlementItem& item, bool restaurant) {
    // "M" marks a swiped card, whose account and expiry go in the track field instead of the
    // separate account and expiry fields.
    const bool swiped = item.accountSource == "M";
    if (item.isToken) {
        // A token item sends 19 spaces in place of the account but still sends the stored expiry.
        fields.Add(kFieldAccount, std::string(19, ' '));
        fields.Add(kFieldExpiry, item.expiry);
    } else if (swiped) {
        // The track field puts the year first: a four-character MMYY expiry becomes YYMM, and any
        // other length is sent as stored.
        const std::string yymm =
            item.expiry.size() == 4 ? item.expiry.substr(2, 2) + item.expiry.substr(0, 2) : item.expiry;
        fields.Add(kFieldTrack, item.account + "=" + yymm);
    } else {
        fields.Add(kFieldAccount, item.account);
        fields.Add(kFieldExpiry, item.expiry);
    }
    fields.Add(kFieldNetDate, item.netDate.substr(0, 4));
    if (restaurant) {
        // Gratuity goes only when it is at least one cent. Operator and invoice are always sent:
        // operator "7" becomes "700", "12345" becomes "123", and only the last 10 characters of
        // the invoice are kept.
        if (item.gratuityCents >= 1) fields.Add(kFieldGratuity, std::to_string(item.gratuityCents));
        fields.Add(kFieldOperator, (item.operatorId + "000").substr(0, 3));
        fields.Add(kFieldInvoice, Last(item.invoiceNo, 10));
    }
    // Field 21 is left out when neither a card addendum nor a token applies.
    if (const std::string addendum = CreditAddendum(item); !addendum.empty()) fields.Add(kFieldAddendum, addendum);
}

void AddDebitFields(FieldWriter& fields, const SettlementItem& item) {
    // Debit track data joins account and expiry as stored, without the year-first swap used for
    // swiped credit; a token debit item sends only the token addendum.
    if (!item.isToken) fields.Add(kFieldTrack, item.account + "=" + item.expiry);
    if (item.isToken) fields.Add(kFieldAddendum, TokenAddendum(item.token, item.tokenSecond));
}

}  // namespace

std::string FieldBitmap(uint64_t fields) {
    std::string bitmap(8, '@');
    bool above32 = false;
    // Fields 1 and 2 are never marked, even when set in the mask. Each field's bit sits in byte
    // (n-1)/8, high bit first, over a base of 0x40: field 3 turns byte 0 into 0x40|0x20 = 0x60.
    for (int field = 3; field <= 64; ++field) {
        if ((fields & (uint64_t{1} << (field - 1))) == 0) continue;
        const int index = (field - 1) / 8;
        bitmap[index] = static_cast<char>(bitmap[index] | (0x80 >> ((field - 1) % 8)));
        above32 = above32 || field > 32;
    }
    // With no field above 32 only four bytes go out. Otherwise the lowest bit of the fourth byte
    // is set to flag the eight-byte form, as for a debit detail with fields 36 to 39.
    if (!above32) return bitmap.substr(0, 4);
    bitmap[3] = static_cast<char>(bitmap[3] | 0x01);
    return bitmap;
}

bool ReadSettlementItem(const CBatchSet& row, CCryptoService& crypto, SettlementItem& item) {
    // Reset first so no field of a previously read item survives in a reused output.
    item = SettlementItem();
    item.cardType = row.m_CardType;
    item.accountSource = row.m_AccountSource;
    item.settleData = row.m_SettleData;
    item.authCents = ReadStoredCents(row.m_AuthAmount);
    item.purchaseCents = ReadStoredCents(row.m_PurchaseAmount);
    item.cashBackCents = ReadStoredCents(row.m_CashBackAmount);
    item.gratuityCents = ReadStoredCents(row.m_GratuityAmount);
    item.netDate = row.m_NetDate;
    item.operatorId = row.m_OperatorId;
    item.invoiceNo = row.m_InvoiceNo;
    item.ps2000Data = row.m_PS2000Data;
    item.authCode = row.m_AuthCode;
    item.reference = row.m_Reference;
    // Expiry is decrypted only when one is stored; FreeText is the salt for both card fields.
    if (!row.m_eExpiration.empty() && !crypto.DecryptStrong_db3DES(row.m_FreeText, row.m_eExpiration, item.expiry)) {
        return false;
    }
    // A "TK:" account is a token, not cipher text. "TK:abc|de" gives token "abc" and second part
    // "de". With no bar the whole rest is the token and the second part is empty. No account is
    // decrypted for a token.
    if (row.m_eAccount.starts_with(kTokenMark)) {
        item.isToken = true;
        const std::string text = row.m_eAccount.substr(3);
        const size_t bar = text.find('|');
        item.token = text.substr(0, bar);
        item.tokenSecond = bar == std::string::npos ? std::string() : text.substr(bar + 1);
        return true;
    }
    return crypto.DecryptStrong_db3DES(row.m_FreeText, row.m_eAccount, item.account);
}

std::string SettleHeaderRecord(const std::string& merchantId, const std::string& terminalId) {
    return "E." + merchantId + terminalId + kFs + "@@@@" + kFs + "98";
}

std::string SettleDetailMessagePrefix() { return std::string("B.95") + kFs; }

std::string SettleDetailRecord(const SettlementItem& item, int recordNo, bool restaurant) {
    const bool debit = item.cardType == "Debit";
    FieldWriter fields;
    // The amount is the absolute signed total, so a return carries the same digits as a sale.
    fields.Add(kFieldAmount, std::to_string(Abs(item.SignedTotal())));
    if (debit) {
        AddDebitFields(fields, item);
    } else {
        AddCreditFields(fields, item, restaurant);
    }
    if (!item.authCode.empty()) fields.Add(kFieldAuthCode, item.authCode);
    // Record numbers are not padded but keep at most three digits: 7 stays "7", and 1234 becomes
    // "234".
    fields.Add(kFieldRecordNo, Last(std::to_string(recordNo), 3));
    if (debit) {
        fields.Add(kFieldDebitMark, "9");
        // The reference is left-padded with zeros and cut to its last six characters: "42" becomes
        // "000042".
        fields.Add(kFieldReference, Last("000000" + item.reference, 6));
        if (item.cashBackCents >= 1) fields.Add(kFieldCashBack, std::to_string(item.cashBackCents));
    }
    // The record code is the first two characters of the settle data, space-padded when shorter.
    const std::string code = (item.settleData + std::string(kSettleDataWidth, ' ')).substr(0, 2);
    return fields.Bitmap() + kFs + code + kFs + fields.Values();
}

std::string SettleTrailerRecord(int count, int64_t netCents) {
    FieldWriter fields;
    // Example: 2 items netting -1500 cents give count "002" and total "00001500". Fields 24 and 27
    // are both at or below 32, so the bitmap has four bytes.
    fields.Add(kFieldCount, Padded(count, 3));
    fields.Add(kFieldTotal, Padded(Abs(netCents), 8));
    std::string values = fields.Values();
    values.pop_back();  // the trailer ends without a separator
    return std::string("B.99") + kFs + fields.Bitmap() + kFs + "99" + kFs + values;
}

std::string CreditAddendum(const SettlementItem& item) {
    std::string addendum;
    if (item.cardType == "VISA" && item.ps2000Data.size() == 20) {
        addendum = VisaAddendum(item);
    } else if (item.cardType == "M/C" && item.ps2000Data.size() == 20) {
        addendum = MastercardAddendum(item);
    } else if (item.cardType == "AMEX" && item.ps2000Data.size() == 27) {
        addendum = AmexAddendum(item);
    }
    if (item.isToken) addendum += TokenAddendum(item.token, item.tokenSecond);
    return addendum;
}

std::string TokenAddendum(const std::string& token, const std::string& second) {
    // The buffer allows 64 characters beyond the token and the second part for the fixed text and
    // the two length fields.
    std::vector<char> body(64 + token.size() + second.size());
    const int bodyLength =
        std::snprintf(body.data(), body.size(), "01001306004000107%03d%s10%03d%s", static_cast<int>(token.size()),
                      token.c_str(), static_cast<int>(second.size()), second.c_str());
    std::vector<char> addendum(static_cast<size_t>(bodyLength) + 16);
    // The length counts the body: a 16-character token and a 4-character second part give 17 fixed
    // characters plus 3+16+2+3+4, which is 45, written "045".
    const int length = std::snprintf(addendum.data(), addendum.size(), "S0SP%03d%s", bodyLength, body.data());
    return std::string(addendum.data(), static_cast<size_t>(length));
}

}  // namespace halvex

#pragma once

#include <cstdint>
#include <string>

namespace halvex {

class CBatchSet;
class CCryptoService;

// The settlement records sent to the host for a batch close: the header, the detail
// records of the BATCH rows (two to a detail message) and the trailer with the count and
// the net total. Pure functions of their arguments; any thread.

// What a detail record needs of one BATCH row, amounts in cents and the card data in clear
// (or the token and its second part).
struct SettlementItem {
    std::string cardType;
    std::string accountSource;  // "M" swiped
    std::string settleData;
    int64_t authCents = 0;
    int64_t purchaseCents = 0;  // signed: returns are negative
    int64_t cashBackCents = 0;
    int64_t gratuityCents = 0;
    std::string netDate;
    std::string operatorId;
    std::string invoiceNo;
    std::string ps2000Data;
    std::string authCode;
    std::string reference;
    std::string account;  // clear account; empty for a token item
    std::string expiry;  // clear expiry as stored (MMYY)
    bool isToken = false;
    std::string token;
    std::string tokenSecond;

    // PurchaseAmount + CashBackAmount + GratuityAmount, with its sign.
    int64_t SignedTotal() const { return purchaseCents + cashBackCents + gratuityCents; }
};

// The item of a row, its card data decrypted with FreeText as the salt. False when the
// card data cannot be decrypted.
bool ReadSettlementItem(const CBatchSet& row, CCryptoService& crypto, SettlementItem& item);

// The bitmap of a field set (bit n-1 for field n, fields 3..64): 4 characters, or 8 when a
// field above 32 is present.
std::string FieldBitmap(uint64_t fields);

std::string SettleHeaderRecord(const std::string& merchantId, const std::string& terminalId);
// One detail record; `recordNo` counts the items of the upload from 1.
std::string SettleDetailRecord(const SettlementItem& item, int recordNo, bool restaurant);
// The start of every detail message; the records follow.
std::string SettleDetailMessagePrefix();
std::string SettleTrailerRecord(int count, int64_t netCents);

// The field 21 addendum of a credit item (card addendum, then the token addendum).
std::string CreditAddendum(const SettlementItem& item);
std::string TokenAddendum(const std::string& token, const std::string& second);

}  // namespace halvex

/*
 * Turns a transaction into the columns of a new BATCH row. FillItemRow writes the masked display
 * columns and stamps FreeText with the current time. It uses that time as the salt when it
 * encrypts the clear account and expiry chosen by ClearCardData. It then copies the money texts
 * from ItemAmounts and cuts the free-text fields to their column widths. ItemAmounts turns the
 * request's cents into money texts, negative for a return and fixed at the authorised amount for a
 * partial approval.
 */
#include "batch/BatchItemRow.h"

#include <string_view>

#include "base/CardText.h"
#include "base/Money.h"
#include "batch/BatchSet.h"
#include "batch/BatchTexts.h"
#include "core/TranCodes.h"
#include "security/CryptoService.h"

namespace halvex {

namespace {

constexpr size_t kAddressWidth = 20;
constexpr size_t kZipWidth = 9;
constexpr size_t kTraceWidth = 50;
constexpr size_t kResponseWidth = 255;
constexpr size_t kNetDateTimeWidth = 6;
constexpr size_t kVoiceAuthCodeWidth = 6;
constexpr size_t kTrackExpiryWidth = 4;
constexpr const char* kTrackWithoutExpiry = "0000";

std::string First(const std::string& text, size_t width) { return text.substr(0, width); }

// A present cents amount as money text, negative when asked; absent stays empty.
std::string Money(const std::string& cents, bool negative) {
    if (cents.empty()) return {};
    return FormatCents(negative ? "-" + cents : cents);
}

std::string TotalCents(const CTransaction& t) {
    return std::to_string(CentsValue(t.purchaseAmount) + CentsValue(t.cashBackAmount) + CentsValue(t.gratuityAmount));
}

// The clear account and expiry behind the protected columns: a debit card's come from its
// track (which may carry no expiry), any other card's from the request.
std::pair<std::string, std::string> ClearCardData(const CTransaction& t) {
    if (t.tranCodeId != kTranDebitSale) return {t.account, t.expDate};
    const size_t separator = t.cardData.find('=');
    // A debit track with no '=' is taken whole as the account, with "0000" as its expiry.
    if (separator == std::string::npos) return {t.cardData, kTrackWithoutExpiry};
    // "12345=2612999" splits into the account "12345" and the expiry "2612".
    return {t.cardData.substr(0, separator), t.cardData.substr(separator + 1, kTrackExpiryWidth)};
}

}  // namespace

BatchItemAmounts ItemAmounts(const CTransaction& t) {
    BatchItemAmounts amounts;
    const bool negative = t.tranCodeId == kTranReturn;
    // A partial approval reports each amount as the approved one, with zero gratuity and cash
    // back; a return never takes this path.
    if (t.isPartialApproval && !negative) {
        amounts.auth = Money(t.authorizeAmount, false);
        amounts.purchase = amounts.auth;
        amounts.gratuity = FormatCents("0");
        amounts.cashBack = amounts.gratuity;
        amounts.tran = amounts.auth;
        return amounts;
    }
    amounts.auth = Money(t.authorizeAmount, negative);
    amounts.purchase = Money(t.purchaseAmount, negative);
    amounts.gratuity = Money(t.gratuityAmount, negative);
    amounts.cashBack = Money(t.cashBackAmount, negative);
    // The transaction amount is purchase, cash back and gratuity added as cents, with the return's
    // sign applied afterwards.
    amounts.tran = Money(TotalCents(t), negative);
    return amounts;
}

bool FillItemRow(CBatchSet& row, const CTransaction& t, const std::string& batchNo, std::time_t now,
                 CCryptoService& crypto) {
    row.m_IsOpen = 1;
    row.m_IsHeld = t.tranCodeId == kTranPreAuth ? 1 : 0;
    row.m_Is250 = 0;
    row.m_BatchNo = batchNo;
    row.m_Sequence = t.responseRecordNo;
    row.m_Status = batchtext::kStatusStored;
    row.m_TranCode = t.tranCodeName;
    row.m_CardType = t.cardType;
    row.m_Account = MaskAllButLastFour(t.account);
    row.m_Expiration = std::string(t.expDate.size(), 'X');
    row.m_AccountSource = t.isSwiped ? "M" : "K";
    // The time in seconds is both the stored FreeText and the salt of both encrypted columns, so
    // decryption needs this exact text.
    row.m_FreeText = std::to_string(static_cast<long long>(now));

    const auto [account, expiry] = ClearCardData(t);
    if (!crypto.EncryptStrong_db3DES(row.m_FreeText, expiry, row.m_eExpiration)) return false;
    if (!t.accountToken.empty()) {
        row.m_eAccount = t.accountToken;
    } else if (!crypto.EncryptStrong_db3DES(row.m_FreeText, account, row.m_eAccount)) {
        return false;
    }

    const BatchItemAmounts amounts = ItemAmounts(t);
    row.m_AuthAmount = amounts.auth;
    row.m_PurchaseAmount = amounts.purchase;
    row.m_GratuityAmount = amounts.gratuity;
    row.m_CashBackAmount = amounts.cashBack;
    row.m_TranAmount = amounts.tran;

    // A voice authorisation keeps its own code, cut to six characters; every other item takes the
    // host's code.
    row.m_AuthCode = t.tranCodeId == kTranVoiceAuth ? First(t.authCode, kVoiceAuthCodeWidth) : t.hostAuthCode;
    // The host's reference comes first; the request's is the fallback.
    row.m_Reference = t.responseRefNo.empty() ? t.refNo : t.responseRefNo;
    row.m_InvoiceNo = t.invoiceNo;
    row.m_OperatorId = t.operatorId;
    row.m_Memo = t.memo;
    MaskCardNumbers(row.m_Memo);
    row.m_Address = First(t.avsAddress, kAddressWidth);
    row.m_ZipCode = First(t.avsZip, kZipWidth);
    row.m_ClientAddress = t.clientAddress;
    std::string trace = t.userTraceData;
    MaskCardNumbers(trace);  // before the cut, which could leave part of a number in clear
    row.m_TraceData = First(trace, kTraceWidth);
    row.m_Response = First(t.hostResponse, kResponseWidth);
    row.m_AVSResult = t.avsResult;
    row.m_PS2000Data = t.responseAcqRefData;
    row.m_SettleData = t.settleData;
    row.m_NetDate = First(t.hostDate, kNetDateTimeWidth);
    row.m_NetTime = First(t.hostTime, kNetDateTimeWidth);
    return true;
}

}  // namespace halvex

/*
 * Builds the reply documents sent to clients as tagged lines, each tab-indented and ending in CR
 * LF, between the stream open and close marks. ResultDocument writes a command element whose
 * status letter follows the admin success flag or the approval flag. It then adds either a batch
 * admin body with totals or a transaction body with masked card data and amounts.
 * ServerVersionDocument builds a fixed product description.
 */
#include "core/ResponseDocument.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/CardText.h"
#include "base/Money.h"
#include "base/config/ParameterSet.h"
#include "base/config/ParameterSnapshot.h"
#include "core/CmdResponse.h"
#include "core/ReturnCodes.h"
#include "core/TranCodes.h"

namespace halvex {

namespace {

// "<name>value</name>\r\n" after `tabs` tabs.
void AppendLine(std::string& out, int tabs, std::string_view name, std::string_view value) {
    out.append(static_cast<size_t>(tabs), '\t');
    out += '<';
    out += name;
    out += '>';
    out += value;
    out += "</";
    out += name;
    out += ">\r\n";
}

void AppendIfNotEmpty(std::string& out, int tabs, std::string_view name, std::string_view value) {
    // Empty fields are left out rather than written as empty elements.
    if (!value.empty()) AppendLine(out, tabs, name, value);
}

void AppendMerchantLines(std::string& out, const CParameterSnapshot& parameters) {
    AppendLine(out, 2, "MerchantID", parameters.Value(kParamMerchantId));
    AppendLine(out, 2, "TerminalID", parameters.Value(kParamTerminalId));
}

void AppendAmounts(std::string& out, const CTransaction& t) {
    out += "\t\t<Amount>\r\n";
    if (!t.purchaseAmount.empty()) AppendLine(out, 3, "Purchase", FormatCents(t.purchaseAmount));
    // Gratuity shows only on credit and cash back only on debit, whatever amounts the request
    // carried.
    if (t.accountClass == kAccountCredit && !t.gratuityAmount.empty()) {
        AppendLine(out, 3, "Gratuity", FormatCents(t.gratuityAmount));
    }
    if (t.accountClass == kAccountDebit && !t.cashBackAmount.empty()) {
        AppendLine(out, 3, "CashBack", FormatCents(t.cashBackAmount));
    }
    if (!t.authorizeAmount.empty()) AppendLine(out, 3, "Authorize", FormatCents(t.authorizeAmount));
    // A balance line appears only for a balance inquiry.
    if (t.tranCodeId == kTranBalance && !t.balanceAmount.empty()) {
        AppendLine(out, 3, "Balance", FormatCents(t.balanceAmount));
    }
    out += "\t\t</Amount>\r\n";
}

std::string TranResponseBody(const CTransaction& t, const CParameterSnapshot& parameters) {
    std::string out = "\t<TranResponse>\r\n";
    AppendMerchantLines(out, parameters);
    // The account shows as MaskAllButLastFour makes it and the expiry as one X per character, so
    // neither goes back in clear.
    if (!t.account.empty()) AppendLine(out, 2, "AcctNo", MaskAllButLastFour(t.account));
    if (!t.expDate.empty()) AppendLine(out, 2, "ExpDate", std::string(t.expDate.size(), 'X'));
    AppendIfNotEmpty(out, 2, "CardType", t.cardType);
    AppendIfNotEmpty(out, 2, "TranCode", t.tranCodeName);
    AppendIfNotEmpty(out, 2, "AuthCode", t.hostAuthCode);
    // Auth-only, zero-auth and pre-auth answers get no CaptureStatus line, even when approved.
    const bool captureCounted =
        t.tranCodeId != kTranAuthOnly && t.tranCodeId != kTranZeroAuth && t.tranCodeId != kTranPreAuth;
    if (t.isApproved && captureCounted) AppendLine(out, 2, "CaptureStatus", t.isCaptured ? "Captured" : "NotCaptured");
    AppendIfNotEmpty(out, 2, "RefNo", t.responseRefNo);
    AppendIfNotEmpty(out, 2, "InvoiceNo", t.invoiceNo);
    AppendIfNotEmpty(out, 2, "AVSResult", t.avsResult);
    AppendIfNotEmpty(out, 2, "CVVResult", t.cvvResult);
    AppendIfNotEmpty(out, 2, "OperatorID", t.operatorId);
    AppendIfNotEmpty(out, 2, "Memo", t.memo);
    AppendAmounts(out, t);
    if (!t.responseAcqRefData.empty()) {
        // A partial approval is marked by the suffix pAL on the acquirer data.
        AppendLine(out, 2, "AcqRefData", t.isPartialApproval ? t.responseAcqRefData + "pAL" : t.responseAcqRefData);
    }
    AppendIfNotEmpty(out, 2, "RecordNo", t.responseRecordNo);
    out += "\t</TranResponse>\r\n";
    return out;
}

// Only these three admin tran codes get a wrapping element and batch totals.
const char* BatchAdminElement(int tranCodeId) {
    switch (tranCodeId) {
        case kTranBatchSummary: return "BatchSummary";
        case kTranBatchClose: return "BatchClose";
        case kTranDeleteHolds: return "DeleteHolds";
        default: return nullptr;
    }
}

std::string BatchAdminBody(const CTransaction& t, const CParameterSnapshot& parameters) {
    const char* element = BatchAdminElement(t.tranCodeId);
    std::string out;
    // Without an element, the merchant and operator lines come back bare, with no wrapper and no
    // totals.
    if (element) out = std::string("\t<") + element + ">\r\n";
    AppendMerchantLines(out, parameters);
    AppendIfNotEmpty(out, 2, "OperatorID", t.operatorId);
    if (!element) return out;
    // The table holds pointers into t, so no strings are copied, and its order is the order of the
    // lines.
    const std::initializer_list<std::pair<const char*, const std::string*>> totals = {
        {"BatchNo", &t.batchNo},
        {"BatchItemCount", &t.batchItemCount},
        {"NetBatchTotal", &t.netBatchTotal},
        {"CreditPurchaseCount", &t.creditPurchaseCount},
        {"CreditPurchaseAmount", &t.creditPurchaseAmount},
        {"CreditReturnCount", &t.creditReturnCount},
        {"CreditReturnAmount", &t.creditReturnAmount},
        {"DebitPurchaseCount", &t.debitPurchaseCount},
        {"DebitPurchaseAmount", &t.debitPurchaseAmount},
        {"DebitReturnCount", &t.debitReturnCount},
        {"DebitReturnAmount", &t.debitReturnAmount},
    };
    for (const auto& [name, value] : totals) AppendIfNotEmpty(out, 2, name, *value);
    // Only a batch close reports its control number.
    if (t.tranCodeId == kTranBatchClose) AppendIfNotEmpty(out, 2, "ControlNo", t.controlNo);
    out += std::string("\t</") + element + ">\r\n";
    return out;
}

}  // namespace

std::string ResultDocument(const CTransaction& t, const CParameterSnapshot& parameters) {
    CCmdResponse command;
    std::string document = kRStreamOpen;
    // Stream type Admin selects the admin layout; any other stream is answered as a transaction.
    if (t.streamType == "Admin") {
        // A batch summary is reported as coming from the server, and other admin answers as coming
        // from the processor.
        command.SetOrigin(t.tranCodeId == kTranBatchSummary ? CCmdResponse::kOriginServer
                                                            : CCmdResponse::kOriginProcessor);
        // The return code is OK even for a failed admin request; the failure shows only as status
        // E.
        document += command.Element(kRcOk, t.isAdminSuccess ? 'S' : 'E', t.adminText, t.userTraceData);
        document += BatchAdminBody(t, parameters);
    } else {
        command.SetOrigin(CCmdResponse::kOriginProcessor);
        // The letter is A when approved and D for anything else.
        document += command.Element(kRcOk, t.isApproved ? 'A' : 'D', t.responseText, t.userTraceData);
        document += TranResponseBody(t, parameters);
    }
    document += kRStreamClose;
    return document;
}

std::string ServerVersionDocument(const std::string& userTrace) {
    const std::string_view shortName = kProductShortName;
    // The version is the last seven characters of the short name, or all of it when the name is
    // shorter; a 10-character name gives its characters 3 through 9.
    const std::string_view version = shortName.substr(shortName.size() > 7 ? shortName.size() - 7 : 0);
    std::string document = kRStreamOpen;
    document += CCmdResponse().Element(kRcServerVersion, 'S', kProductShortName, userTrace);
    document += "\t<ServerVersion>\r\n";
    AppendLine(document, 2, "ProductName", kProductName);
    AppendLine(document, 2, "ProductClass", "Terminal Based");
    AppendLine(document, 2, "Provider", "FDMS IPN North (CardNet)");
    AppendLine(document, 2, "ProductVersion", version);
    document += "\t</ServerVersion>\r\n";
    document += kRStreamClose;
    return document;
}

}  // namespace halvex

/*
 * Pins the exact bytes of the XML result documents built from finished transactions, and of the
 * command response element, so any change in element order, indentation, line endings or field
 * selection breaks a test. Each expected document is assembled from Head, which renders the shared
 * command response, and Lines, which adds tab-indented elements each ended with CR LF.
 * kMerchantLines and kClose supply the merchant block and the closing tag. Transactions start from
 * FinishedSale or AdminResult and are altered per case, to show which fields a status, tran code
 * or account class lets through.
 */
#include <gtest/gtest.h>

#include "core/CmdResponse.h"
#include "core/CoreFixture.h"
#include "core/ResponseDocument.h"
#include "core/ReturnCodes.h"
#include "core/TranCodes.h"

namespace halvex::test {
namespace {

// A document from its lines, each ended with CR LF.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    // Every line, the last included, gets CR LF, so kClose can follow the joined lines directly.
    for (const char* line : lines) text += std::string(line) + "\r\n";
    return text;
}

// The opening of a result document up to the end of its command response.
std::string Head(const char* origin, const char* code, const char* status, const char* text, const char* trace) {
    // Must stay in step with the CCmdResponse rendering checked at the end of this file: the same
    // prolog, the same RStream opening and tab depths, and the return code passed in already
    // formatted as six digits.
    return "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n\t\t<ResponseOrigin>" + std::string(origin) +
           "</ResponseOrigin>\r\n\t\t<QPXXReturnCode>" + code + "</QPXXReturnCode>\r\n\t\t<CmdStatus>" + status +
           "</CmdStatus>\r\n\t\t<TextResponse>" + text + "</TextResponse>\r\n\t\t<UserTraceData>" + trace +
           "</UserTraceData>\r\n\t</CmdResponse>\r\n";
}

// Two lines joined by CR LF with no trailing break, so when passed to Lines it ends with CR LF
// like the others. Every result document here carries it right after its opening element, or
// directly under RStream when there is no wrapping element.
const char* const kMerchantLines =
    "\t\t<MerchantID>445566778899001</MerchantID>\r\n\t\t<TerminalID>00112233</TerminalID>";
// Follows the last element line of every result document.
const std::string kClose = "</RStream>\r\n";

// Amounts are whole cents held as strings and appear with two decimals, so 1234 shows as 12.34 and
// 100 as 1.00. Account and expiry appear only masked.
CTransaction FinishedSale() {
    CTransaction t;
    t.kind = kKindParsed;
    t.streamType = "Transaction";
    t.tranCodeId = kTranSale;
    t.tranCodeName = "Sale";
    t.userTraceData = "TRACE-1";
    t.account = "4111111111111111";
    t.expDate = "1225";
    t.cardType = "VISA";
    t.invoiceNo = "100";
    t.responseRefNo = "200";
    t.operatorId = "CLERK1";
    t.purchaseAmount = "1234";
    t.gratuityAmount = "100";
    t.authorizeAmount = "1334";
    return t;
}

class ResponseDocumentTest : public CoreFixture {
protected:
    // The document under the fixture's merchant and terminal IDs.
    std::string Document(const CTransaction& t) const { return ResultDocument(t, context_.parameters); }
};

TEST_F(ResponseDocumentTest, ApprovedSale) {
    // An approved sale adds AuthCode and CaptureStatus. CVVResult, AcqRefData and RecordNo appear
    // because they are set here. AVSResult and Memo are left empty and so are absent.
    CTransaction t = FinishedSale();
    t.isApproved = true;
    t.isCaptured = true;
    t.responseText = "APPROVED";
    t.hostAuthCode = "123456";
    t.cvvResult = "M";
    t.responseAcqRefData = "K12345";
    t.responseRecordNo = "00001";
    EXPECT_EQ(Document(t), Head("Processor", "000000", "Approved", "APPROVED", "TRACE-1") +
                               Lines({
                                   "\t<TranResponse>",
                                   kMerchantLines,
                                   "\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>",
                                   "\t\t<ExpDate>XXXX</ExpDate>",
                                   "\t\t<CardType>VISA</CardType>",
                                   "\t\t<TranCode>Sale</TranCode>",
                                   "\t\t<AuthCode>123456</AuthCode>",
                                   "\t\t<CaptureStatus>Captured</CaptureStatus>",
                                   "\t\t<RefNo>200</RefNo>",
                                   "\t\t<InvoiceNo>100</InvoiceNo>",
                                   "\t\t<CVVResult>M</CVVResult>",
                                   "\t\t<OperatorID>CLERK1</OperatorID>",
                                   "\t\t<Amount>",
                                   "\t\t\t<Purchase>12.34</Purchase>",
                                   "\t\t\t<Gratuity>1.00</Gratuity>",
                                   "\t\t\t<Authorize>13.34</Authorize>",
                                   "\t\t</Amount>",
                                   "\t\t<AcqRefData>K12345</AcqRefData>",
                                   "\t\t<RecordNo>00001</RecordNo>",
                                   "\t</TranResponse>",
                               }) +
                               kClose);
}

TEST_F(ResponseDocumentTest, DeclinedSale) {
    // Leaving the sale unapproved turns CmdStatus into Declined and drops AuthCode, CaptureStatus,
    // AcqRefData and RecordNo. AVSResult and Memo appear because they are set, with Memo placed
    // after OperatorID.
    CTransaction t = FinishedSale();
    t.responseText = "DECLINED";
    t.avsResult = "N";
    t.memo = "table 4";
    t.isCaptured = true;  // never shown for a decline
    EXPECT_EQ(Document(t), Head("Processor", "000000", "Declined", "DECLINED", "TRACE-1") +
                               Lines({
                                   "\t<TranResponse>",
                                   kMerchantLines,
                                   "\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>",
                                   "\t\t<ExpDate>XXXX</ExpDate>",
                                   "\t\t<CardType>VISA</CardType>",
                                   "\t\t<TranCode>Sale</TranCode>",
                                   "\t\t<RefNo>200</RefNo>",
                                   "\t\t<InvoiceNo>100</InvoiceNo>",
                                   "\t\t<AVSResult>N</AVSResult>",
                                   "\t\t<OperatorID>CLERK1</OperatorID>",
                                   "\t\t<Memo>table 4</Memo>",
                                   "\t\t<Amount>",
                                   "\t\t\t<Purchase>12.34</Purchase>",
                                   "\t\t\t<Gratuity>1.00</Gratuity>",
                                   "\t\t\t<Authorize>13.34</Authorize>",
                                   "\t\t</Amount>",
                                   "\t</TranResponse>",
                               }) +
                               kClose);
}

TEST_F(ResponseDocumentTest, PartialApprovalOfAnAuthOnly) {
    // A partial approval still reads Approved, and the document appends pAL to the acquirer
    // reference, so K12345 becomes K12345pAL. Gratuity is left out once cleared, and Authorize
    // shows 10.00 beside the 12.34 purchase. AuthOnly shows no CaptureStatus here, unlike the Sale
    // and Balance cases.
    CTransaction t = FinishedSale();
    t.tranCodeId = kTranAuthOnly;
    t.tranCodeName = "AuthOnly";
    t.gratuityAmount.clear();
    t.authorizeAmount = "1000";
    t.isApproved = true;
    t.isPartialApproval = true;
    t.responseText = "PARTIAL AP";
    t.hostAuthCode = "654321";
    t.responseAcqRefData = "K12345";
    EXPECT_EQ(Document(t), Head("Processor", "000000", "Approved", "PARTIAL AP", "TRACE-1") +
                               Lines({
                                   "\t<TranResponse>",
                                   kMerchantLines,
                                   "\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>",
                                   "\t\t<ExpDate>XXXX</ExpDate>",
                                   "\t\t<CardType>VISA</CardType>",
                                   "\t\t<TranCode>AuthOnly</TranCode>",
                                   "\t\t<AuthCode>654321</AuthCode>",
                                   "\t\t<RefNo>200</RefNo>",
                                   "\t\t<InvoiceNo>100</InvoiceNo>",
                                   "\t\t<OperatorID>CLERK1</OperatorID>",
                                   "\t\t<Amount>",
                                   "\t\t\t<Purchase>12.34</Purchase>",
                                   "\t\t\t<Authorize>10.00</Authorize>",
                                   "\t\t</Amount>",
                                   "\t\t<AcqRefData>K12345pAL</AcqRefData>",
                                   "\t</TranResponse>",
                               }) +
                               kClose);
}

TEST_F(ResponseDocumentTest, DebitSaleShowsCashBackButNeverGratuity) {
    // Built from scratch, so expiry, operator and trace are empty: ExpDate and OperatorID are
    // absent, while UserTraceData stays present but empty. With isCaptured false, a debit sale
    // reads NotCaptured.
    CTransaction t;
    t.streamType = "Transaction";
    t.tranCodeId = kTranDebitSale;
    t.tranCodeName = "Sale";
    t.accountClass = kAccountDebit;
    t.account = "4111111111111111";
    t.cardType = "Debit";
    t.purchaseAmount = "2000";
    t.cashBackAmount = "500";
    t.gratuityAmount = "100";
    t.authorizeAmount = "2500";
    t.isApproved = true;
    t.isCaptured = false;
    t.responseText = "APPROVAL";
    t.hostAuthCode = "000111";
    t.responseRefNo = "7";
    t.invoiceNo = "8";
    EXPECT_EQ(Document(t), Head("Processor", "000000", "Approved", "APPROVAL", "") +
                               Lines({
                                   "\t<TranResponse>",
                                   kMerchantLines,
                                   "\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>",
                                   "\t\t<CardType>Debit</CardType>",
                                   "\t\t<TranCode>Sale</TranCode>",
                                   "\t\t<AuthCode>000111</AuthCode>",
                                   "\t\t<CaptureStatus>NotCaptured</CaptureStatus>",
                                   "\t\t<RefNo>7</RefNo>",
                                   "\t\t<InvoiceNo>8</InvoiceNo>",
                                   "\t\t<Amount>",
                                   "\t\t\t<Purchase>20.00</Purchase>",
                                   "\t\t\t<CashBack>5.00</CashBack>",
                                   "\t\t\t<Authorize>25.00</Authorize>",
                                   "\t\t</Amount>",
                                   "\t</TranResponse>",
                               }) +
                               kClose);
}

TEST_F(ResponseDocumentTest, Balance) {
    // Balance comes last in the Amount block: 12345 shows as 123.45 and 0 as 0.00. No auth code is
    // set, so AuthCode is left out although the request is approved. CaptureStatus reads
    // NotCaptured without isCaptured being set.
    CTransaction t;
    t.streamType = "Transaction";
    t.tranCodeId = kTranBalance;
    t.tranCodeName = "Balance";
    t.account = "6011000000000004";
    t.cardType = "DCVR";
    t.purchaseAmount = "0";
    t.authorizeAmount = "0";
    t.balanceAmount = "12345";
    t.cashBackAmount = "500";  // never shown for credit
    t.isApproved = true;
    t.responseText = "BALANCE";
    EXPECT_EQ(Document(t), Head("Processor", "000000", "Approved", "BALANCE", "") +
                               Lines({
                                   "\t<TranResponse>",
                                   kMerchantLines,
                                   "\t\t<AcctNo>XXXXXXXXXXXX0004</AcctNo>",
                                   "\t\t<CardType>DCVR</CardType>",
                                   "\t\t<TranCode>Balance</TranCode>",
                                   "\t\t<CaptureStatus>NotCaptured</CaptureStatus>",
                                   "\t\t<Amount>",
                                   "\t\t\t<Purchase>0.00</Purchase>",
                                   "\t\t\t<Authorize>0.00</Authorize>",
                                   "\t\t\t<Balance>123.45</Balance>",
                                   "\t\t</Amount>",
                                   "\t</TranResponse>",
                               }) +
                               kClose);
}

// Batch totals are already decimal strings and are copied into the document unchanged, unlike the
// cent amounts of a transaction. Only BatchSummary is given kKindParsed; every other id passed
// here becomes exclusive.
CTransaction AdminResult(int id) {
    CTransaction t;
    t.kind = id == kTranBatchSummary ? kKindParsed : kKindExclusive;
    t.streamType = "Admin";
    t.tranCodeId = id;
    t.tranCodeName = TranCodeName(id);
    t.userTraceData = "T9";
    t.operatorId = "CLERK1";
    t.batchNo = "007";
    t.batchItemCount = "3";
    t.netBatchTotal = "45.67";
    t.creditPurchaseCount = "2";
    t.creditPurchaseAmount = "40.00";
    t.creditReturnCount = "0";
    t.creditReturnAmount = "0.00";
    t.debitPurchaseCount = "1";
    t.debitPurchaseAmount = "5.67";
    t.controlNo = "C123";
    return t;
}

TEST_F(ResponseDocumentTest, BatchClose) {
    // A successful close reads Success, lists the totals in this fixed order and ends with
    // ControlNo.
    CTransaction t = AdminResult(kTranBatchClose);
    t.isAdminSuccess = true;
    t.adminText = "Batch Closed.";
    EXPECT_EQ(Document(t), Head("Processor", "000000", "Success", "Batch Closed.", "T9") +
                               Lines({
                                   "\t<BatchClose>",
                                   kMerchantLines,
                                   "\t\t<OperatorID>CLERK1</OperatorID>",
                                   "\t\t<BatchNo>007</BatchNo>",
                                   "\t\t<BatchItemCount>3</BatchItemCount>",
                                   "\t\t<NetBatchTotal>45.67</NetBatchTotal>",
                                   "\t\t<CreditPurchaseCount>2</CreditPurchaseCount>",
                                   "\t\t<CreditPurchaseAmount>40.00</CreditPurchaseAmount>",
                                   "\t\t<CreditReturnCount>0</CreditReturnCount>",
                                   "\t\t<CreditReturnAmount>0.00</CreditReturnAmount>",
                                   "\t\t<DebitPurchaseCount>1</DebitPurchaseCount>",
                                   "\t\t<DebitPurchaseAmount>5.67</DebitPurchaseAmount>",
                                   "\t\t<ControlNo>C123</ControlNo>",
                                   "\t</BatchClose>",
                               }) +
                               kClose);
}

TEST_F(ResponseDocumentTest, FailedBatchSummaryComesFromTheServerWithoutControlNumber) {
    // Without isAdminSuccess the status is Error and the origin is Server. ControlNo is left out
    // although AdminResult sets it, and OperatorID vanishes once cleared.
    CTransaction t = AdminResult(kTranBatchSummary);
    t.operatorId.clear();
    t.adminText = "No batch.";
    EXPECT_EQ(Document(t), Head("Server", "000000", "Error", "No batch.", "T9") +
                               Lines({
                                   "\t<BatchSummary>",
                                   kMerchantLines,
                                   "\t\t<BatchNo>007</BatchNo>",
                                   "\t\t<BatchItemCount>3</BatchItemCount>",
                                   "\t\t<NetBatchTotal>45.67</NetBatchTotal>",
                                   "\t\t<CreditPurchaseCount>2</CreditPurchaseCount>",
                                   "\t\t<CreditPurchaseAmount>40.00</CreditPurchaseAmount>",
                                   "\t\t<CreditReturnCount>0</CreditReturnCount>",
                                   "\t\t<CreditReturnAmount>0.00</CreditReturnAmount>",
                                   "\t\t<DebitPurchaseCount>1</DebitPurchaseCount>",
                                   "\t\t<DebitPurchaseAmount>5.67</DebitPurchaseAmount>",
                                   "\t</BatchSummary>",
                               }) +
                               kClose);
}

TEST_F(ResponseDocumentTest, OtherAdminTranCodesCarryOnlyTheMerchantLines) {
    // No wrapping element is produced: the merchant lines sit directly under RStream at two tabs.
    // The unset admin text gives an empty TextResponse.
    CTransaction t = AdminResult(kTranServerVersion);
    t.isAdminSuccess = true;
    EXPECT_EQ(Document(t), Head("Processor", "000000", "Success", "", "T9") +
                               Lines({
                                   kMerchantLines,
                                   "\t\t<OperatorID>CLERK1</OperatorID>",
                               }) +
                               kClose);
}

TEST(ServerVersionDocumentTest, IsByteExact) {
    // Return code 500000 and the Server origin are fixed for this document; only the trace passed
    // in varies.
    EXPECT_EQ(ServerVersionDocument("U1"), Head("Server", "500000", "Success", "HX 5.21", "U1") +
                                               Lines({
                                                   "\t<ServerVersion>",
                                                   "\t\t<ProductName>Halvex 5.21</ProductName>",
                                                   "\t\t<ProductClass>Terminal Based</ProductClass>",
                                                   "\t\t<Provider>FDMS IPN North (CardNet)</Provider>",
                                                   "\t\t<ProductVersion>HX 5.21</ProductVersion>",
                                                   "\t</ServerVersion>",
                                               }) +
                                               kClose);
}

TEST(CmdResponseTest, RendersBothFormsAndKeepsTheOrigin) {
    CCmdResponse response;
    // TextResponse carries the text exactly as given, with no escaping of < or &, so the expected
    // element holds them raw.
    const std::string element =
        Lines({"\t<CmdResponse>", "\t\t<ResponseOrigin>Server</ResponseOrigin>",
               "\t\t<QPXXReturnCode>000042</QPXXReturnCode>", "\t\t<CmdStatus>Success</CmdStatus>",
               "\t\t<TextResponse>a<b>&c</TextResponse>", "\t\t<UserTraceData>u</UserTraceData>", "\t</CmdResponse>"});
    // Code 42 is rendered zero-padded to six digits as 000042, and 'S' maps to Success.
    EXPECT_EQ(response.Element(42, 'S', "a<b>&c", "u"), element);
    // Document wraps the very same element in the prolog and the RStream tags.
    EXPECT_EQ(response.Document(42, 'S', "a<b>&c", "u"),
              "<?xml version=\"1.0\"?>\r\n<RStream>\r\n" + element + "</RStream>\r\n");
    // Before SetOrigin this object renders Server; the next Element call uses the origin set here.
    response.SetOrigin("Processor");
    EXPECT_NE(response.Element(1, 'A', "", "").find("<ResponseOrigin>Processor<"), std::string::npos);
    EXPECT_STREQ(CCmdResponse::StatusWord('A'), "Approved");
    EXPECT_STREQ(CCmdResponse::StatusWord('D'), "Declined");
    EXPECT_STREQ(CCmdResponse::StatusWord('S'), "Success");
    EXPECT_STREQ(CCmdResponse::StatusWord('E'), "Error");
    // Any letter other than A, D and S falls back to Error, just as E does.
    EXPECT_STREQ(CCmdResponse::StatusWord('x'), "Error");
}

}  // namespace
}  // namespace halvex::test

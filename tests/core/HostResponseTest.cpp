/*
 * Checks how CTransaction::InterpretHostResponse reads an FS-separated host reply into approval,
 * capture, codes, amounts, record number and settlement data, and how ResultDocument turns the
 * result into the XML answer. Each ReplyCase starts from SwipedSale, a parsed swiped sale whose
 * record has already been built. OutcomeOf gathers its result fields and compares them against an
 * Outcome whose defaults describe an untouched transaction. HostReplyFixture sets the batch
 * counters to 41 and 10007 before each test so record numbers are predictable, and separate tests
 * cover error frames, batch administration replies and CSequenceCounter's numbering.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "core/HostRecordFixture.h"
#include "core/ResponseDocument.h"
#include "core/SequenceCounter.h"
#include "core/TranCodes.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// A reply record: the fields joined by FS.
std::string Reply(const std::vector<std::string>& fields) {
    std::string reply;
    // The FS text goes only between entries, so an empty list gives an empty string and a single
    // field has no separator.
    for (size_t i = 0; i < fields.size(); ++i) reply += (i ? kFsText : "") + fields[i];
    return reply;
}

// An additional-data block.
std::string Block(const std::string& groups) { return kEscText + groups + kEscText; }

// Field 5 for Visa and Mastercard: "A014", then 46 characters whose first 20 are kept.
const std::string kCardReference = "A014" + std::string("VISAREF0123456789ABC") + Blanks(26);
// For American Express: characters 5-19 and 26-37 are kept.
const std::string kAmexReference = "A014X" + std::string("AMEXREF12345678") + "------" + "SECONDPART12" + Blanks(12);
// Also Outcome's default settle value, so any case expecting it proves the reply left settleData
// unchanged.
const std::string kBuiltSettle = Settle("11   90100");  // a swiped sale after its record was built

// A parsed swiped card whose record has been built.
CTransaction SwipedSale(int id = kTranSale, const char* cardType = "VISA") {
    // Presets the identity fields that the result document echoes, such as refNo 200 and invoiceNo
    // 100, and sets settleData as BuildHostRequest would leave it.
    CTransaction t = Swiped(id, cardType);
    t.kind = kKindParsed;
    t.streamType = "Transaction";
    t.tranCodeName = TranCodeName(id);
    t.invoiceNo = "100";
    t.refNo = "200";
    t.responseRefNo = "200";
    t.userTraceData = "trace";
    t.clientAddress = "lane 1";
    t.settleData = kBuiltSettle;
    return t;
}

// Copy-and-return wrapper that composes with SwipedSale; an AL reply is honoured as a partial
// approval only when this flag is set.
CTransaction Allowing(CTransaction t) {
    t.allowPartialAuth = true;
    return t;
}

// The CVV result is read from the reply only when hasCvv is set.
CTransaction WithCvv(CTransaction t) {
    t.hasCvv = true;
    t.cvvData = "123";
    return t;
}

// The one-character second field is read as an AVS result only when hasZip is set, as the ZeroAuth
// cases show.
CTransaction ZeroAuthWithZip(bool zip) {
    CTransaction t = SwipedSale(kTranZeroAuth);
    t.hasZip = zip;
    t.avsZip = zip ? "30301" : "";
    return t;
}

// The result fields a reply sets.
struct Outcome {
    bool approved = false;
    // Set when reply field 1 is 1, though the zero-partial and failed-balance cases leave it
    // false.
    bool captured = false;
    // Set by any AL reply when partial auth is allowed, even a zero amount, which then declines.
    bool partial = false;
    std::string authCode{};
    // Empty on approval; on a decline it holds reply field 2 as sent, or the zero-partial message.
    std::string responseText{};
    // Matches the date field of most replies below; replies without a date field expect 1123
    // instead.
    std::string hostDate = "1114";
    // Reply field 4. For a ZeroAuth with hasZip and a one-character second field, that character
    // is taken as AVS and the check approves with authCode 000000.
    std::string avs{};
    // Taken from the fifth character of reply field 7 when hasCvv is set, so "0000M" gives M and
    // "0000" gives nothing.
    std::string cvv{};
    // Copied from reply field 5 only at its full 50 characters. Visa and Mastercard keep the first
    // 20, American Express joins two slices, and Discover keeps nothing.
    std::string acqRef{};
    // 1234 is the unchanged authorisation amount; only an approved nonzero partial replaces it, as
    // 800 or 1500, the last 12 digits of field 8.
    std::string authorize = "1234";
    // Read from A068 entries, with the 01 entry chosen over 02 and leading zeros dropped. For a
    // balance inquiry the chosen amount's last six digits also replace authCode, so 000000012345
    // gives 012345.
    std::string balance{};
    // A sale takes the next ordinary number (41 + 1 gives 00042) and a pre-auth the next held one
    // (10008). Auth-only and balance get 00000, and a decline gets none.
    std::string recordNo{};
    // An approved partial puts 1 at index 4, giving "11  190100", and a Visa group starting with
    // CR puts its next two characters at indexes 2 and 3.
    std::string settle = kBuiltSettle;
    // Built as TK: plus entry 07, a |, and entry 10, from an A0SP group whose declared length
    // matches its contents and whose entries fit within it.
    std::string token{};
    // 1000 is the code left by an ordinary interpretation; 4003 marks a balance reply without a
    // usable amount.
    int returnCode = 1000;
    // Defaulted comparison lets one EXPECT_EQ check every field, with PrintTo listing them on
    // failure.
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "approved=" << o.approved << " captured=" << o.captured << " partial=" << o.partial
        << " authCode=" << o.authCode << " text=" << o.responseText << " date=" << o.hostDate << " avs=" << o.avs
        << " cvv=" << o.cvv << " acqRef=" << o.acqRef << " authorize=" << o.authorize << " balance=" << o.balance
        << " recordNo=" << o.recordNo << " settle=[" << o.settle << "] token=" << o.token << " rc=" << o.returnCode;
}

// The braces follow Outcome's member order, because the result is built by aggregate
// initialisation.
Outcome OutcomeOf(const CTransaction& t) {
    return {t.isApproved,    t.isCaptured,       t.isPartialApproval, t.hostAuthCode,       t.responseText,
            t.hostDate,      t.avsResult,        t.cvvResult,         t.responseAcqRefData, t.authorizeAmount,
            t.balanceAmount, t.responseRecordNo, t.settleData,        t.accountToken,       t.returnCode};
}

struct ReplyCase {
    const char* name;
    std::function<CTransaction()> make;
    std::string reply;
    Outcome expected;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// An "A068" entry: account type, amount type, currency, sign, 12-digit amount.
std::string AmountEntry(const char* amountType, const char* amount) {
    // Produces a 20-character entry: 10, the two-digit amount type, 840C and the 12-digit amount.
    return std::string("10") + amountType + "840C" + amount;
}

// Reply fields by position: capture flag, response code, host date, AVS, card reference, an empty
// sixth field, CVV field and partial amount. An AP or AL code yields the characters after those
// two letters as authCode. The ESC-delimited blocks are parsed group by group: an unknown tag is
// skipped four characters at a time, an FS inside a block does not split the field, a later group
// of the same tag wins, and a lone ESC stays part of the field.
const ReplyCase kReplies[] = {
    // Approvals and declines.
    {"ApprovedAndCaptured",
     [] { return WithCvv(SwipedSale()); },
     Reply({"1", "AP012345", "1114", "Y", kCardReference, "", "0000M"}),
     {.approved = true,
      .captured = true,
      .authCode = "012345",
      .avs = "Y",
      .cvv = "M",
      .acqRef = "VISAREF0123456789ABC",
      .recordNo = "00042"}},
    {"ApprovedNotCaptured",
     [] { return SwipedSale(); },
     Reply({"0", "AP000777", "1114"}),
     {.approved = true, .authCode = "000777", .recordNo = "00042"}},
    {"PreAuthTakesAHeldNumber",
     [] { return SwipedSale(kTranPreAuth); },
     Reply({"1", "AP000777", "1114"}),
     {.approved = true, .captured = true, .authCode = "000777", .recordNo = "10008"}},
    {"AuthOnlyTakesNoNumber",
     [] { return SwipedSale(kTranAuthOnly); },
     Reply({"1", "AP000777", "1114"}),
     {.approved = true, .captured = true, .authCode = "000777", .recordNo = "00000"}},
    {"Declined",
     [] { return SwipedSale(); },
     Reply({"0", "DECLINED", "1114", "N"}),
     {.responseText = "DECLINED", .avs = "N"}},
    {"CvvResultOnlyWithCvv",
     [] { return SwipedSale(); },
     Reply({"1", "AP1", "1114", "", "", "", "0000M"}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042"}},
    {"CvvFieldTooShort",
     [] { return WithCvv(SwipedSale()); },
     Reply({"1", "AP1", "1114", "", "", "", "0000"}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042"}},
    {"EmptyReplyIsADecline", [] { return SwipedSale(); }, "", {.hostDate = "1123"}},

    // Reference data.
    {"AmexReference",
     [] { return SwipedSale(kTranSale, "AMEX"); },
     Reply({"1", "AP1", "1114", "", kAmexReference}),
     {.approved = true,
      .captured = true,
      .authCode = "1",
      .acqRef = "AMEXREF12345678SECONDPART12",
      .recordNo = "00042"}},
    {"MastercardReference",
     [] { return SwipedSale(kTranSale, "M/C"); },
     Reply({"1", "AP1", "1114", "", kCardReference}),
     {.approved = true, .captured = true, .authCode = "1", .acqRef = "VISAREF0123456789ABC", .recordNo = "00042"}},
    {"DiscoverKeepsNoReference",
     [] { return SwipedSale(kTranSale, "DCVR"); },
     Reply({"1", "AP1", "1114", "", kCardReference}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042"}},
    {"ReferenceOf49IsIgnored",
     [] { return SwipedSale(); },
     Reply({"1", "AP1", "1114", "", kCardReference.substr(0, 49)}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042"}},

    // Partial approvals.
    {"PartialWithoutPermissionIsADecline",
     [] { return SwipedSale(); },
     Reply({"1", "AL004711", "1114"}),
     {.captured = true, .responseText = "AL004711"}},
    {"PartialApproval",
     [] { return Allowing(SwipedSale()); },
     Reply({"1", "AL004711", "1114", "", "", "", "", "000000000800"}),
     {.approved = true,
      .captured = true,
      .partial = true,
      .authCode = "004711",
      .authorize = "800",
      .recordNo = "00042",
      .settle = Settle("11  190100")}},
    {"PartialAmountIsTheLast12",
     [] { return Allowing(SwipedSale()); },
     Reply({"1", "AL004711", "1114", "", "", "", "", "99000000001500"}),
     {.approved = true,
      .captured = true,
      .partial = true,
      .authCode = "004711",
      .authorize = "1500",
      .recordNo = "00042",
      .settle = Settle("11  190100")}},
    {"ZeroPartialIsADecline",
     [] { return Allowing(SwipedSale()); },
     Reply({"1", "AL004711", "1114", "", "", "", "", "000000000000"}),
     {.partial = true, .authCode = "004711", .responseText = "PARTIAL AUTH FOR $0.00", .settle = Settle("11  190100")}},

    // ZeroAuth with address data.
    {"ZeroAuthAvsOnly",
     [] { return ZeroAuthWithZip(true); },
     "0\x1CY",
     {.approved = true, .authCode = "000000", .hostDate = "1123", .avs = "Y", .recordNo = "00000"}},
    {"ZeroAuthAvsThenMore",
     [] { return ZeroAuthWithZip(true); },
     Reply({"0", "Z", "x"}),
     {.approved = true, .authCode = "000000", .hostDate = "1123", .avs = "Z", .recordNo = "00000"}},
    {"ZeroAuthWithoutZipReadsAsIs",
     [] { return ZeroAuthWithZip(false); },
     "0\x1CY",
     {.responseText = "Y", .hostDate = "1123"}},
    {"ZeroAuthLongerSecondField",
     [] { return ZeroAuthWithZip(true); },
     "0\x1CYY",
     {.responseText = "YY", .hostDate = "1123"}},

    // Balances.
    {"BalancePrefersTheLast01",
     [] { return SwipedSale(kTranBalance); },
     Reply({"1", "AP000001", "1114",
            Block("A0682"
                  "2" +
                  AmountEntry("02", "000000005000") + AmountEntry("01", "000000012345"))}),
     {.approved = true, .captured = true, .authCode = "012345", .balance = "12345", .recordNo = "00000"}},
    {"BalanceFallsBackTo02",
     [] { return SwipedSale(kTranBalance); },
     Reply({"1", "AP000001", "1114",
            Block("A068"
                  "02" +
                  AmountEntry("02", "000000000050"))}),
     {.approved = true, .captured = true, .authCode = "000050", .balance = "50", .recordNo = "00000"}},
    {"BalanceOfZeroAmountsIsAnError",
     [] { return SwipedSale(kTranBalance); },
     Reply({"1", "AP000001", "1114",
            Block("A068"
                  "02" +
                  AmountEntry("01", "000000000000") + AmountEntry("02", "000000000000"))}),
     {.authCode = "000001", .recordNo = "00000", .returnCode = 4003}},
    {"ApprovedBalanceWithoutAmountsIsAnError",
     [] { return SwipedSale(kTranBalance); },
     Reply({"1", "AP000001", "1114"}),
     {.authCode = "000001", .recordNo = "00000", .returnCode = 4003}},
    {"DeclinedBalanceWithoutAmountsStaysADecline",
     [] { return SwipedSale(kTranBalance); },
     Reply({"0", "INVALID CARD", "1114"}),
     {.responseText = "INVALID CARD"}},
    {"SaleKeepsItsApprovalCodeBesideABalance",
     [] { return SwipedSale(); },
     Reply({"1", "AP000001", "1114",
            Block("A068"
                  "01" +
                  AmountEntry("01", "000000000900"))}),
     {.approved = true, .captured = true, .authCode = "000001", .balance = "900", .recordNo = "00042"}},

    // Additional-data groups.
    {"VisaCardRecordGoesToSettleData",
     [] { return SwipedSale(); },
     Reply({"1", "AP1", "1114" + Block("A0VI004CRAB")}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042", .settle = Settle("11AB 90100")}},
    {"VisaDataWithoutCR",
     [] { return SwipedSale(); },
     Reply({"1", "AP1", "1114" + Block("A0VI004XYAB")}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042"}},
    {"FsInsideTheBlockIsSkipped",
     [] { return SwipedSale(); },
     Reply({"1", "AP1", "1114" + Block("A066123" + kFsText + "456A0VI004CRQR")}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042", .settle = Settle("11QR 90100")}},
    {"UnknownTagHasNoValue",
     [] { return SwipedSale(); },
     Reply({"1", "AP1", "1114" + Block("ZZZZA0VI004CRAB")}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042", .settle = Settle("11AB 90100")}},
    {"LaterGroupReplacesEarlier",
     [] { return SwipedSale(); },
     Reply({"1", "AP1", "1114" + Block("A0VI004CRABA0VI004CRCD")}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042", .settle = Settle("11CD 90100")}},
    {"Token",
     [] { return SwipedSale(); },
     // 15 + (2 + 3 + 6) + (2 + 3 + 3) = 34 characters after the length
     Reply({"1", "AP1",
            "1114" + Block("A0SP034"
                           "010013060040001"
                           "07006ABC123"
                           "10003XYZ")}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042", .token = "TK:ABC123|XYZ"}},
    {"TokenCutShortIsIgnored",
     [] { return SwipedSale(); },
     Reply({"1", "AP1",
            "1114" + Block("A0SP035"
                           "010013060040001"
                           "07006ABC123"
                           "10003XYZ")}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042"}},
    {"TokenWithoutSecondPartIsIgnored",
     [] { return SwipedSale(); },
     Reply({"1", "AP1",
            "1114" + Block("A0SP011"
                           "07006ABC123")}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042"}},
    {"TokenEntryPastItsLengthIsIgnored",
     [] { return SwipedSale(); },
     Reply({"1", "AP1",
            "1114" + Block("A0SP011"
                           "07009ABC123")}),
     {.approved = true, .captured = true, .authCode = "1", .recordNo = "00042"}},
    {"UnbalancedEscIsPartOfTheField",
     [] { return SwipedSale(); },
     Reply({"1", "AP1",
            "\x1B"
            "A0VI004CRAB"}),
     {.approved = true,
      .captured = true,
      .authCode = "1",
      .hostDate = "\x1B"
                  "A0VI004CRAB",
      .recordNo = "00042"}},
};

// Replies read with the batch counters at 41 ordinary and 10007 held items.
class HostReplyFixture : public HostRecordFixture {
protected:
    // The base setup runs first, and the counters set here make the next ordinary number 00042 and
    // the next held number 10008.
    void SetUp() override {
        HostRecordFixture::SetUp();
        context_.sequence.Set(41, 10007);
    }

    // The transaction after it has read this reply.
    CTransaction Interpreted(CTransaction t, const std::string& reply) {
        // Stored first because InterpretHostResponse takes no reply argument and reads it from the
        // transaction.
        t.hostResponse = reply;
        t.InterpretHostResponse(context_.crypto, context_.parameters, context_.sequence, clock_);
        return t;
    }
};

class HostResponseTest : public HostReplyFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(HostResponseTest, ReadsTheReplyIntoTheResultFields) {
    const ReplyCase& c = GetParam();
    const CTransaction t = Interpreted(c.make(), c.reply);
    EXPECT_EQ(OutcomeOf(t), c.expected);
    // Every reply, approved or not, must leave a frame to send back.
    EXPECT_FALSE(t.responseFrame.empty());
}

INSTANTIATE_TEST_SUITE_P(Replies, HostResponseTest, ::testing::ValuesIn(kReplies), test::CaseName());

// The clear error answer: FS, "0", "00", STX, the whole command response document, ETX.
std::string ClearErrorFrame(const std::string& code, const std::string& text) {
    // The return code is zero-padded to six digits in the document, so 4003 appears as 004003.
    return "\x1C"
           "000\x02<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n\t\t<QPXXReturnCode>" +
           code + "</QPXXReturnCode>\r\n\t\t<CmdStatus>Error</CmdStatus>\r\n\t\t<TextResponse>" + text +
           "</TextResponse>\r\n\t\t<UserTraceData>trace</UserTraceData>\r\n\t</CmdResponse>\r\n</RStream>\r\n\x03";
}

TEST_F(HostReplyFixture, MissingBalanceIsAnsweredWithItsError) {
    // An approved balance reply without A068 amounts becomes the 4003 error answer and moves the
    // transaction to kKindRejected.
    const CTransaction t = Interpreted(SwipedSale(kTranBalance), Reply({"1", "AP000001", "1114"}));
    EXPECT_EQ(t.errorText, "No Balance returned from Host on Balance Transaction.");
    EXPECT_EQ(t.responseFrame, ClearErrorFrame("004003", "No Balance returned from Host on Balance Transaction."));
    EXPECT_EQ(t.kind, kKindRejected);
}

TEST_F(HostReplyFixture, BatchAdministrationReplyIsRefused) {
    // An exclusive administration transaction; a reply to it is rejected with 4002 and the
    // exclusive rejected kind instead of being read as an approval.
    CTransaction close;
    close.kind = kKindExclusive;
    close.streamType = "Admin";
    close.tranCodeId = kTranBatchClose;
    close.accountClass = kAccountBatchAdmin;
    close.userTraceData = "trace";
    const CTransaction t = Interpreted(close, Reply({"1", "AP000001", "1114"}));
    EXPECT_FALSE(t.isApproved);
    EXPECT_EQ(t.returnCode, 4002);
    EXPECT_EQ(t.kind, kKindExclusiveRejected);
    EXPECT_EQ(t.responseFrame,
              ClearErrorFrame("004002", "Unable to parse response from CARDNET(Tran Type not distinguishable)."));
}

// The result document of the swiped Visa sale: status and text, then the lines after its
// TranCode line.
std::string SaleDocument(const std::string& status, const std::string& text, const std::string& lines) {
    // Expected documents for the swiped Visa sale differ only in status, text and the lines after
    // the TranCode line.
    return "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n\t\t<QPXXReturnCode>000000</QPXXReturnCode>\r\n"
           "\t\t<CmdStatus>" +
           status + "</CmdStatus>\r\n\t\t<TextResponse>" + text +
           "</TextResponse>\r\n"
           "\t\t<UserTraceData>trace</UserTraceData>\r\n\t</CmdResponse>\r\n"
           "\t<TranResponse>\r\n\t\t<MerchantID>445566778899001</MerchantID>\r\n"
           "\t\t<TerminalID>00112233</TerminalID>\r\n\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>\r\n"
           "\t\t<ExpDate>XXXX</ExpDate>\r\n\t\t<CardType>VISA</CardType>\r\n\t\t<TranCode>Sale</TranCode>\r\n" +
           lines + "\t</TranResponse>\r\n</RStream>\r\n";
}

struct DocumentCase {
    const char* name;
    std::function<CTransaction()> make;
    std::string reply;
    std::string expectedDocument;
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

// Amounts print in dollars with two decimals, so 1234 gives 12.34 and 800 gives 8.00. The
// CaptureStatus, AuthCode, AVS, CVV, AcqRefData and RecordNo lines appear only when their values
// are set, and an approved partial adds pAL to AcqRefData.
const DocumentCase kDocuments[] = {
    {"Approved", [] { return WithCvv(SwipedSale()); },
     Reply({"1", "AP012345", "1114", "Y", kCardReference, "", "0000M"}),
     SaleDocument("Approved", "",
                  "\t\t<AuthCode>012345</AuthCode>\r\n\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
                  "\t\t<RefNo>200</RefNo>\r\n\t\t<InvoiceNo>100</InvoiceNo>\r\n\t\t<AVSResult>Y</AVSResult>\r\n"
                  "\t\t<CVVResult>M</CVVResult>\r\n\t\t<Amount>\r\n\t\t\t<Purchase>12.34</Purchase>\r\n"
                  "\t\t\t<Authorize>12.34</Authorize>\r\n\t\t</Amount>\r\n"
                  "\t\t<AcqRefData>VISAREF0123456789ABC</AcqRefData>\r\n\t\t<RecordNo>00042</RecordNo>\r\n")},
    {"PartialApprovalMarksTheReference", [] { return Allowing(SwipedSale()); },
     Reply({"1", "AL004711", "1114", "", kCardReference, "", "", "000000000800"}),
     SaleDocument("Approved", "",
                  "\t\t<AuthCode>004711</AuthCode>\r\n\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
                  "\t\t<RefNo>200</RefNo>\r\n\t\t<InvoiceNo>100</InvoiceNo>\r\n\t\t<Amount>\r\n"
                  "\t\t\t<Purchase>12.34</Purchase>\r\n\t\t\t<Authorize>8.00</Authorize>\r\n\t\t</Amount>\r\n"
                  "\t\t<AcqRefData>VISAREF0123456789ABCpAL</AcqRefData>\r\n\t\t<RecordNo>00042</RecordNo>\r\n")},
    {"ZeroPartialIsDeclined", [] { return Allowing(SwipedSale()); },
     Reply({"1", "AL004711", "1114", "", "", "", "", "000000000000"}),
     SaleDocument("Declined", "PARTIAL AUTH FOR $0.00",
                  "\t\t<AuthCode>004711</AuthCode>\r\n\t\t<RefNo>200</RefNo>\r\n\t\t<InvoiceNo>100</InvoiceNo>\r\n"
                  "\t\t<Amount>\r\n\t\t\t<Purchase>12.34</Purchase>\r\n\t\t\t<Authorize>12.34</Authorize>\r\n"
                  "\t\t</Amount>\r\n")},
    {"Declined", [] { return SwipedSale(); }, Reply({"0", "DECLINED", "1114", "N"}),
     SaleDocument("Declined", "DECLINED",
                  "\t\t<RefNo>200</RefNo>\r\n\t\t<InvoiceNo>100</InvoiceNo>\r\n\t\t<AVSResult>N</AVSResult>\r\n"
                  "\t\t<Amount>\r\n\t\t\t<Purchase>12.34</Purchase>\r\n\t\t\t<Authorize>12.34</Authorize>\r\n"
                  "\t\t</Amount>\r\n")},
};

class HostResponseDocumentTest : public HostReplyFixture, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(HostResponseDocumentTest, AnswersWithTheResultDocument) {
    const DocumentCase& c = GetParam();
    // ResultDocument works from the already interpreted transaction, so the reply must be read
    // first.
    EXPECT_EQ(ResultDocument(Interpreted(c.make(), c.reply), context_.parameters), c.expectedDocument);
}

INSTANTIATE_TEST_SUITE_P(Documents, HostResponseDocumentTest, ::testing::ValuesIn(kDocuments), test::CaseName());

TEST_F(HostRecordFixture, SequenceNumbersByTranCode) {
    CSequenceCounter& counter = context_.sequence;
    // Set stores the last numbers used, so the next ordinary number is 10 and the next held one
    // 10100.
    counter.Set(9, 10099);
    EXPECT_EQ(counter.NextFor(kTranSale), "00010");
    EXPECT_EQ(counter.NextFor(kTranReturn), "00011");
    EXPECT_EQ(counter.NextFor(kTranVoiceAuth), "00012");
    EXPECT_EQ(counter.NextFor(kTranFsaSale), "00013");
    // A pre-auth draws from the held counter, leaving the ordinary sequence to continue at 14 for
    // the debit sale.
    EXPECT_EQ(counter.NextFor(kTranPreAuth), "10100");
    EXPECT_EQ(counter.NextFor(kTranDebitSale), "00014");
    // A void gets 00000 and advances neither counter, as Normal 14 and Held 10100 confirm.
    EXPECT_EQ(counter.NextFor(kTranVoidSale), "00000");
    EXPECT_EQ(counter.Normal(), 14);
    EXPECT_EQ(counter.Held(), 10100);
}

}  // namespace
}  // namespace halvex::test

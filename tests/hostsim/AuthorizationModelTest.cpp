/*
 * Checks the host simulator's authorization model against the server's own record code. Each case
 * builds a host request from a swiped transaction and lets the model decide. It then feeds the
 * reply to the server's reply reader and compares the fields the reader sets. The amount's cents
 * choose the simulator's rule, as the case names show, and the decision also carries a fault and a
 * rule text. Further tests cover the return codes of one fault, a refused balance request, tokens,
 * unreadable records, and writing back and masking the field record the simulator parses.
 */
#include <gtest/gtest.h>

#include "AuthorizationModel.h"
#include "FieldRecord.h"
#include "core/HostRecordFixture.h"
#include "core/ReturnCodes.h"
#include "core/TranCodes.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

using hostsim::CAuthorizationModel;
using hostsim::SimFault;

// A transaction as the lane would send it: the record is built by the server's own
// builder, the simulator answers it, and the server's own reader interprets the answer.
struct AuthorizationCase {
    const char* name;
    int tranCode;
    const char* cardType;
    const char* cents;
    bool allowPartial;
    bool keyedWithZip;
    const char* cvv;
    const char* cashBack;
    // Expected.
    SimFault fault;
    bool approved;
    bool partial;
    const char* authorizeAmount;  // after the reply
    const char* responseText;
    const char* avsResult;
    const char* cvvResult;
    const char* balance;
    int returnCode;
};

// Examples: 2050 with partial allowed is approved for 1025, half of it; without partial it is
// declined for insufficient funds, and 2051 gives a partial of zero, read as a decline. The debit
// balances fall by the amount: 3000 leaves 497000, 3090 leaves 496910 and 3080 leaves 496920, each
// from 500000. 1099 drops a sale, but a credit reversal of 1099 gets no fault.
const AuthorizationCase kCases[] = {
    {"VisaSaleApproved", kTranSale, "VISA", "1234", false, false, "", "", SimFault::None, true, false, "1234", "", "",
     "", "", 1000},
    {"DeclinedAtOneCent", kTranSale, "VISA", "1001", false, false, "", "", SimFault::None, false, false, "1001",
     "DECLINED", "", "", "", 1000},
    {"ExpiredAtTwoCents", kTranSale, "M/C", "1002", false, false, "", "", SimFault::None, false, false, "1002",
     "EXPIRED CARD", "", "", "", 1000},
    {"PartialAtHalf", kTranSale, "VISA", "2050", true, false, "", "", SimFault::None, true, true, "1025", "", "", "",
     "", 1000},
    {"PartialNotOfferedDeclines", kTranSale, "VISA", "2050", false, false, "", "", SimFault::None, false, false, "2050",
     "INSUFFICIENT FUNDS", "", "", "", 1000},
    {"PartialAtZeroDeclines", kTranSale, "AMEX", "2051", true, false, "", "", SimFault::None, false, true, "2051",
     "PARTIAL AUTH FOR $0.00", "", "", "", 1000},
    {"AvsAndCvvMatch", kTranAuthOnly, "VISA", "1500", false, true, "123", "", SimFault::None, true, false, "1500", "",
     "Y", "M", "", 1000},
    {"AvsAndCvvMismatchAtTwenty", kTranSale, "DCVR", "1520", false, true, "123", "", SimFault::None, true, false,
     "1520", "", "N", "N", "", 1000},
    {"ZeroAuthWithAddress", kTranZeroAuth, "VISA", "0", false, true, "", "", SimFault::None, true, false, "0", "", "Y",
     "", "", 1000},
    {"BalanceFromLastFour", kTranBalance, "VISA", "0", false, false, "", "", SimFault::None, true, false, "0", "", "",
     "", "111100", 1000},
    {"DebitWithCashBack", kTranDebitSale, "Debit", "3000", false, false, "", "2000", SimFault::None, true, false,
     "3000", "", "", "", "497000", 1000},
    {"DebitInvalidPin", kTranDebitSale, "Debit", "3003", false, false, "", "", SimFault::None, false, false, "3003",
     "INVALID PIN", "", "", "", 1000},
    {"NoReplyAtNinety", kTranDebitSale, "Debit", "3090", false, false, "", "", SimFault::NoReply, true, false, "3090",
     "", "", "", "496910", 1000},
    {"TimeoutOnceAtNinetyOne", kTranSale, "VISA", "1091", false, false, "", "", SimFault::StatusTimeoutOnce, true,
     false, "1091", "", "", "", "", 1000},
    {"CloseNotifyAtEighty", kTranDebitSale, "Debit", "3080", false, false, "", "", SimFault::CloseNotify, true, false,
     "3080", "", "", "", "496920", 1000},
    {"DatawireCodeAtEightySeven", kTranSale, "VISA", "1087", false, false, "", "", SimFault::DatawireCode, true, false,
     "1087", "", "", "", "", 1000},
    {"DroppedAtNinetyNine", kTranSale, "VISA", "1099", false, false, "", "", SimFault::Drop, true, false, "1099", "",
     "", "", "", 1000},
    {"CreditReversalNeverFaulted", kTranCreditReversal, "VISA", "1099", false, false, "", "", SimFault::None, true,
     false, "1099", "", "", "", "", 1000},
};

class AuthorizationModelTest : public HostRecordFixture, public ::testing::WithParamInterface<AuthorizationCase> {};

TEST_P(AuthorizationModelTest, AnswersWhatTheServerReadsAsTheRuleSays) {
    const AuthorizationCase& c = GetParam();
    CTransaction t = Swiped(c.tranCode, c.cardType);
    t.authorizeAmount = c.cents;
    t.purchaseAmount = c.cents;
    t.allowPartialAuth = c.allowPartial;
    t.cashBackAmount = c.cashBack;
    t.cvvData = c.cvv;
    // An empty CVV text in a case means no CVV is sent.
    t.hasCvv = *c.cvv != '\0';
    // Only keyed cases carry a ZIP and street, which gives the model an address to check.
    if (c.keyedWithZip) {
        t.isSwiped = false;
        t.hasZip = true;
        t.avsZip = "30301";
        t.avsAddress = "1 Main Street";
    }
    if (c.tranCode == kTranDebitSale) {
        t.pinBlock = "1234567890ABCDEF";
        t.derivedKey = "FFFF9876543210E00001";
    }
    if (c.tranCode == kTranCreditReversal) t.originalSettleData = Settle("11   90100");
    t.BuildHostRequest(context_.parameters, clock_);

    CAuthorizationModel model(clock_);
    const hostsim::AuthorizationDecision decision = model.Decide(t.hostRequest);
    // The rule text is printed on failure, so a wrong case shows which rule the model chose.
    EXPECT_EQ(decision.fault, c.fault) << decision.rule;

    t.hostResponse = decision.reply;
    // The reply goes through the server's own reader, so the checks below test what the server
    // would conclude rather than the raw reply text.
    t.InterpretHostResponse(context_.crypto, context_.parameters, context_.sequence, clock_);
    EXPECT_EQ(t.isApproved, c.approved) << decision.rule;
    EXPECT_EQ(t.isPartialApproval, c.partial);
    EXPECT_EQ(t.authorizeAmount, c.authorizeAmount);
    EXPECT_EQ(t.responseText, c.responseText);
    EXPECT_EQ(t.avsResult, c.avsResult);
    EXPECT_EQ(t.cvvResult, c.cvvResult);
    EXPECT_EQ(t.balanceAmount, c.balance);
    EXPECT_EQ(t.returnCode, c.returnCode);
}

INSTANTIATE_TEST_SUITE_P(Rules, AuthorizationModelTest, ::testing::ValuesIn(kCases), CaseName());

TEST_F(HostRecordFixture, DatawireCodeRulesNameTheirReturnCode) {
    CAuthorizationModel model(clock_);
    // Amounts 1083 to 1088 map one to one onto return codes 8, 11, 203, 204, 205 and 206; the
    // table above checks only the fault at 1087.
    const std::pair<const char*, int> rules[] = {{"1083", 8},   {"1084", 11},  {"1085", 203},
                                                 {"1086", 204}, {"1087", 205}, {"1088", 206}};
    for (const auto& [cents, code] : rules) {
        CTransaction t = Swiped(kTranSale, "VISA");
        t.authorizeAmount = t.purchaseAmount = cents;
        t.BuildHostRequest(context_.parameters, clock_);
        const hostsim::AuthorizationDecision decision = model.Decide(t.hostRequest);
        EXPECT_EQ(decision.fault, SimFault::DatawireCode) << cents;
        EXPECT_EQ(decision.returnCode, code) << cents;
    }
}

TEST_F(HostRecordFixture, BalanceOfAnAccountEndingInZerosIsRefusedByTheServer) {
    CTransaction t = Swiped(kTranBalance, "M/C");
    // The digits before '=' end in 0000; the reader must take the reply as a host error, not as an
    // approval.
    t.cardData = "5500000000000000=2512101";
    t.BuildHostRequest(context_.parameters, clock_);
    CAuthorizationModel model(clock_);
    t.hostResponse = model.Decide(t.hostRequest).reply;
    t.InterpretHostResponse(context_.crypto, context_.parameters, context_.sequence, clock_);
    EXPECT_FALSE(t.isApproved);
    EXPECT_EQ(t.returnCode, kRcHostError);
}

TEST_F(HostRecordFixture, TokenRequestIsAnsweredWithATokenThatIsNotTheCardNumber) {
    // Setting parameter 13 to Y is what turns this sale into a token request here.
    SetParameters({{13, "Y"}});
    CTransaction t = Swiped(kTranSale, "VISA");
    t.BuildHostRequest(context_.parameters, clock_);
    CAuthorizationModel model(clock_);
    t.hostResponse = model.Decide(t.hostRequest).reply;
    t.InterpretHostResponse(context_.crypto, context_.parameters, context_.sequence, clock_);
    ASSERT_TRUE(t.isApproved);
    ASSERT_TRUE(t.accountToken.starts_with("TK:")) << t.accountToken;
    EXPECT_EQ(t.accountToken.find("4111111111111111"), std::string::npos);
    EXPECT_TRUE(t.accountToken.ends_with("1111|SIM1"));
}

TEST_F(HostRecordFixture, UnreadableRecordIsDeclinedNotApproved) {
    CAuthorizationModel model(clock_);
    // The raw texts go straight to Decide without BuildHostRequest; each must end as a decline
    // with INVALID RECORD, never as an approval.
    for (const char* record : {"", "E.1",
                               "E.1\x1C\x01\x02\x03\x04\x1C"
                               "11\x1C",
                               "E.1\x1Cpp@@\x1C"
                               "11\x1C"}) {
        CTransaction t = Swiped(kTranSale, "VISA");
        t.hostResponse = model.Decide(record).reply;
        t.InterpretHostResponse(context_.crypto, context_.parameters, context_.sequence, clock_);
        EXPECT_FALSE(t.isApproved);
        EXPECT_EQ(t.responseText, "INVALID RECORD");
    }
}

TEST_F(HostRecordFixture, RecordIsWrittenBackByteForByteAndMaskedWithoutCardData) {
    CTransaction t = Swiped(kTranDebitSale, "Debit");
    t.pinBlock = "1234567890ABCDEF";
    t.derivedKey = "FFFF9876543210E00001";
    t.BuildHostRequest(context_.parameters, clock_);
    const std::string& record = t.hostRequest;
    // Reading starts just after the first 0x1C, so the header before it stays outside the field
    // record, and the read must consume the rest exactly.
    size_t pos = record.find('\x1C') + 1;
    hostsim::CFieldRecord fields;
    std::string error;
    ASSERT_TRUE(fields.Read(record, pos, error)) << error;
    EXPECT_EQ(pos, record.size());
    // The header plus the unmasked write must equal the original request byte for byte.
    EXPECT_EQ(record.substr(0, record.find('\x1C') + 1) + fields.Write(false), record);
    const std::string masked = fields.Write(true);
    EXPECT_EQ(masked.find("411111111111"), std::string::npos);
    EXPECT_EQ(masked.find("2512101"), std::string::npos);
    EXPECT_EQ(masked.find("1234567890ABCDEF"), std::string::npos);
    // 12 X, the last four digits, '=' and one X for each of the 7 characters after it.
    EXPECT_NE(masked.find("XXXXXXXXXXXX1111=XXXXXXX"), std::string::npos);
}

TEST(FieldRecordTest, MasksCardVerificationAndLongDigitRuns) {
    // In field 21 only the four characters " 123" are masked, and in field 5 all but the last four
    // digits; MaskDigitRuns masks the 16-digit run before '=' but leaves the 4-digit and 11-digit
    // runs alone.
    EXPECT_EQ(hostsim::MaskCardField(21, "A014Y A0491 123A069"), "A014Y A0491XXXXA069");
    EXPECT_EQ(hostsim::MaskCardField(5, "5500000000000004"), "XXXXXXXXXXXX0004");
    EXPECT_EQ(hostsim::MaskDigitRuns("x4111111111111111=2512y12345678901z"), "xXXXXXXXXXXXX1111=2512y12345678901z");
}

}  // namespace
}  // namespace halvex::test

/*
 * Tests EncodeTransaction and DecodeTransaction, which write a CTransaction as a text record with
 * one name=value line per field and read it back. One test round-trips a reversal whose fields
 * need escaping and checks that the verification value is left out. A table of malformed records
 * checks that DecodeTransaction refuses each one.
 */
#include "core/TransactionRecord.h"

#include <gtest/gtest.h>

#include "core/TranCodes.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// The fields are chosen to stress the encoding: a backslash, an embedded NUL, a CR LF pair, a true
// flag, a counter and a negative queue id.
CTransaction Reversal() {
    CTransaction t;
    t.tranCodeId = kTranDebitReversal;
    t.tranCodeName = "Reversal";
    t.kind = kKindParsed;
    t.status = 1;
    t.account = "4111111111111111";
    t.cardData = "4111111111111111=3012\\x";
    // The length is given explicitly so the NUL byte stays inside the string.
    t.pinBlock = std::string("AB\0CD", 5);
    t.memo = "two\r\nlines";
    t.purchaseAmount = "1000";
    t.cvvData = "123";
    t.isSwiped = true;
    t.reversalAttempt = 2;
    t.queueId = -7;
    return t;
}

TEST(TransactionRecordTest, EveryKeptFieldComesBackExactlyWithoutTheVerificationValue) {
    CTransaction back;
    ASSERT_TRUE(DecodeTransaction(EncodeTransaction(Reversal()), back));
    const CTransaction sent = Reversal();
    EXPECT_EQ(back.tranCodeId, sent.tranCodeId);
    EXPECT_EQ(back.kind, sent.kind);
    EXPECT_EQ(back.cardData, sent.cardData);
    EXPECT_EQ(back.pinBlock, sent.pinBlock);
    EXPECT_EQ(back.memo, sent.memo);
    EXPECT_EQ(back.settleData, sent.settleData);
    EXPECT_TRUE(back.isSwiped);
    EXPECT_EQ(back.reversalAttempt, 2);
    EXPECT_EQ(back.queueId, -7);
    EXPECT_TRUE(back.cvvData.empty());
    // The record never contains the CVV text followed by a line end.
    EXPECT_EQ(EncodeTransaction(sent).find("123\n"), std::string::npos);
    // Re-encoding the decoded copy gives the same record, so no kept field was lost or altered on
    // the way.
    EXPECT_EQ(EncodeTransaction(back), EncodeTransaction(sent));
}

struct BadRecord {
    const char* name;
    std::string text;
};

class BadRecordTest : public testing::TestWithParam<BadRecord> {};

TEST_P(BadRecordTest, IsRefused) {
    CTransaction t;
    EXPECT_FALSE(DecodeTransaction(GetParam().text, t));
}

// Each text breaks one rule of the record. Every line must end in a newline and hold name=value
// with a known name. Backslash escapes must be complete and valid. A flag of 2 and a number with a
// trailing letter are refused.
INSTANTIATE_TEST_SUITE_P(Texts, BadRecordTest,
                         testing::Values(BadRecord{"Empty", ""}, BadRecord{"NoLineEnd", "account=4111"},
                                         BadRecord{"NoEquals", "account\n"}, BadRecord{"UnknownField", "pan=1\n"},
                                         BadRecord{"BadEscape", "memo=a\\q\n"}, BadRecord{"CutEscape", "memo=a\\\n"},
                                         BadRecord{"BadFlag", "isSwiped=2\n"},
                                         BadRecord{"BadNumber", "reversalAttempt=1x\n"}),
                         CaseName());

}  // namespace
}  // namespace halvex::test

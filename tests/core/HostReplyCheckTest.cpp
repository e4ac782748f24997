/*
 * Checks IsReadableHostReply, which decides whether a host reply record may be read at all.
 * Replies are built with the usual field layout, and most cases change one piece to cross a single
 * limit on bytes, code length, field width, digits or record length.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/hostrecord/HostReplyCheck.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

const std::string kFs = "\x1C";
const std::string kEsc = "\x1B";

// A reply of the usual shape: captured, approval, host date, then fields 4 to 8.
std::string Approval(const std::string& response, const std::string& field8 = "", const std::string& block = "") {
    // Fields 4 to 7 stay empty, and field8 is followed directly by block with no separator between
    // them.
    return "1" + kFs + response + kFs + "1214" + kFs + "Y" + kFs + kFs + kFs + kFs + field8 + block;
}

std::string TokenBlock(const std::string& token) {
    // Entries are tag 07 with the token length in three digits and the token, then a fixed second
    // entry. The group is ESC, A0SP, the entries' length in three digits, the entries and ESC. A
    // 50-character token gives 5+50+9=64 characters, so the group starts A0SP064.
    const std::string entries = "07" + std::string(3 - std::to_string(token.size()).size(), '0') +
                                std::to_string(token.size()) + token + "10004SIM1";
    std::string length = std::to_string(entries.size());
    return kEsc + "A0SP" + std::string(3 - length.size(), '0') + length + entries + kEsc;
}

struct ReadableCase {
    const char* name;
    std::string record;
    bool readable;
};

// Pairs such as FieldOfFifty and FieldOfFiftyOne, or TokenOfFieldWidth and TokenWiderThanAField,
// test each limit from both sides. NUL, BEL, DEL and bytes above 127 make a record unreadable, and
// so do seven characters after AP or AL, letters in amounts, and a third ESC. An empty record
// counts as readable.
const ReadableCase kCases[] = {
    {"Approval", Approval("AP012345"), true},
    {"Decline", "0" + kFs + "DECLINED", true},
    {"ZeroAuthAddressResult", "0" + kFs + "Y", true},
    {"EmptyRecord", "", true},
    {"BalanceBlockWithSeparators", Approval("AP000001", "", kEsc + "A06821" + kFs + "0001840C000000001234" + kEsc),
     true},
    {"TokenOfFieldWidth", Approval("AP000001", "", TokenBlock(std::string(50, '1'))), true},
    {"PartialAmountDigits", Approval("AL000001", "000000000500"), true},
    {"NulInApprovalCode",
     Approval(std::string("AP\0"
                          "12345",
                          8)),
     false},
    {"BellInDeclineText", "0" + kFs + "DECL\aINED", false},
    {"DeleteByte", Approval("AP01234\x7F"), false},
    {"HighByte", Approval("AP01234\xE9"), false},
    {"ThirdEsc", Approval("AP012345", "", kEsc + "A0660000000" + kEsc + kEsc), false},
    {"ApprovalCodeOfSeven", Approval("AP0123456"), false},
    {"PartialCodeOfSeven", Approval("AL0123456"), false},
    {"FieldOfFiftyOne", "0" + kFs + std::string(51, 'D'), false},
    {"FieldOfFifty", "0" + kFs + std::string(50, 'D'), true},
    {"PartialAmountWithLetters", Approval("AL000001", "00000000050O"), false},
    {"BalanceWithLetters", Approval("AP000001", "", kEsc + "A068210001840C0000000012X4" + kEsc), false},
    {"TokenWiderThanAField", Approval("AP000001", "", TokenBlock(std::string(51, '1'))), false},
    {"RecordBeyondItsLimit", Approval("AP012345") + kFs + std::string(1020, kFs[0]), false},
};

class HostReplyCheckTest : public testing::TestWithParam<ReadableCase> {};

TEST_P(HostReplyCheckTest, JudgesTheRecord) { EXPECT_EQ(IsReadableHostReply(GetParam().record), GetParam().readable); }

INSTANTIATE_TEST_SUITE_P(Records, HostReplyCheckTest, testing::ValuesIn(kCases), CaseName());

}  // namespace
}  // namespace halvex::test

/*
 * Drives CSettlementModel through whole settlement sessions and checks each answer it gives. Begin
 * takes a header and fills a context string that names the session. Each Continue call then takes
 * that context with one message, either a B.95 batch of details or the B.99 trailer, and writes
 * the answer and the injected fault it showed, if any; End closes the session. The parameterised
 * cases compare the details' count and absolute net with the trailer and check that record numbers
 * run in sequence. Separate tests cover a refused header, record numbers wrapping at 1000, the
 * dropping of old sessions, and faults set with SetFault.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SettlementModel.h"
#include "core/hostrecord/HostFieldList.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

using hostsim::CSettlementModel;

// kFs separates the fields of every message and answer built here.
const std::string kFs = "\x1C";
// A header that Begin accepts; the bad-header test shows that a short one is refused.
const std::string kHeader =
    "E.445566778899001"
    "00112233" +
    kFs + "@@@@" + kFs + "98";
// Detail answers and a session's opening answer equal this. An accepted trailer answers it
// followed by six more digits, which the NoControlNumber fault leaves out.
const std::string kAccepted = "0" + kFs + "OK";

struct Item {
    const char* code;  // "11" sale, "16" return
    // Always positive; the code decides whether the amount adds to or subtracts from the net.
    int cents;
};

// A detail record as the server writes it: swiped credit item with its record number.
std::string DetailRecord(const Item& item, int number) {
    // Fields go in by number, and Bitmap() and Text() render them. The record is the bitmap, the
    // transaction code and the text, joined by kFs.
    CHostFieldList fields;
    fields.Add(3, std::to_string(item.cents));
    fields.Add(4, "4111111111111111=2512");
    fields.Add(7, "1114");
    fields.Add(22, "012345");
    std::string recordNumber = std::to_string(number);
    // Only the last three digits of the record number are sent: 7 stays "7", 1000 becomes "000"
    // and 1234 becomes "234".
    fields.Add(23, recordNumber.substr(recordNumber.size() > 3 ? recordNumber.size() - 3 : 0));
    return fields.Bitmap() + kFs + item.code + kFs + fields.Text();
}

std::string Trailer(int count, long total) {
    char text[64];
    // The count is taken modulo 1000 and written as three digits, so 1000 records are written
    // "000".
    std::snprintf(text, sizeof text, "%03d", count % 1000);
    std::string trailer = "B.99" + kFs + "@@A`" + kFs + "99" + kFs + text + kFs;
    // The total is taken modulo 100000000 and written as eight digits: 1000 becomes "00001000".
    std::snprintf(text, sizeof text, "%08ld", total % 100000000);
    return trailer + text;
}

struct SettlementCase {
    const char* name;
    std::vector<Item> items;
    int trailerCount;  // -1: the true count
    long trailerTotal;  // -1: the true absolute net
    int badRecordNumberAt;  // 0: none; else the item (1-based) that carries a wrong number
    const char* lastAnswer;  // the answer to the last record sent
};

// In ReturnCountsNegative a 1000 sale less a 400 return nets 600. In OnlyAReturn the net is -400
// and the trailer carries 400. In TotalMismatch, 1400 is the unsigned sum rather than the net of
// 600. In RecordNumberOutOfSequence the third item goes out as 7 instead of 3.
const SettlementCase kCases[] = {
    {"ThreeItemsAccepted", {{"11", 1000}, {"11", 250}, {"11", 5}}, -1, -1, 0, "0\x1COK000001"},
    {"ReturnCountsNegative", {{"11", 1000}, {"16", 400}}, 2, 600, 0, "0\x1COK000001"},
    {"OnlyAReturnSendsItsAbsoluteTotal", {{"16", 400}}, 1, 400, 0, "0\x1COK000001"},
    {"CountMismatch",
     {{"11", 1000}, {"11", 250}},
     3,
     -1,
     0,
     "1\x1C"
     "COUNT MISMATCH"},
    {"TotalMismatch", {{"11", 1000}, {"16", 400}}, -1, 1400, 0, "1\x1CTOTAL MISMATCH"},
    {"RecordNumberOutOfSequence",
     {{"11", 1000}, {"11", 250}, {"11", 5}},
     -1,
     -1,
     3,
     "1\x1CRECORD NUMBER OUT OF SEQUENCE"},
};

class SettlementModelTest : public ::testing::TestWithParam<SettlementCase> {};

TEST_P(SettlementModelTest, ChecksDetailsAgainstTheTrailer) {
    const SettlementCase& c = GetParam();
    CSettlementModel model;
    std::string context;
    ASSERT_EQ(model.Begin(kHeader, context), kAccepted);
    std::string answer;
    hostsim::SettleFault shown = hostsim::SettleFault::None;
    long net = 0;
    // Details go two per B.95 message, so a third item starts a second message. Sending stops at
    // the first answer that is not kAccepted.
    for (size_t i = 0; i < c.items.size(); i += 2) {
        std::string message = "B.95" + kFs;
        for (size_t j = i; j < std::min(i + 2, c.items.size()); ++j) {
            // j is 0-based and record numbers start at 1, so badRecordNumberAt names items
            // 1-based.
            const int number = static_cast<int>(j) + 1 == c.badRecordNumberAt ? 7 : static_cast<int>(j) + 1;
            message += DetailRecord(c.items[j], number);
            net += (std::string(c.items[j].code) == "16" ? -1 : 1) * c.items[j].cents;
        }
        ASSERT_TRUE(model.Continue(context, message, answer, shown));
        if (answer != kAccepted) break;
    }
    // The trailer is sent only when every detail batch was accepted, so the out-of-sequence case
    // ends with the detail's answer.
    if (answer == kAccepted) {
        const int count = c.trailerCount >= 0 ? c.trailerCount : static_cast<int>(c.items.size());
        // A trailerTotal of -1 uses the absolute value of the signed net.
        const long total = c.trailerTotal >= 0 ? c.trailerTotal : (net < 0 ? -net : net);
        ASSERT_TRUE(model.Continue(context, Trailer(count, total), answer, shown));
    }
    EXPECT_EQ(answer, c.lastAnswer);
    // End still finds the session after a refused count, total or record number.
    EXPECT_TRUE(model.End(context));
    // Once the session is ended, the model no longer knows the context and Continue returns false.
    EXPECT_FALSE(model.Continue(context, Trailer(0, 0), answer, shown));
}

INSTANTIATE_TEST_SUITE_P(Sessions, SettlementModelTest, ::testing::ValuesIn(kCases), CaseName());

TEST(SettlementModelSessionTest, RefusesABadHeaderAndEverythingAfterIt) {
    CSettlementModel model;
    std::string context;
    // After a refused header, Continue still returns true for that context but answers SESSION
    // REFUSED to whatever follows.
    EXPECT_EQ(model.Begin("E.1" + kFs + "@@@@", context), "1" + kFs + "INVALID HEADER");
    std::string answer;
    hostsim::SettleFault shown = hostsim::SettleFault::None;
    ASSERT_TRUE(model.Continue(context, Trailer(0, 0), answer, shown));
    EXPECT_EQ(answer, "1" + kFs + "SESSION REFUSED");
}

TEST(SettlementModelSessionTest, ThousandthRecordCarriesNumberZeroAndOldSessionsAreDropped) {
    CSettlementModel model;
    std::string context;
    ASSERT_EQ(model.Begin(kHeader, context), kAccepted);
    std::string answer;
    hostsim::SettleFault shown = hostsim::SettleFault::None;
    // One detail goes in each message; record 1000 goes out as "000" and must still count as in
    // sequence.
    for (int number = 1; number <= 1000; ++number) {
        ASSERT_TRUE(model.Continue(context, "B.95" + kFs + DetailRecord({"11", 1}, number), answer, shown));
        ASSERT_EQ(answer, kAccepted) << number;
    }
    // The count of 1000 is written "000" and the total is 1000 cents; both must match the details.
    ASSERT_TRUE(model.Continue(context, Trailer(1000, 1000), answer, shown));
    EXPECT_EQ(answer, "0" + kFs + "OK000001");
    // Opening kMaxSessions further sessions pushes out the first one: the open count stays at the
    // limit and End no longer finds the first context.
    for (size_t i = 0; i < CSettlementModel::kMaxSessions; ++i) {
        std::string other;
        model.Begin(kHeader, other);
    }
    EXPECT_EQ(model.OpenSessions(), CSettlementModel::kMaxSessions);
    EXPECT_FALSE(model.End(context));
}

struct FaultCase {
    const char* name;
    hostsim::SettleFault fault;
    bool atDetail;  // shown in the detail's answer (else the trailer's)
    const char* answer;  // the answer that shows it
};

// LoseTrailer and OtherSession answer the trailer normally, so only the returned fault shows that
// they acted. GarbledAnswer puts bytes in front of the normal answer, and ShortAnswer cuts the
// answer to its first character.
const FaultCase kFaultCases[] = {
    {"RefuseDetail", hostsim::SettleFault::RefuseDetail, true,
     "1\x1C"
     "DETAIL REFUSED"},
    {"LoseTrailer", hostsim::SettleFault::LoseTrailer, false, "0\x1COK000001"},
    {"ShortAnswer", hostsim::SettleFault::ShortAnswer, false, "0"},
    {"GarbledAnswer", hostsim::SettleFault::GarbledAnswer, false,
     "\x7F\x01"
     "0\x1COK000001"},
    {"NoControlNumber", hostsim::SettleFault::NoControlNumber, false, "0\x1COK"},
    {"OtherSession", hostsim::SettleFault::OtherSession, false, "0\x1COK000001"},
};

class SettlementFaultTest : public ::testing::TestWithParam<FaultCase> {};

// The fault hits the first session only; the next one settles normally.
TEST_P(SettlementFaultTest, ShownOnceInTheFirstSessionThatFits) {
    CSettlementModel model;
    model.SetFault(GetParam().fault);
    for (int session = 1; session <= 2; ++session) {
        std::string context, answer;
        hostsim::SettleFault shown = hostsim::SettleFault::None;
        ASSERT_EQ(model.Begin(kHeader, context), kAccepted);
        ASSERT_TRUE(model.Continue(context, "B.95" + kFs + DetailRecord({"11", 1000}, 1), answer, shown));
        // A fault shown at the detail ends session 1 there, and its trailer is never sent.
        if (session == 1 && GetParam().atDetail) {
            EXPECT_EQ(answer, GetParam().answer);
            EXPECT_EQ(shown, GetParam().fault);
            continue;
        }
        ASSERT_EQ(answer, kAccepted);
        ASSERT_TRUE(model.Continue(context, Trailer(1, 1000), answer, shown));
        if (session == 1) {
            EXPECT_EQ(answer, GetParam().answer);
            EXPECT_EQ(shown, GetParam().fault);
        } else {
            // Only the first four characters are compared with kAccepted, because the rest of the
            // trailer's answer is the control number.
            EXPECT_EQ(answer.substr(0, 4), kAccepted);
            EXPECT_EQ(shown, hostsim::SettleFault::None);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SettlementFaultTest, ::testing::ValuesIn(kFaultCases), CaseName());

}  // namespace
}  // namespace halvex::test

/*
 * Runs each line of a table through MaskLogLine and compares the result with the expected text. An
 * encrypted frame from FS up to "sent to" or "received from" becomes " Encrypted Msg ]", and only
 * the first span between each marker pair is dropped. The administrative tag goes together with
 * its next character. Card numbers of 13 and 16 digits that pass the check digit keep only their
 * last four digits, whether bare or in groups of four joined by one blank or dash. The content of
 * UserTraceData shows control bytes as hex in angle brackets and is cut to 128 characters with a
 * count of the rest.
 */
#include "base/log/LogMasking.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

namespace halvex {
namespace {

// name becomes the test's name through CaseName, line is the raw input, and written is the exact
// output expected.
struct MaskingCase {
    const char* name;
    std::string line;
    // For a card number cut at the trace limit, the kept digits are still masked: 120 Ts plus 8 Xs
    // fill the 128 characters and the other 8 are only counted.
    std::string written;
};

// 4111111111111111 and 5454545454545454 pass the check digit; 4111111111111112 does not.
const MaskingCase kCases[] = {
    {"EncryptedFrameBeforeSentTo",
     "[\x1C"
     "2"
     "00\x02"
     "CIPHER\x11"
     "KEY\x12\x03] sent to 10.1.1.20:0412",
     "[ Encrypted Msg ] sent to 10.1.1.20:0412"},
    {"EncryptedFrameBeforeReceivedFrom",
     "Msg \x1C"
     "1abc received from 10.0.0.1",
     "Msg  Encrypted Msg ] received from 10.0.0.1"},
    {"MarkerWithoutDirectionIsUnchanged",
     "x\x1C"
     "1abc\x11"
     "k\x12"
     " tail",
     "x\x1C"
     "1abc\x11"
     "k\x12"
     " tail"},
    {"SentToIsSearchedAnywhereInTheLine",
     "sent to A \x1C"
     "2data",
     "sent to A  Encrypted Msg ] sent to A \x1C"
     "2data"},
    {"KeyAndChallengeSpansRemoved",
     "Greeting\x11"
     "PUBKEY\x12"
     " and \x1E"
     "CHALLENGE\x1F"
     " end",
     "Greeting and  end"},
    {"OnlyFirstKeySpanRemoved",
     "a\x11"
     "1\x12"
     "b\x11"
     "2\x12"
     "c",
     "ab\x11"
     "2\x12"
     "c"},
    {"UnclosedSpanKept",
     "a\x11"
     "never closed",
     "a\x11"
     "never closed"},
    {"AdministrativeTagAndNextCharRemoved", "TranType=Administrative;Merchant=1", "Merchant=1"},
    {"AdministrativeTagAtEnd", "x TranType=Administrative", "x "},
    {"CardNumberAlone", "4111111111111111", "XXXXXXXXXXXX1111"},
    {"CardNumberInsideFields", "AcctNo=5454545454545454;ExpDate=1230", "AcctNo=XXXXXXXXXXXX5454;ExpDate=1230"},
    {"CardNumberAtStartAndEnd", "4111111111111111 and 5454545454545454", "XXXXXXXXXXXX1111 and XXXXXXXXXXXX5454"},
    {"TrackData", ";4111111111111111=2512101123?", ";XXXXXXXXXXXX1111=2512101123?"},
    {"DigitRunFailingCheckDigitStays", "Ref=4111111111111112", "Ref=4111111111111112"},
    {"ShortAndLongRunsStay", "Id=123456789012 Batch=41111111111111111111",
     "Id=123456789012 Batch=41111111111111111111"},
    {"ThirteenDigitVisa", "4222222222222", "XXXXXXXXX2222"},
    {"GroupedWithBlanks", "Memo=4000 0566 5566 5556 thanks", "Memo=XXXX XXXX XXXX 5556 thanks"},
    {"GroupedWithDashes", "4000-0566-5566-5556", "XXXX-XXXX-XXXX-5556"},
    {"GroupedNextToOtherFigures", "ref 12 4000 0566 5566 5556 2512", "ref 12 XXXX XXXX XXXX 5556 2512"},
    {"GroupedFailingCheckDigitStays", "4000 0566 5566 5557", "4000 0566 5566 5557"},
    {"DoubleBlankDoesNotJoin", "4000  0566 5566 5556", "4000  0566 5566 5556"},
    {"CardNumberCutByTheTraceLimit", "<UserTraceData>" + std::string(120, 'T') + "4111111111111111</UserTraceData>",
     "<UserTraceData>" + std::string(120, 'T') + "XXXXXXXX<8 more characters></UserTraceData>"},
    // A client's trace may hold anything, tags and entry separators included.
    {"TraceCannotForgeAnEntry",
     "<TextResponse>t</TextResponse><UserTraceData>a\n----------\n[00:00:00] forged\x7F</UserTraceData>\r\n] sent to A",
     "<TextResponse>t</TextResponse><UserTraceData>a<0A>----------<0A>[00:00:00] forged<7F></UserTraceData>\r\n] sent "
     "to "
     "A"},
    {"TraceWithItsOwnTags", "<UserTraceData></UserTraceData>\n\x11</UserTraceData>",
     "<UserTraceData></UserTraceData><0A><11></UserTraceData>"},
    {"LongTraceIsCut", "<UserTraceData>" + std::string(200, 'T') + "</UserTraceData>",
     "<UserTraceData>" + std::string(128, 'T') + "<72 more characters></UserTraceData>"},
};

class LogMaskingTest : public testing::TestWithParam<MaskingCase> {};

TEST_P(LogMaskingTest, WritesTheMaskedLine) { EXPECT_EQ(MaskLogLine(GetParam().line), GetParam().written); }

INSTANTIATE_TEST_SUITE_P(Lines, LogMaskingTest, testing::ValuesIn(kCases), test::CaseName());

}  // namespace
}  // namespace halvex

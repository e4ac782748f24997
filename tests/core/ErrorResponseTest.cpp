/*
 * Checks how a CTransaction turns a return code into the error answer sent to the lane.
 * AnswerForReturnCode maps each code to the code and text that get written. BuildErrorResponse
 * wraps those in an XML error document inside a clear frame, stores that frame in responseFrame
 * and moves kind to a rejected state. ClearFrame and ErrorDocument rebuild the expected bytes by
 * hand, so any change of spacing, line ends or element order in the built document fails these
 * tests.
 */
#include <gtest/gtest.h>

#include "base/ClientFrame.h"
#include "base/config/ParameterSnapshot.h"
#include "base/config/Settings.h"
#include "core/CoreFixture.h"
#include "core/ReturnCodes.h"
#include "core/Transaction.h"
#include "security/CryptoService.h"

namespace halvex::test {
namespace {

// Builds the frame with a first digit of 0, which is what BuildClientFrame and FrameResponse
// produce when their flag is false; the document sits between the \x02 and \x03 marks.
std::string ClearFrame(const std::string& document) {
    return std::string(
               "\x1c"
               "000\x02") +
           document + "\x03";
}

// The code is inserted as given, so callers pass the six-digit written form, for example 1001 as
// 001001. The trace fills UserTraceData and may be empty.
std::string ErrorDocument(const char* code, const std::string& text, const char* trace) {
    return "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
           "\t\t<QPXXReturnCode>" +
           std::string(code) +
           "</QPXXReturnCode>\r\n"
           "\t\t<CmdStatus>Error</CmdStatus>\r\n"
           "\t\t<TextResponse>" +
           text +
           "</TextResponse>\r\n"
           "\t\t<UserTraceData>" +
           trace +
           "</UserTraceData>\r\n"
           "\t</CmdResponse>\r\n</RStream>\r\n";
}

// Error answers go out in clear: the crypto service they are built with is never started.
class ErrorResponseTest : public testing::Test {
protected:
    CCryptoService crypto_{CSettings{}};
};

TEST_F(ErrorResponseTest, RejectedRequestGetsTheClearErrorFrame) {
    CTransaction t;
    t.returnCode = kRcFieldTranCode;
    t.userTraceData = "LANE7";
    const std::string frame = t.BuildErrorResponse();
    // kRcFieldTranCode is written as 100219 with its text, and the trace set on the transaction is
    // echoed back unchanged.
    EXPECT_EQ(frame, ClearFrame(ErrorDocument("100219", "Invalid Field - Invalid TranCode.", "LANE7")));
    EXPECT_EQ(t.responseFrame, frame);
    EXPECT_EQ(t.kind, kKindRejected);
}

TEST_F(ErrorResponseTest, TextsOfTheReturnCodes) {
    struct Case {
        int code;
        const char* errorText;
        int writtenCode;
        const char* text;
    };
    // Each row is code, errorText, written code, text. Only the listed codes keep their number;
    // every other code here, including 0, negatives and 8888 itself, becomes 8888 with "Error to
    // be defined.". For 1501 the errorText is appended after a colon, and for 4003 it replaces the
    // text entirely.
    const Case cases[] = {
        {4010, "", 4010, "Unrecognized Request Format."},
        {1004, "", 1004, "Insufficient Fields "},
        {4201, "", 4201, "ZAVORevodI Upgrade Required"},
        {4020, "", 4020, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
        {1501, "disk full", 1501, "Scratch Write Database Error:disk full"},
        {4003, "HOST DOWN", 4003, "HOST DOWN"},
        {100257, "", 100257, "Invalid Field - Lane ID"},
        {100201, "", 100201, "Invalid Field - Transaction Type"},
        {100240, "", 8888, "Error to be defined."},
        {100256, "", 8888, "Error to be defined."},
        {1000, "", 8888, "Error to be defined."},
        {2007, "", 8888, "Error to be defined."},
        {0, "", 8888, "Error to be defined."},
        {-5, "", 8888, "Error to be defined."},
        {8888, "", 8888, "Error to be defined."},
    };
    for (const Case& c : cases) {
        const ReturnCodeAnswer answer = AnswerForReturnCode(c.code, c.errorText);
        EXPECT_EQ(answer.code, c.writtenCode) << c.code;
        EXPECT_EQ(answer.text, c.text) << c.code;
    }
}

TEST_F(ErrorResponseTest, UndefinedCodeIsWrittenAs008888) {
    CTransaction t;
    t.returnCode = 100240;
    // 100240 is not kept, so 8888 is written padded to six digits as 008888; with no trace set,
    // the UserTraceData element is empty.
    EXPECT_EQ(t.BuildErrorResponse(), ClearFrame(ErrorDocument("008888", "Error to be defined.", "")));
}

TEST_F(ErrorResponseTest, ExclusiveRequestStaysMarkedExclusive) {
    CTransaction t;
    t.kind = kKindExclusive;
    t.returnCode = kRcBatchSettlementInProgress;
    t.BuildErrorResponse();
    EXPECT_EQ(t.kind, kKindExclusiveRejected);
    // A second call keeps kKindExclusiveRejected rather than dropping to kKindRejected; only a
    // non-exclusive kind such as kKindParsed becomes kKindRejected.
    t.BuildErrorResponse();
    EXPECT_EQ(t.kind, kKindExclusiveRejected);

    CTransaction parsed;
    parsed.kind = kKindParsed;
    parsed.BuildErrorResponse();
    EXPECT_EQ(parsed.kind, kKindRejected);
}

TEST_F(ErrorResponseTest, AbortKeepsItsFrameAndCompleteLocallyRefusesHostWork) {
    CTransaction abort;
    abort.kind = kKindAbort;
    abort.responseFrame = "unchanged";
    // On an abort, BuildResponse returns the frame already in responseFrame and takes nothing from
    // its first argument.
    EXPECT_EQ(abort.BuildResponse("ignored", crypto_, CParameterSnapshot()), "unchanged");

    CTransaction sale;
    sale.kind = kKindParsed;
    sale.tranCodeId = 1;
    // With tranCodeId 1, CompleteLocally answers General Failure, return code 1001 written as
    // 001001, in a clear frame and leaves isApproved false.
    EXPECT_EQ(sale.CompleteLocally(crypto_, CParameterSnapshot()),
              ClearFrame(ErrorDocument("001001", "General Failure.", "")));
    EXPECT_FALSE(sale.isApproved);
}

TEST(ClientFrameTest, FramesCarryModeReservedDigitsAndMarks) {
    // The flag sets the first digit after \x1c: true gives 2 and false gives 0. An empty body
    // still gets both the \x02 and \x03 marks.
    EXPECT_EQ(BuildClientFrame("ABC", true), std::string("\x1c"
                                                         "200\x02"
                                                         "ABC\x03"));
    EXPECT_EQ(FrameResponse("", false), std::string("\x1c"
                                                    "000\x02\x03"));
}

}  // namespace
}  // namespace halvex::test

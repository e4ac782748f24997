/*
 * Checks the two log maskers against fixed cases. MaskDecryptedRequest keeps a decrypted field
 * list readable but hides card data. MaskUndecryptedFrame reduces a raw frame to its lane prefix
 * and the lengths of its parts. Each case pairs an input with the exact text expected, and its
 * name becomes the parameterised test's name.
 */
#include "core/RequestLogMask.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

namespace halvex {
namespace {

// One case: its test name, the input handed to the masker, and the exact masked text expected
// back.
struct MaskCase {
    const char* name;
    std::string text;
    std::string shown;
};

// The separator between key=value pairs. The undecrypted masker prints it as <FS> once it has
// found it.
const std::string FS = "\x1C";

// An account number keeps its last four digits only when it is longer than four: AcctNo=123 stays,
// and 123456789 becomes XXXXX6789. Expiry, CVV, PIN block and everything after '=' in a track are
// replaced character for character with X. Control bytes in any value become two hex digits in
// angle brackets.
const MaskCase kDecrypted[] = {
    {"TrackKeepsLastFourAndSeparators", "TranCode=Sale" + FS + "Track2=4111111111111111=2512101123",
     "TranCode=Sale" + FS + "Track2=XXXXXXXXXXXX1111=XXXXXXXXXX"},
    {"TrackWithoutSeparator", "Track2=4111111111111111" + FS + "Purchase=1.00",
     "Track2=XXXXXXXXXXXX1111" + FS + "Purchase=1.00"},
    {"TrackWinsOverKeyedFieldsWhichOnlyTheCardCheckMasks",
     "Track2=5454545454545454=25" + FS + "AcctNo=4111111111111111",
     "Track2=XXXXXXXXXXXX5454=XX" + FS + "AcctNo=XXXXXXXXXXXX1111"},
    {"KeyedAccountAndExpiryAsLastFields", "Purchase=1.00" + FS + "ExpDate=1225" + FS + "AcctNo=4111111111111111",
     "Purchase=1.00" + FS + "ExpDate=XXXX" + FS + "AcctNo=XXXXXXXXXXXX1111"},
    {"CvvAndPinBlock", "CVVData=123" + FS + "PINBlock=ABCDEF0123456789" + FS + "Memo=x",
     "CVVData=XXX" + FS + "PINBlock=XXXXXXXXXXXXXXXX" + FS + "Memo=x"},
    {"ShortAccountKeepsWhatThereIs", "AcctNo=123", "AcctNo=123"},
    {"EveryOccurrenceOfARepeatedKey", "CVVData=X" + FS + "CVVData=7531" + FS + "AcctNo=1" + FS + "AcctNo=123456789",
     "CVVData=X" + FS + "CVVData=XXXX" + FS + "AcctNo=1" + FS + "AcctNo=XXXXX6789"},
    {"SecondTrack", "Track2=4111111111111111=25" + FS + "Track2=5454545454545454=2612",
     "Track2=XXXXXXXXXXXX1111=XX" + FS + "Track2=XXXXXXXXXXXX5454=XXXX"},
    {"ControlBytesInValuesShownAsCodes", "Memo=a\r\n----------" + FS + "ClientID=L\x07",
     "Memo=a<0D><0A>----------" + FS + "ClientID=L<07>"},
};

class DecryptedMaskTest : public testing::TestWithParam<MaskCase> {};
TEST_P(DecryptedMaskTest, ShowsOnlyWhatMayBeLogged) {
    EXPECT_EQ(MaskDecryptedRequest(GetParam().text), GetParam().shown);
}
INSTANTIATE_TEST_SUITE_P(Fields, DecryptedMaskTest, testing::ValuesIn(kDecrypted), test::CaseName());

// The character right after the first separator is shown as it stands. The rest, up to the 0x11
// byte, is counted as payload: 00, the 0x02 byte and ABCDEF0123 give 13. The bytes between 0x11
// and 0x12 count as the key block. A separator that is the last character is not taken as a frame
// mark. A prefix longer than 128 characters is cut, with a count of the rest: 130 becomes 128 plus
// 2.
const MaskCase kUndecrypted[] = {
    {"EncryptedFrameWithKeyBlock",
     "LANE7" + FS +
         "200\x02"
         "ABCDEF0123\x11"
         "0102A0B0\x12",
     "LANE7<FS>2<payload 13 characters><key block 8 characters>"},
    {"ClearFrame",
     FS + "000\x02"
          "AcctNo=4111111111111111",
     "<FS>0<payload 26 characters>"},
    {"NoPayloadMark", "T" + FS + "2xyz", "T<FS>2<no payload mark><payload 3 characters>"},
    {"NoFrameMark", "%B4111111111111111^CARDHOLDER^2512?", "<35 characters without a frame mark>"},
    {"FrameMarkAtTheEnd", "abc" + FS, "<4 characters without a frame mark>"},
    {"TraceControlBytesShownAsCodes",
     "a\n----------\n\x03" + FS +
         "2\x02"
         "AB",
     "a<0A>----------<0A><03><FS>2<payload 3 characters>"},
    {"LongTraceIsCut", std::string(130, 'T') + FS + "2\x02",
     std::string(128, 'T') + "<2 more characters><FS>2<payload 1 characters>"},
};

class UndecryptedMaskTest : public testing::TestWithParam<MaskCase> {};
TEST_P(UndecryptedMaskTest, ShowsLengthsOnly) { EXPECT_EQ(MaskUndecryptedFrame(GetParam().text), GetParam().shown); }
INSTANTIATE_TEST_SUITE_P(Frames, UndecryptedMaskTest, testing::ValuesIn(kUndecrypted), test::CaseName());

}  // namespace
}  // namespace halvex

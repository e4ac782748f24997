/*
 * Tests how CDatawireChannel builds request envelopes, and the free helpers that escape payloads
 * and read replies. Each channel test compares the text from GetPendingRequest byte for byte with
 * an HTTP head and XML document that Head and Document assemble. The fixture's SetUp builds a
 * fresh channel and sets its host before every test. Running several Build calls in sequence shows
 * that each one leaves only its own request pending. The remaining tests feed small inputs to the
 * helpers for escaping, XML reads, reply completeness, HTTP status, leading numbers and error
 * texts.
 */
#include <gtest/gtest.h>

#include <memory>

#include "host/HostFixture.h"
#include "host/datawire/DatawireChannel.h"
#include "host/datawire/DatawireEnvelope.h"
#include "host/datawire/DatawireErrors.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// This value is passed to every Build call, and Document writes the same value into ClientRef, so
// the two must stay equal for the expected text to match.
constexpr const char* kClientRef = "0000042V000500";

// The expected POST head has its headers in the channel's fixed order, because comparison is
// exact. Content-Length is computed from the body, so a 120-byte body gives "Content-Length: 120".
std::string Head(const std::string& body) {
    return "POST /sd HTTP/1.1\r\nUser-Agent: vxnapi_xml_3_2_0_19\r\nHost: vxn.example.net\r\nAccept: */*\r\n"
           "Connection: Keep-Alive\r\nCache-Control: no-cache\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: text/xml\r\n\r\n" + body;
}

// The request block is wrapped in the XML declaration and a ReqClientID section, using tab indents
// and CRLF line ends. Any whitespace difference from the channel's output fails the test.
std::string Document(const std::string& block) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Request>\r\n\t<ReqClientID>\r\n"
           "\t\t<DID>00011122233344455566</DID>\r\n\t\t<App>MOVARELHALVEXXML</App>\r\n"
           "\t\t<Auth>445566778899001|00112233</Auth>\r\n\t\t<ClientRef>0000042V000500</ClientRef>\r\n"
           "\t</ReqClientID>\r\n" +
           block + "</Request>\r\n";
}

class DatawireRequestTest : public HostFixture {
protected:
    // The base SetUp runs first. SetHost must follow construction, because the Host header in
    // every expectation comes from it.
    void SetUp() override {
        HostFixture::SetUp();
        channel_ = std::make_unique<CDatawireChannel>(provider_, Options());
        channel_->SetHost("vxn.example.net");
    }
    CSecurityProvider provider_;
    std::unique_ptr<CDatawireChannel> channel_;  // over the parameters SetUp stored
};

TEST_F(DatawireRequestTest, TransactionCarriesTheEscapedPayload) {
    // The length of 6 is given explicitly so the input stays exactly A, 1, space, B, 0x1C, 0xE9.
    // Letters and digits pass unchanged. The space becomes |20, 0x1C becomes |1c and 0xE9 becomes
    // |e9, in lower-case hex.
    channel_->BuildTransaction(std::string("A1 B\x1C\xE9", 6), kClientRef);
    EXPECT_EQ(
        channel_->GetPendingRequest(),
        Head(Document("\t<Transaction>\r\n\t\t<ServiceID>116</ServiceID>\r\n\t\t<Payload>A1|20B|1c|e9</Payload>\r\n"
                      "\t</Transaction>\r\n")));
}

// This fixture has captured no session, so SessionTransaction and TerminateSession are written
// with an empty SessionContext. Terminate also has an empty Payload, and Ping carries only
// ServiceID.
TEST_F(DatawireRequestTest, SessionRequestsAndPing) {
    channel_->BuildInitiateSession("H1", kClientRef);
    EXPECT_EQ(channel_->GetPendingRequest(),
              Head(Document("\t<InitiateSession>\r\n\t\t<ServiceID>116</ServiceID>\r\n\t\t<Payload>H1</Payload>\r\n"
                            "\t</InitiateSession>\r\n")));
    // "D 1" escapes to "D|201": the space becomes |20 and the digit 1 stays as it is.
    channel_->BuildSessionTransaction("D 1", kClientRef);
    EXPECT_EQ(channel_->GetPendingRequest(),
              Head(Document("\t<SessionTransaction>\r\n\t\t<SessionContext></SessionContext>\r\n"
                            "\t\t<Payload>D|201</Payload>\r\n\t</SessionTransaction>\r\n")));
    channel_->BuildTerminateSession(kClientRef);
    EXPECT_EQ(channel_->GetPendingRequest(),
              Head(Document("\t<TerminateSession>\r\n\t\t<SessionContext></SessionContext>\r\n"
                            "\t\t<Payload></Payload>\r\n\t</TerminateSession>\r\n")));
    channel_->BuildPing(kClientRef);
    EXPECT_EQ(channel_->GetPendingRequest(),
              Head(Document("\t<Ping>\r\n\t\t<ServiceID>116</ServiceID>\r\n\t</Ping>\r\n")));
}

TEST_F(DatawireRequestTest, DiscoveryIsAGetWithoutBody) {
    // Discovery is a GET that puts the service in the path. It has no Content-Length or
    // Content-Type, and the head ends at the blank line.
    channel_->BuildDiscoveryRequest();
    EXPECT_EQ(channel_->GetPendingRequest(),
              "GET /sd/116 HTTP/1.1\r\nUser-Agent: vxnapi_xml_3_2_0_19\r\nHost: vxn.example.net\r\nAccept: */*\r\n"
              "Connection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n");
}

// Every byte other than a letter or digit becomes '|' plus two lower-case hex digits. The second
// input needs an explicit length of 5 because it starts with NUL, and it gives "|00z9|2e|ff".
TEST(PayloadEscapeTest, EscapesEverythingButLettersAndDigits) {
    EXPECT_EQ(PayloadEscape("A B"), "A|20B");
    EXPECT_EQ(PayloadEscape(std::string("\x00z9.\xFF", 5)), "|00z9|2e|ff");
    // All 256 byte values must survive the escape and unescape round trip unchanged.
    const std::string all = [] {
        std::string bytes;
        for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
        return bytes;
    }();
    EXPECT_EQ(PayloadUnescape(PayloadEscape(all)), all);
}

// After '|' the reader takes up to two hex digits in either case. A non-hex character ends the
// read and is consumed, and if no digit was read the byte is 0. At the end of input, whatever was
// read so far becomes the byte.
TEST(PayloadEscapeTest, UnescapeReadsUpToTwoHexDigits) {
    EXPECT_EQ(PayloadUnescape("OK|1cX"), std::string("OK\x1CX"));
    EXPECT_EQ(PayloadUnescape("|4A|4a"), "JJ");
    EXPECT_EQ(PayloadUnescape("|4zQ"), std::string("\x04Q"));  // reading stops at z, z is consumed
    EXPECT_EQ(PayloadUnescape("|zzQ"), std::string("\x00Q", 2));  // nothing read counts as 0
    EXPECT_EQ(PayloadUnescape("a|4"), std::string("a\x04"));
    EXPECT_EQ(PayloadUnescape("a|"), std::string("a\x00", 2));
}

struct XmlCase {
    const char* name;
    const char* xml;
    const char* element;
    const char* attribute;  // null: element text
    const char* expected;
};

class XmlReadTest : public testing::TestWithParam<XmlCase> {};

TEST_P(XmlReadTest, Reads) {
    const XmlCase& c = GetParam();
    // A null attribute selects the element-text read; otherwise the attribute of the named element
    // is read.
    EXPECT_EQ(c.attribute == nullptr ? GetXmlElement(c.xml, c.element) : GetXmlAttribute(c.xml, c.element, c.attribute),
              c.expected);
}

// Element text comes back untrimmed and matched case-sensitively, and an unclosed element gives
// "". Attribute values are trimmed, may use either quote, and are found in self-closing tags. An
// unbalanced quote before "/>" still gives OK. An unquoted value, or a tag with no "/>" and no
// closing element, gives "".
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlReadTest,
    testing::Values(XmlCase{"ElementText", "<a><B> x </B></a>", "B", nullptr, " x "},
                    XmlCase{"ElementCaseSensitive", "<b>1</b><B>2</B>", "B", nullptr, "2"},
                    XmlCase{"ElementUnclosed", "<B>1", "B", nullptr, ""},
                    XmlCase{"ElementEmpty", "<B></B>", "B", nullptr, ""},
                    XmlCase{"DoubleQuoted", "<Status StatusCode=\"OK\"></Status>", "Status", "StatusCode", "OK"},
                    XmlCase{"SingleQuotedTrimmed", "<Status StatusCode=' Timeout '></Status>", "Status", "StatusCode",
                            "Timeout"},
                    XmlCase{"EmptyElementTag", "<Status StatusCode=\"OK\"/>", "Status", "StatusCode", "OK"},
                    XmlCase{"UnbalancedQuote", "<Status StatusCode=\"OK/>", "Status", "StatusCode", "OK"},
                    XmlCase{"NoQuote", "<Status StatusCode=OK/>", "Status", "StatusCode", ""},
                    XmlCase{"NoEnd", "<Status StatusCode=\"OK\">", "Status", "StatusCode", ""},
                    XmlCase{"NoAttribute", "<Status Other=\"OK\"/>", "Status", "StatusCode", ""}),
    CaseName());

struct CheckCase {
    const char* name;
    const char* reply;
    bool complete;
    bool serverClosing;
};

class CheckMessageTest : public testing::TestWithParam<CheckCase> {};

// CheckMessage's two flags are judged separately, so a reply can be complete without the server
// closing.
TEST_P(CheckMessageTest, Judges) {
    const ReplyCheck check = CheckMessage(GetParam().reply);
    EXPECT_EQ(check.complete, GetParam().complete);
    EXPECT_EQ(check.serverClosing, GetParam().serverClosing);
}

// Header names match in any case. A reply counts as complete only once the head ends with a blank
// line and the body exactly fills Content-Length. A short body, a longer body, a missing length or
// a negative length each leaves it incomplete. A "close" Connection header sets serverClosing, and
// Keep-Alive does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckMessageTest,
    testing::Values(
        CheckCase{"ZeroLengthCompleteAtOnce", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, false},
        CheckCase{"BodyOfDeclaredLength", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc", true, false},
        CheckCase{"BodyShort", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabc", false, false},
        CheckCase{"BodyLonger", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc", false, false},
        CheckCase{"NoContentLength", "HTTP/1.1 200 OK\r\n\r\nabc", false, false},
        CheckCase{"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nabc", false, false},
        CheckCase{"HeadNotEnded", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false, false},
        CheckCase{"LowerCaseClose", "HTTP/1.1 200 OK\r\nconnection: close\r\nContent-Length: 0\r\n\r\n", true, true},
        CheckCase{"KeepAlive", "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", true, false},
        CheckCase{"TwoRepliesInOneStream",
                  "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb", true,
                  false}),
    CaseName());

// The status is read from three characters starting at offset nine. Non-digit characters, input
// too short, or a body with no status line all give -1.
TEST(HttpStatusTest, ThreeCharactersAtOffsetNine) {
    EXPECT_EQ(HttpStatus("HTTP/1.1 200 OK\r\n"), 200);
    EXPECT_EQ(HttpStatus("HTTP/1.1 500 Server Error\r\n"), 500);
    EXPECT_EQ(HttpStatus("HTTP/1.1 abc"), -1);
    EXPECT_EQ(HttpStatus("HTTP/1.1"), -1);
    EXPECT_EQ(HttpStatus("<Response/>"), -1);
}

// Leading spaces are skipped, a sign is honoured, leading zeros are dropped and empty input gives
// 0. Values too large for 32 bits saturate at INT32_MAX or INT32_MIN instead of wrapping.
TEST(LeadingNumberTest, ReadsLikeAtoiWithinThirtyTwoBits) {
    EXPECT_EQ(LeadingNumber(" 42x"), 42);
    EXPECT_EQ(LeadingNumber("-7"), -7);
    EXPECT_EQ(LeadingNumber("006"), 6);
    EXPECT_EQ(LeadingNumber(""), 0);
    EXPECT_EQ(LeadingNumber("99999999999999999999"), INT32_MAX);
    EXPECT_EQ(LeadingNumber("-99999999999999999999"), INT32_MIN);
}

// Texts are compared exactly, including the tab, the double space and the "DataWire" spelling, so
// any edit to the table breaks these checks. Codes missing from the table, including negative
// ones, get the generic text with the raw code.
TEST(DatawireErrorTextTest, TableTextsAndRawReturnCodes) {
    EXPECT_EQ(DatawireErrorText(6), "DW:6 Invalid Session ID (Datawire)");
    EXPECT_EQ(DatawireErrorText(50048), "DW:50048 Bad Response (Datawire)");
    EXPECT_EQ(DatawireErrorText(50042), "DW:50042 HTTP Error\t(Datawire)");
    EXPECT_EQ(DatawireErrorText(50050), "DW:50050 Other Error  (Datawire)");
    EXPECT_EQ(DatawireErrorText(11), "DW:11 Response Timed Out (DataWire)");
    EXPECT_EQ(DatawireErrorText(50999), "DW:50999 TimeStamp Expired (Datawire)");
    EXPECT_EQ(DatawireErrorText(50017), "DW:50017 Unknown Datawire Error");
    EXPECT_EQ(DatawireErrorText(-3), "DW:-3 Unknown Datawire Error");
}

}  // namespace
}  // namespace halvex::test

/*
 * Tests EvaluateReply, which judges a raw HTTP reply for one ReplyKind and returns an
 * ExchangeResult. It also writes error text, error code, the datawire-error flag, the payload, the
 * session context and the findings into the state it is given. A table of cases covers the status
 * line, the Status attribute, ReturnCode, the payload and the elements each kind requires. A trust
 * set checks that a transaction reply counts only when its client ID and payload pass. Separate
 * tests cover DiscoveredHosts.
 */
#include <gtest/gtest.h>

#include "host/datawire/DatawireReply.h"
#include "support/CaseName.h"
#include "support/TlsTestServer.h"

namespace halvex::test {
namespace {

// The datawireError field also decides which errorCode is expected: the result's code when it is
// set, otherwise the untouched 3010.
struct ReplyCase {
    const char* name;
    ReplyKind kind;
    std::string response;
    ExchangeResult result;
    std::string errorText;  // after a start text of "before"
    bool datawireError;
    std::string payload;
};

// This element unescapes to "OK\x1CX", which the passing cases expect as the payload.
const std::string kPayloadOk = "\t\t<Payload>OK|1cX</Payload>\r\n";

std::vector<ReplyCase> Cases() {
    using K = ReplyKind;
    // HTTP failures return code 0 and append "HTTP:<status>" to the earlier text, with no Datawire
    // error. Datawire failures replace the text and the code. A ReturnCode of "000" reads as 0 and
    // "006" as 6. Terminate failures never touch the text. A failed session capture keeps the
    // payload. Ping needs a nonzero TransactionTimeMs, and Discovery needs a URL.
    return {
        {"Approved",
         K::Transaction,
         HttpReply(DatawireDocument("OK", "000", kPayloadOk)),
         {true, 0},
         "before",
         false,
         "OK\x1CX"},
        {"Status500",
         K::Transaction,
         HttpReply(DatawireDocument("OK", "0", kPayloadOk), "", 500),
         {false, 0},
         "before HTTP:500",
         false,
         ""},
        {"NoStatusLine",
         K::Transaction,
         DatawireDocument("OK", "0", kPayloadOk),
         {false, 0},
         "before HTTP:-1",
         false,
         ""},
        {"SingleQuotedTimeout",
         K::Transaction,
         HttpReply("<Response><Status StatusCode='Timeout'></Status><Payload>A</Payload></Response>"),
         {false, 50011},
         "DW:50011 Response Timed Out (DataWire)",
         true,
         ""},
        {"EmptyElementStatusOk",
         K::Transaction,
         HttpReply("<Response><Status StatusCode=\"OK\"/><ReturnCode>0</ReturnCode><Payload>A</Payload></Response>"),
         {true, 0},
         "before",
         false,
         "A"},
        {"MissingStatus",
         K::Transaction,
         HttpReply("<Response><Payload>A</Payload></Response>"),
         {false, 50050},
         "DW:50050 Other Error  (Datawire)",
         true,
         ""},
        {"AuthenticationError",
         K::Transaction,
         HttpReply(DatawireDocument("AuthenticationError", "0", kPayloadOk)),
         {false, 50013},
         "DW:50013 Authentication Error Check DID MID TID",
         true,
         ""},
        {"ReturnCode006",
         K::Transaction,
         HttpReply(DatawireDocument("OK", "006", kPayloadOk)),
         {false, 6},
         "DW:6 Invalid Session ID (Datawire)",
         true,
         ""},
        {"EmptyPayload",
         K::Transaction,
         HttpReply(DatawireDocument("OK", "0", "\t\t<Payload></Payload>\r\n")),
         {false, 50048},
         "DW:50048 Bad Response (Datawire)",
         true,
         ""},
        {"SessionCaptured",
         K::SessionCapture,
         HttpReply(DatawireDocument("OK", "0", kPayloadOk + "<SessionContext>S1</SessionContext>")),
         {true, 0},
         "before",
         false,
         "OK\x1CX"},
        {"SessionContextMissing",
         K::SessionCapture,
         HttpReply(DatawireDocument("OK", "0", kPayloadOk)),
         {false, 50048},
         "DW:50048 Bad Response (Datawire)",
         true,
         "OK\x1CX"},
        {"TerminateBadHttpLeavesText", K::Terminate, HttpReply("", "", 404), {false, 0}, "before", false, ""},
        {"TerminateStatusLeavesError",
         K::Terminate,
         HttpReply(DatawireDocument("Timeout", "0", "")),
         {false, 50011},
         "before",
         false,
         ""},
        {"TerminateOk", K::Terminate, HttpReply(DatawireDocument("OK", "0", "")), {true, 0}, "before", false, ""},
        {"PingTime",
         K::Ping,
         HttpReply(DatawireDocument("OK", "0", "<TransactionTimeMs>42</TransactionTimeMs>")),
         {true, 0},
         "before",
         false,
         ""},
        {"PingZero",
         K::Ping,
         HttpReply(DatawireDocument("OK", "0", "<TransactionTimeMs>0</TransactionTimeMs>")),
         {false, 50048},
         "DW:50048 Bad Response (Datawire)",
         true,
         ""},
        {"DiscoveryNoUrl",
         K::Discovery,
         HttpReply(DatawireDocument("OK", "0", "")),
         {false, 50048},
         "DW:50048 Bad Response (Datawire)",
         true,
         ""},
    };
}

class ReplyEvaluationTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyEvaluationTest, Evaluates) {
    const ReplyCase& c = GetParam();
    DatawireReplyState state;
    state.request.did = "00011122233344455566";  // the DID the documents name
    // These sentinel values show whether evaluation overwrote the code and text or left them
    // alone.
    state.errorCode = 3010;
    state.errorText = "before";
    ReplyFindings findings;
    EXPECT_EQ(EvaluateReply(c.kind, c.response, state, findings), c.result);
    EXPECT_EQ(state.errorText, c.errorText);
    EXPECT_EQ(state.errorCode, c.datawireError ? c.result.code : 3010);
    EXPECT_EQ(state.datawireError, c.datawireError);
    EXPECT_EQ(state.payload, c.payload);
    // Of the Ping cases, only PingTime succeeds, and it carries 42.
    if (c.kind == ReplyKind::Ping && c.result.ok) {
        EXPECT_EQ(findings.transactionTimeMs, 42);
    }
    if (c.kind == ReplyKind::SessionCapture && c.result.ok) {
        EXPECT_EQ(state.sessionContext, "S1");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyEvaluationTest, testing::ValuesIn(Cases()), CaseName());

// An authorisation's reply counts only when it names the request it answers and its record
// reads as one: anything else is refused as a bad response (in doubt), its payload unread.
const DatawireClientId kRequest{"00011122233344455566", "445566778899001|00112233", "0000042V000500"};
const std::string kDid = "<DID>00011122233344455566</DID>";
const std::string kAuth = "<Auth>445566778899001|00112233</Auth>";
const std::string kClientRef = "<ClientRef>0000042V000500</ClientRef>";
// This escaped payload unescapes to "1\x1CAP012345" once it is accepted.
const std::string kApproval = "1|1cAP012345";

// The reply always has an OK Status and ReturnCode 000, so only the client ID and the payload
// decide each outcome.
std::string Answer(const std::string& clientId, const std::string& payload) {
    return HttpReply("<Response><RespClientID>" + clientId +
                     "</RespClientID><Status StatusCode=\"OK\"></Status><ReturnCode>000</ReturnCode><Payload>" +
                     payload + "</Payload></Response>");
}

struct TrustCase {
    const char* name;
    std::string response;
    bool counts;
};

// Auth and ClientRef may be left out, but any that is present must match, and an empty ClientRef
// is refused. Upper-case hex escapes are accepted. Broken or truncated escapes, control bytes (raw
// or escaped) and an overlong field are all refused.
const TrustCase kTrustCases[] = {
    {"AnswersThisRequest", Answer(kDid + kAuth + kClientRef, kApproval), true},
    {"NamesOnlyItsDid", Answer(kDid, kApproval), true},
    {"EscapesInUpperCase", Answer(kDid + kClientRef, "1|1CAP012345"), true},
    {"BrokenEscape", Answer(kDid + kAuth + kClientRef, "1|1cAP|zz2345"), false},
    {"EscapeCutAtTheEnd", Answer(kDid + kAuth + kClientRef, kApproval + "|1"), false},
    {"ControlByte", Answer(kDid + kAuth + kClientRef, "1|1cAP|07012345"), false},
    {"RawControlByte", Answer(kDid + kAuth + kClientRef, "1|1cAP\t012345"), false},
    {"OverlongField", Answer(kDid + kAuth + kClientRef, "1|1cAP" + std::string(60, '7')), false},
    {"ForeignClientRef", Answer(kDid + kAuth + "<ClientRef>0000043V000500</ClientRef>", kApproval), false},
    {"EmptyClientRef", Answer(kDid + kAuth + "<ClientRef></ClientRef>", kApproval), false},
    {"ForeignDid", Answer("<DID>00011122233344455567</DID>" + kAuth + kClientRef, kApproval), false},
    {"ForeignMidTid", Answer(kDid + "<Auth>445566778899001|00112299</Auth>" + kClientRef, kApproval), false},
};

class ReplyTrustTest : public testing::TestWithParam<TrustCase> {};

TEST_P(ReplyTrustTest, OnlyThisRequestsReadableAnswerCounts) {
    const TrustCase& c = GetParam();
    DatawireReplyState state;
    state.request = kRequest;
    ReplyFindings findings;
    const ExchangeResult result = EvaluateReply(ReplyKind::Transaction, c.response, state, findings);
    if (c.counts) {
        EXPECT_EQ(result, (ExchangeResult{true, 0}));
        EXPECT_EQ(state.payload,
                  "1\x1C"
                  "AP012345");
        return;
    }
    // A refused reply gets 50048 and the Datawire flag, and its payload stays empty.
    EXPECT_EQ(result, (ExchangeResult{false, 50048}));
    EXPECT_EQ(state.errorText, "DW:50048 Bad Response (Datawire)");
    EXPECT_TRUE(state.datawireError);
    EXPECT_EQ(state.payload, "");
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTrustTest, testing::ValuesIn(kTrustCases), CaseName());

// The scheme and everything from the last "/sd" are dropped, so "x/sd/a/sd/b" gives "x/sd/a".
// Ports are kept. At most four hosts are returned, in reply order, and an unclosed URL is skipped.
TEST(DiscoveredHostsTest, BareHostNamesInReplyOrderAtMostFour) {
    EXPECT_EQ(DiscoveredHosts("<URL>https://b.example.net/sd/116</URL><URL>https://a.example.net/sd</URL>"),
              (std::vector<std::string>{"b.example.net", "a.example.net"}));
    EXPECT_EQ(DiscoveredHosts("<URL>1</URL><URL>2</URL><URL>3</URL><URL>4</URL><URL>5</URL>"),
              (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(DiscoveredHosts("<URL>plain.example.net:443</URL>"), (std::vector<std::string>{"plain.example.net:443"}));
    EXPECT_EQ(DiscoveredHosts("<URL>x/sd/a/sd/b</URL><URL>unclosed"), (std::vector<std::string>{"x/sd/a"}));
}

// A failed discovery sets the flag. A later successful one still returns ok and fills the hosts,
// but leaves the flag set.
TEST(DiscoveredHostsTest, DatawireFlagIsNeverCleared) {
    DatawireReplyState state;
    ReplyFindings findings;
    EvaluateReply(ReplyKind::Discovery, HttpReply(DatawireDocument("XMLError", "0", "")), state, findings);
    ASSERT_TRUE(state.datawireError);
    EXPECT_EQ(EvaluateReply(ReplyKind::Discovery, HttpReply(DatawireDocument("OK", "0", "<URL>https://h/sd</URL>")),
                            state, findings),
              (ExchangeResult{true, 0}));
    EXPECT_TRUE(state.datawireError);
    EXPECT_EQ(findings.hosts, (std::vector<std::string>{"h"}));
}

}  // namespace
}  // namespace halvex::test

/*
 * Drives the dial link against a simulated modem running in this process. StartLink builds a
 * CModemServer with a chosen fault set, then a CModemLink whose device string points at that
 * server's loopback port. Tests add entries to the shared queue, pass them to the link with
 * HandToDialLink, and wait for the link's verdict with Answered. They then check the entry's
 * status and text, the link's own error text, the metrics counters, the modem's call and hang-up
 * counts, and the dial lines in the simulator's journal file. SetUp opens that journal before any
 * server exists, and TearDown stops the link before the modem it talks to.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AuthorizationModel.h"
#include "ModemServer.h"
#include "RequestJournal.h"
#include "SettlementModel.h"
#include "base/ServerMetrics.h"
#include "core/HostRecordFixture.h"
#include "core/TranCodes.h"
#include "host/HostFixture.h"
#include "support/CaseName.h"
#include "workers/DialHandOff.h"
#include "workers/ModemLink.h"

namespace halvex::test {
namespace {

// A settlement first record built on the fixture's kHeader. Handed with first set to true, it
// makes the link treat the traffic as a settlement, which CallsFollowTheKindOfTraffic shows costs
// a hang-up and a fresh call.
const std::string kSettleHeader = kHeader +
                                  "\x1C@@@@\x1C"
                                  "98";

// The dial link on the simulated modem (in this process, on a loopback port), with
// waits short enough for a test; the journal is the simulator's record of the records
// it received.
class ModemLinkTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        // Parameter 20 starts at one. The lanes test overrides it and sees the prefix of the sent
        // record change.
        SetParameters({{14, "2"}, {15, "1"}, {16, "9,"}, {17, "5551234"}, {20, "1"}});
        std::string error;
        // The journal is opened under a fixed name so that DialJournal can read the same file back
        // line by line.
        ASSERT_TRUE(journal_.Open("journal.jsonl", error)) << error;
    }
    void TearDown() override {
        // Both pointers are checked, because some tests build only a link
        // (NoSerialServerCannotOpenThePort) and others can fail before building either.
        if (link_) link_->Stop();
        if (modem_) modem_->Stop();
        HostFixture::TearDown();
    }

    // Starts the modem with these faults and the link on it; false when the link refused.
    bool StartLink(const hostsim::ModemFaults& faults, uint32_t replyMs = 2000) {
        faults_ = faults;
        modem_ = std::make_unique<hostsim::CModemServer>(faults_, authorization_, settlement_, journal_);
        std::string error;
        // The server is started on port 0 and then asked for Port(), so the device string names
        // whichever port the server actually holds.
        EXPECT_TRUE(modem_->Start(0, error)) << error;
        const std::string device = "rfc2217://127.0.0.1:" + std::to_string(modem_->Port());
        // The lambda maps any port number to the one device string. The number passed to Start
        // still appears in the link's error texts, as the test using 7 shows.
        link_ = std::make_unique<CModemLink>(context_, [device](int) { return device; });
        CModemLink::Timings timings;
        // All waits are cut to 500 ms so that failure cases end quickly. replyMs is left to the
        // caller: the fault tests shorten it to 1000, and the stop test raises it to 60000 so the
        // reply wait is still running when Stop is called.
        timings.enqMs = 500;
        timings.initMs = 500;
        timings.dialMs = 500;
        timings.replyMs = replyMs;
        link_->SetTimings(timings);
        link_->SetHangUpTimes({300, 50, 1000});
        // On failure, GetErrorText holds the reason and context_.dialLinkRunning stays clear,
        // which ModemLinkStartTest checks both ways.
        return link_->Start(1);
    }

    // An authorisation of this TranCode and amount handed to the dial route.
    int32_t HandAuthorization(int tranCode = kTranSale, const char* cents = "1000") {
        CTransaction t = Swiped(kTranSale, "VISA");
        // Purchase and authorise amounts are kept equal. The cents value selects the simulator's
        // reply rule, as in the unreadable-reply cases.
        t.authorizeAmount = t.purchaseAmount = cents;
        t.BuildHostRequest(context_.parameters, clock_);
        t.tranCodeId = tranCode;  // the link tells a debit reversal by its TranCode alone
        t.kind = kKindParsed;
        t.clientAddress = "10.0.0.1:1";
        t.status = kStatusAuthorizing;
        // Add assigns the queueId returned below. The entry must be in the queue before it is
        // handed over, so that the link and Answered can both find it by that id.
        context_.queue.Add(t);
        HandToDialLink(context_, t);
        return t.queueId;
    }

    // Builds a batch-close record as an exclusive entry. dialFirstMessage tells the link whether
    // this record opens a settlement. hostRequest is set to "stale" so a test can see the link
    // clear it once the record is answered.
    int32_t HandSettlement(const std::string& record, bool first) {
        CTransaction t;
        t.tranCodeId = kTranBatchClose;
        t.kind = kKindExclusive;
        t.dialRecord = record;
        t.dialFirstMessage = first;
        t.hostRequest = "stale";
        t.status = kStatusExclusiveReleased;
        context_.queue.Add(t);
        HandToDialLink(context_, t);
        return t.queueId;
    }

    // The entry once the link has answered it (13, 14 or 15).
    CTransaction Answered(int32_t id) {
        CTransaction t;
        // The hand-over tick lets AwaitDialAnswer measure its wait from that moment. Any result
        // other than kAnswered fails the test, but t is still returned as it stands.
        const uint32_t handedAt = context_.clock.TickCount();
        EXPECT_EQ(AwaitDialAnswer(context_, id, handedAt, t), DialWait::kAnswered);
        return t;
    }

    // Rereads the whole file on each call and keeps only the lines tagged with the dial route. The
    // count therefore covers every record the simulator received over the modem since SetUp.
    std::vector<std::string> DialJournal() {
        std::vector<std::string> lines;
        std::ifstream file("journal.jsonl");
        for (std::string line; std::getline(file, line);)
            if (line.find("\"route\":\"dial\"") != std::string::npos) lines.push_back(line);
        return lines;
    }

    hostsim::ModemFaults faults_;
    // The host models the modem server answers from. They live in the fixture so that they outlive
    // the server built in StartLink.
    hostsim::CAuthorizationModel authorization_{SystemClock()};
    hostsim::CSettlementModel settlement_;
    hostsim::CRequestJournal journal_;
    std::unique_ptr<hostsim::CModemServer> modem_;
    std::unique_ptr<CModemLink> link_;
};

// Fails the test on any fault name that Apply rejects. The parameterised tests apply their names
// without this check.
hostsim::ModemFaults Faults(std::initializer_list<const char*> names) {
    hostsim::ModemFaults faults;
    for (const char* name : names) EXPECT_TRUE(faults.Apply(name)) << name;
    return faults;
}

struct StartCase {
    const char* name;
    std::vector<const char*> faults;
    // Compared as a prefix of the link's error text, because only the text's beginning is fixed
    // here.
    const char* errorStart;  // empty: starts
};

const StartCase kStartCases[] = {
    {"ModemReady", {}, ""},
    {"NoDsr", {"no-dsr"}, "DSR found Inactive on Com Port 1.\r\nMake Sure Movarel Device"},
    {"NoCts", {"no-cts"}, "CTS found Inactive on Com Port 1.\r\nYou may have a defective COM Port."},
};

class ModemLinkStartTest : public ModemLinkTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ModemLinkStartTest, StartChecksTheModemLines) {
    const StartCase& c = GetParam();
    hostsim::ModemFaults faults;
    for (const char* name : c.faults) faults.Apply(name);
    const bool started = StartLink(faults);
    // A link that starts must set dialLinkRunning, and one that refuses must leave it clear. rfind
    // at position 0 tests for the prefix.
    EXPECT_EQ(started, std::string(c.errorStart).empty());
    EXPECT_EQ(context_.dialLinkRunning.IsSet(), started);
    if (!started) {
        EXPECT_EQ(link_->GetErrorText().rfind(c.errorStart, 0), 0u) << link_->GetErrorText();
    }
}

INSTANTIATE_TEST_SUITE_P(Modems, ModemLinkStartTest, ::testing::ValuesIn(kStartCases), CaseName());

TEST_F(ModemLinkTest, NoSerialServerCannotOpenThePort) {
    // The device names loopback port 1, where the test expects nothing to answer. The reported
    // port is 7, the number given to Start.
    link_ = std::make_unique<CModemLink>(context_, [](int) { return std::string("rfc2217://127.0.0.1:1"); });
    EXPECT_FALSE(link_->Start(7));
    EXPECT_EQ(link_->GetErrorText(), "Could not Open Com Port 7.");
}

TEST_F(ModemLinkTest, SaleIsAuthorisedOverTheCallWithACorrectLrc) {
    ASSERT_TRUE(StartLink({}));
    const CTransaction t = Answered(HandAuthorization());
    // The call stays up after the answer, so dialLinkActive is still set. The journal line shows
    // that the simulator found the LRC correct and that, with one lane, the record went out
    // beginning with E.
    EXPECT_EQ(t.status, kStatusDialReplied);
    EXPECT_TRUE(t.isApproved) << t.hostResponse;
    EXPECT_TRUE(context_.dialLinkActive.IsSet());
    const auto lines = DialJournal();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"lrcOk\":true"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"payload\":\"E."), std::string::npos) << lines[0];
}

// One authorisation (or the first settlement record) against a misbehaving modem or host:
// the entry's status (15 when the host may hold the record unanswered), text and the kind
// of failure counted (none when the host answered).
struct FaultCase {
    const char* name;
    std::vector<const char*> faults;
    int32_t status;
    const char* errorText;
    // Index of the one dial-failure counter expected to reach 1, or kNoFailure when every counter
    // must stay at zero.
    int failure;
    // When true, the case sends the settlement header instead of an authorisation.
    bool settlementRecord = false;
};

constexpr int kNoFailure = -1;

const FaultCase kFaultCases[] = {
    {"BadLrcIsNakedAndTheRetransmissionTaken",
     {"bad-lrc"},
     kStatusDialReplied,
     "Bad LRC on Response NAK'd.",
     kNoFailure},
    {"NakThenEnqGetsTheFrameAgain", {"nak-enq"}, kStatusDialReplied, "Timeout on  Response (Dial).", kNoFailure},
    {"SilentHostTimesOutAfterSending",
     {"silence"},
     kStatusDialTimeout,
     "Timeout on  Response (Dial).",
     kDialUnanswered},
    {"CarrierLostMidReply",
     {"carrier-loss"},
     kStatusDialTimeout,
     "Lost Carrier Waiting for Response.",
     kDialUnanswered},
    {"BusyIsTheModemsOwnLine", {"busy"}, kStatusDialFailed, "BUSY", kDialCallFailed},
    {"NoCarrierAnswer", {"no-carrier"}, kStatusDialFailed, "NO CARRIER", kDialCallFailed},
    {"NoAnswerToDial",
     {"no-dial-answer"},
     kStatusDialFailed,
     "Modem Failed - No Response to Dial Command",
     kDialCallFailed},
    {"NoAnswerToInit",
     {"no-init-answer"},
     kStatusDialFailed,
     "Modem Failed - No Response to Init Command",
     kDialCallFailed},
    {"SettlementRecordUnanswered",
     {"silence"},
     kStatusDialTimeout,
     "Timeout on  Response (Dial).",
     kDialUnanswered,
     true},
    {"SettlementRecordLineDropped",
     {"carrier-loss"},
     kStatusDialTimeout,
     "Lost Carrier Waiting for Response.",
     kDialUnanswered,
     true},
    {"SettlementRecordNeverDialled", {"busy"}, kStatusDialFailed, "BUSY", kDialCallFailed, true},
};

class ModemLinkFaultTest : public ModemLinkTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ModemLinkFaultTest, OutcomeAndTextOfTheExchange) {
    const FaultCase& c = GetParam();
    hostsim::ModemFaults faults;
    for (const char* name : c.faults) faults.Apply(name);
    // A reply wait of 1000 ms keeps the silent-host and lost-carrier cases short.
    ASSERT_TRUE(StartLink(faults, 1000));
    const CTransaction t = Answered(c.settlementRecord ? HandSettlement(kSettleHeader, true) : HandAuthorization());
    EXPECT_EQ(t.status, c.status);
    // The entry's text is empty once a reply came back. The link's own text always equals the
    // case's text, including the two replied cases.
    EXPECT_EQ(t.errorText, c.status == kStatusDialReplied ? "" : c.errorText);
    EXPECT_EQ(link_->GetErrorText(), c.errorText);
    // Only an exchange that brought its reply back counts as a round trip.
    EXPECT_EQ(context_.metrics.RoundTrip(kRouteDial).Count(), c.status == kStatusDialReplied ? 1u : 0u);
    // Dial traffic must never count as an IP round trip.
    EXPECT_EQ(context_.metrics.RoundTrip(kRouteIp).Count(), 0u);
    // Every failure kind other than c.failure must read zero, so a case cannot pass by counting
    // the wrong kind as well.
    for (int kind = 0; kind < kDialFailureCount; ++kind)
        EXPECT_EQ(context_.metrics.DialFailures(kind), kind == c.failure ? 1u : 0u) << DialFailureName(kind);
}

INSTANTIATE_TEST_SUITE_P(Faults, ModemLinkFaultTest, ::testing::ValuesIn(kFaultCases), CaseName());

// A dial reply that cannot be read (the simulator's rules .61 and .62) is no answer: the host
// had the record, so the entry ends unanswered, its reply unkept.
struct UnreadableCase {
    const char* name;
    const char* cents;
};

const UnreadableCase kUnreadableCases[] = {{"ControlByte", "1061"}, {"OverlongApprovalCode", "1062"}};

class ModemLinkUnreadableReplyTest : public ModemLinkTest, public ::testing::WithParamInterface<UnreadableCase> {};

// An unreadable reply ends the entry as kStatusDialTimeout and counts as kDialUnanswered. No
// approval, auth code or response text from it is kept on the entry.
TEST_P(ModemLinkUnreadableReplyTest, ReplyIsRefusedAsUnanswered) {
    ASSERT_TRUE(StartLink({}));
    const CTransaction t = Answered(HandAuthorization(kTranSale, GetParam().cents));
    EXPECT_EQ(t.status, kStatusDialTimeout);
    EXPECT_EQ(t.errorText, "Unreadable Response (Dial).");
    EXPECT_FALSE(t.isApproved);
    EXPECT_EQ(t.hostAuthCode, "");
    EXPECT_EQ(t.hostResponse, "");
    EXPECT_EQ(context_.metrics.DialFailures(kDialUnanswered), 1u);
}

INSTANTIATE_TEST_SUITE_P(Replies, ModemLinkUnreadableReplyTest, ::testing::ValuesIn(kUnreadableCases), CaseName());

TEST_F(ModemLinkTest, ConnectWithoutCarrierLeavesTheEntryWaiting) {
    // With connect-no-carrier the modem answers the dial, but no call is ever counted.
    ASSERT_TRUE(StartLink(Faults({"connect-no-carrier"})));
    const int32_t id = HandAuthorization();
    uint64_t seen = context_.queue.ChangeCount();
    // Waits up to 100 steps of 50 ms, about 5 s, for a second dial. Meanwhile the entry must stay
    // in kStatusDialWaiting rather than end in failure.
    for (int i = 0; i < 100 && modem_->Dials() < 2; ++i) seen = context_.queue.WaitForChange(seen, 50);
    EXPECT_GE(modem_->Dials(), 2) << "dialled again on the next pass";
    CTransaction t;
    ASSERT_TRUE(context_.queue.Find(id, t));
    EXPECT_EQ(t.status, kStatusDialWaiting);
    EXPECT_EQ(modem_->Calls(), 0);
}

// The call is kept between authorisations, dropped before a settlement's first record and
// again before the authorisation that follows the settlement.
TEST_F(ModemLinkTest, CallsFollowTheKindOfTraffic) {
    ASSERT_TRUE(StartLink({}));
    EXPECT_EQ(Answered(HandAuthorization()).status, kStatusDialReplied);
    EXPECT_EQ(Answered(HandAuthorization()).status, kStatusDialReplied);
    EXPECT_EQ(modem_->Calls(), 1);

    // The settlement header forces a hang-up and a new call: calls go from 1 to 2 and hang-ups to
    // 1. The answer comes back, while dialRecord and the stale hostRequest are cleared.
    const CTransaction header = Answered(HandSettlement(kSettleHeader, true));
    EXPECT_EQ(header.status, kStatusDialReplied);
    EXPECT_EQ(header.hostResponse, "0\x1COK");
    EXPECT_TRUE(header.dialRecord.empty());
    EXPECT_TRUE(header.hostRequest.empty());
    EXPECT_EQ(modem_->Calls(), 2);
    EXPECT_EQ(modem_->Hangups(), 1);

    // Going back to an authorisation costs one more hang-up and a third call.
    EXPECT_EQ(Answered(HandAuthorization()).status, kStatusDialReplied);
    EXPECT_EQ(modem_->Calls(), 3);
    EXPECT_EQ(modem_->Hangups(), 2);
}

TEST_F(ModemLinkTest, CallThatCannotBeHungUpFailsTheNextKindOfTraffic) {
    // keep-call makes the hang-up fail, so the settlement header cannot get its own call. It fails
    // with the hang-up text, and no second call is dialled.
    ASSERT_TRUE(StartLink(Faults({"keep-call"})));
    EXPECT_EQ(Answered(HandAuthorization()).status, kStatusDialReplied);
    const CTransaction header = Answered(HandSettlement(kSettleHeader, true));
    EXPECT_EQ(header.status, kStatusDialFailed);
    EXPECT_EQ(header.errorText, "Failed to Hang up Modem!");
    EXPECT_EQ(modem_->Calls(), 1);
}

TEST_F(ModemLinkTest, SettlementRecordAfterTheCallDroppedIsLost) {
    ASSERT_TRUE(StartLink({}));
    EXPECT_EQ(Answered(HandSettlement(kSettleHeader, true)).status, kStatusDialReplied);
    modem_->Stop();  // the line goes dead: no carrier any more
    // A follow-on record (first set to false) dials nothing. With the modem stopped, the link
    // reports a lost carrier and counts kDialCarrierLost.
    const CTransaction detail = Answered(HandSettlement("B.95\x1C", false));
    EXPECT_EQ(detail.status, kStatusDialFailed);
    EXPECT_EQ(detail.errorText, "Lost Carrier During Batch Upload.");
    EXPECT_EQ(context_.metrics.DialFailures(kDialCarrierLost), 1u);
}

// The far end hangs up while the link waits for the invitation to send the next record:
// the record stays on this side (the simulator's record shows nothing that arrived on the
// dead line) and the entry fails as never sent.
TEST_F(ModemLinkTest, NothingIsSentOnALineThatDroppedBeforeTheRecord) {
    ASSERT_TRUE(StartLink(Faults({"drop-after-reply"})));
    const int32_t header = HandSettlement(kSettleHeader, true);
    const int32_t detail = HandSettlement("B.95\x1C", false);  // taken while the call is still up
    EXPECT_EQ(Answered(header).status, kStatusDialReplied);
    const CTransaction t = Answered(detail);
    EXPECT_EQ(t.status, kStatusDialFailed);
    EXPECT_EQ(t.errorText, "Lost Carrier During Batch Upload.");
    // Counted as kDialNotSent, unlike the previous test, where the record was lost after the call
    // had dropped.
    EXPECT_EQ(context_.metrics.DialFailures(kDialNotSent), 1u);
    const auto lines = DialJournal();
    ASSERT_EQ(lines.size(), 1u) << "the header alone";
    EXPECT_EQ(lines[0].find("dead-line"), std::string::npos) << lines[0];
}

// Debit reversals reuse a call dialled for something else, never one dialled for a reversal.
struct ReversalCase {
    const char* name;
    std::vector<int> tranCodes;
    // The number of calls the modem must have counted once every TranCode in order has been
    // answered.
    int calls;
};

const ReversalCase kReversalCases[] = {
    {"ReversalsFollowASaleOnItsCall", {kTranSale, kTranDebitReversal, kTranDebitReversal}, 1},
    {"ReversalOnAReversalsCallDialsAgain", {kTranDebitReversal, kTranDebitReversal}, 2},
};

class ModemLinkReversalTest : public ModemLinkTest, public ::testing::WithParamInterface<ReversalCase> {};

TEST_P(ModemLinkReversalTest, CallsDialled) {
    ASSERT_TRUE(StartLink({}));
    for (int tranCode : GetParam().tranCodes)
        EXPECT_EQ(Answered(HandAuthorization(tranCode)).status, kStatusDialReplied);
    EXPECT_EQ(modem_->Calls(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Reversals, ModemLinkReversalTest, ::testing::ValuesIn(kReversalCases), CaseName());

struct LanesCase {
    const char* name;
    const char* lanes;
    // What the simulator must see at the start of the payload it received.
    const char* sentPrefix;
};

const LanesCase kLanesCases[] = {{"OneLaneSendsTheRecordUnchanged", "1", "E."}, {"MoreLanesSendT", "4", "T."}};

class ModemLinkLanesTest : public ModemLinkTest, public ::testing::WithParamInterface<LanesCase> {};

TEST_P(ModemLinkLanesTest, FirstEDotFollowsTheNumberOfLanes) {
    // Set before StartLink, so the link starts with this lane count.
    SetParameters({{20, GetParam().lanes}});
    ASSERT_TRUE(StartLink({}));
    CTransaction t = Answered(HandAuthorization());
    EXPECT_EQ(t.status, kStatusDialReplied);
    EXPECT_EQ(t.hostRequest.rfind("E.", 0), 0u) << "the queue keeps the record as built";
    const auto lines = DialJournal();
    ASSERT_EQ(lines.size(), 1u);
    // With 1 lane the record goes out unchanged. With 4 lanes its leading E. is sent as T., while
    // the queue still holds E.
    EXPECT_NE(lines[0].find(std::string("\"payload\":\"") + GetParam().sentPrefix), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Lanes, ModemLinkLanesTest, ::testing::ValuesIn(kLanesCases), CaseName());

TEST_F(ModemLinkTest, StopEndsAnExchangeWaitingForItsReply) {
    // A silent modem and a 60000 ms reply wait keep the link waiting on a record that has already
    // been sent.
    ASSERT_TRUE(StartLink(Faults({"silence"}), 60000));
    const int32_t id = HandAuthorization();
    uint64_t seen = context_.queue.ChangeCount();
    // Polls the journal for up to 250 steps of 20 ms, about 5 s, so that Stop lands while the link
    // is waiting for the reply.
    for (int i = 0; i < 250 && DialJournal().empty(); ++i) seen = context_.queue.WaitForChange(seen, 20);
    ASSERT_FALSE(DialJournal().empty());
    link_->Stop();
    CTransaction t;
    // Read straight after Stop returns, so Stop must already have ended the entry with the
    // shutdown text and cleared both link flags.
    ASSERT_TRUE(context_.queue.Find(id, t));
    EXPECT_EQ(t.status, kStatusDialTimeout);
    EXPECT_EQ(t.errorText, "Dial Backup Server Shutting Down.");
    EXPECT_FALSE(context_.dialLinkRunning.IsSet());
    EXPECT_FALSE(context_.dialLinkActive.IsSet());
}

}  // namespace
}  // namespace halvex::test

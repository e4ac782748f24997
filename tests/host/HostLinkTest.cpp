/*
 * Tests the Datawire link against the host simulator: service discovery ordering hosts by ping
 * time, single pings, authorisations and their retry rules, connect failover along the host list,
 * and settlement sessions of header, details and trailer. Each test starts the simulator with
 * switches that choose how it behaves, then builds a link over the fixture's TLS provider,
 * options, host list, clock and monitor. The checks read the link's reply, the simulator's journal
 * of the requests it received, the host list's order and cursor, and the flushed logs. Two
 * parameter tables drive discovery ordering and the retry rules case by case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/MonitorEvents.h"
#include "core/TranCodes.h"
#include "core/hostrecord/HostFieldList.h"
#include "host/HostSimFixture.h"
#include "host/datawire/DatawireLink.h"
#include "host/datawire/DatawireRetry.h"
#include "host/datawire/HostSession.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// The separator between the fields of host records and replies; the tests look for it before "AP"
// in an approval and before "OK" in a settlement answer.
const std::string kFs = "\x1C";

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // The search resumes one past the start of each match, so overlapping matches are counted too:
    // Count("aaa", "aa") is 2. With "\r\n" no two matches can overlap, so the count is exact.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class HostLinkTest : public HostSimFixture {
protected:
    // The clock of the ping measurement does not move, so a host's ping is exactly the
    // time the simulator answers.
    CDatawireLink Link() {
        // Each call makes a fresh link, but the host list and monitor it is handed belong to the
        // fixture, so what one link does to them is still visible to the test afterwards.
        return CDatawireLink("0000001V000500", {services_.tls, Options(), hosts_, clock_, &monitor_, nullptr});
    }
    // The channel's host is the one the cursor shows.
    void PointAtCurrentHost(CDatawireChannel& channel) {
        std::string host;
        hosts_.GetCurrentHost(host);
        channel.SetHost(host);
    }

    // Collects the events the link raises; Drain hands them over and empties it, so each test sees
    // only its own events.
    CMonitorEvents monitor_;
};

// Discovery lists three of .2, .3, .4 in the case's order; the hosts' ping times decide
// the order of the list, and of equal times the order discovery gave.
struct DiscoveryCase {
    const char* name;
    // The comma-separated host list the simulator answers discovery with.
    std::string discovered;
    // Entries "host=ms", each passed to the simulator as its own --ping-ms switch.
    std::vector<std::string> pings;
    std::vector<std::string> expected;
    std::vector<int32_t> expectedPingMs;  // of the listed hosts, as the status page reads them
};

// Traced through the third case: discovery gives .4, .3, .2 and the pings are .2=20, .3=40, .4=40.
// .2 comes first at 20 ms, and of the two equal 40 ms hosts .4 stays ahead of .3 because discovery
// listed it first.
const DiscoveryCase kDiscoveryCases[] = {
    {"FastestFirst",
     "127.0.0.2,127.0.0.3,127.0.0.4",
     {"127.0.0.2=80", "127.0.0.3=40", "127.0.0.4=120"},
     {"127.0.0.3", "127.0.0.2", "127.0.0.4"},
     {40, 80, 120}},
    {"EqualTimesAllKeptInDiscoveryOrder",
     "127.0.0.4,127.0.0.2,127.0.0.3",
     {"127.0.0.2=40", "127.0.0.3=40", "127.0.0.4=40"},
     {"127.0.0.4", "127.0.0.2", "127.0.0.3"},
     {40, 40, 40}},
    {"EqualTimesAfterAFasterHost",
     "127.0.0.4,127.0.0.3,127.0.0.2",
     {"127.0.0.2=20", "127.0.0.3=40", "127.0.0.4=40"},
     {"127.0.0.2", "127.0.0.4", "127.0.0.3"},
     {20, 40, 40}},
};

class DiscoveryOrderTest : public HostLinkTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryOrderTest, HostsAreOrderedByPingTime) {
    // .1 answers discovery, because it is the default for both discovery hosts, while the
    // discovered .2 to .4 answer the pings.
    std::vector<std::string> switches = {"--listen", "127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4", "--discover",
                                         GetParam().discovered};
    for (const std::string& ping : GetParam().pings) switches.insert(switches.end(), {"--ping-ms", ping});
    StartSimulator(switches);
    CDatawireLink link = Link();
    ASSERT_TRUE(link.DiscoverHosts()) << link.GetReply().errorText;
    EXPECT_EQ(hosts_.Hosts(), GetParam().expected);
    std::vector<int32_t> pingMs;
    // Snapshot keeps the order of the list, so the times line up with the expected order and every
    // listed host must show as pinged.
    for (const HostStatus& host : hosts_.Snapshot()) {
        EXPECT_TRUE(host.pinged) << host.name;
        pingMs.push_back(host.pingMs);
    }
    EXPECT_EQ(pingMs, GetParam().expectedPingMs);
    const std::vector<MonitorEvent> events = monitor_.Drain();
    // Exactly two events are raised, the request and the response; the three pings add none to the
    // monitor.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "Sending Service Discovery Request to FDMS.");
    EXPECT_EQ(events[1].text, "Service Discovery Response Received from FDMS.(Pinging Servers will commence.)");
    // One ping reaches the simulator per discovered host.
    EXPECT_EQ(sim_->JournalLines("Ping").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Pings, DiscoveryOrderTest, ::testing::ValuesIn(kDiscoveryCases), CaseName());

TEST_F(HostLinkTest, BothDiscoveryHostsUnreachableListsBothAttemptsNewestFirst) {
    // Both discovery hosts, .2 as primary and .3 as secondary, refuse the connection.
    StartSimulator({"--listen", "127.0.0.1,127.0.0.2,127.0.0.3", "--refuse", "127.0.0.2", "--refuse", "127.0.0.3"},
                   "127.0.0.2", "127.0.0.3");
    // The list is seeded first so the test can show that a failed discovery leaves it as it was.
    hosts_.SetHosts("kept");
    CDatawireLink link = Link();
    EXPECT_FALSE(link.DiscoverHosts());
    const std::string& text = link.GetReply().errorText;
    // The error text puts the newest attempt first. Each attempt ends in "\r\n", so two attempts
    // give exactly two line breaks.
    EXPECT_TRUE(text.starts_with("2nd Attempt (127.0.0.3): ")) << text;
    const size_t first = text.find("\r\n1st Attempt (127.0.0.2): ");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\n"));
    EXPECT_EQ(Count(text, "\r\n"), 2u);
    EXPECT_EQ(hosts_.Hosts(), std::vector<std::string>{"kept"});
    const std::string logs = Logs();
    // Only the attempt that still has a host after it is logged with "(Trying Next Host)".
    EXPECT_NE(logs.find("[ServiceDiscovery] FDMS/Datawire/Connect (Trying Next Host) ERROR-> [1st Attempt (127.0.0.2)"),
              std::string::npos);
    EXPECT_NE(logs.find("[ServiceDiscovery] FDMS/Datawire/Connect ERROR-> [2nd Attempt (127.0.0.3)"),
              std::string::npos);
}

TEST_F(HostLinkTest, SecondDiscoveryHostServesWhenTheFirstIsRefused) {
    // The refused primary is .2; the secondary .1 serves discovery and names .3, which then
    // answers its ping.
    StartSimulator({"--listen", "127.0.0.1,127.0.0.2,127.0.0.3", "--refuse", "127.0.0.2", "--discover", "127.0.0.3"},
                   "127.0.0.2", "127.0.0.1");
    CDatawireLink link = Link();
    ASSERT_TRUE(link.DiscoverHosts()) << link.GetReply().errorText;
    EXPECT_EQ(hosts_.Hosts(), std::vector<std::string>{"127.0.0.3"});
}

TEST_F(HostLinkTest, DiscoveryWithoutAnyHostAnsweringAPingKeepsTheList) {
    // .2 answers with an AuthenticationError status and nothing listens at .9, so no discovered
    // host counts as pinged.
    StartSimulator({"--listen", "127.0.0.1,127.0.0.2", "--discover", "127.0.0.2,127.0.0.9", "--status",
                    "127.0.0.2=AuthenticationError"});
    hosts_.SetHosts("kept-a", "kept-b");
    CDatawireLink link = Link();
    EXPECT_FALSE(link.DiscoverHosts());
    EXPECT_EQ(hosts_.Hosts(), (std::vector<std::string>{"kept-a", "kept-b"}));
}

TEST_F(HostLinkTest, PingIsTheHostsTimePlusTheExchange) {
    StartSimulator({"--listen", "127.0.0.1", "--ping-ms", "127.0.0.1=37"});
    CDatawireLink link = Link();
    // The fixture's clock does not move, so the result is exactly the 37 ms the simulator was told
    // to take.
    EXPECT_EQ(link.PingHost("127.0.0.1"), 37);
    // An unreachable host gives -1 and a [PingServer] connect error in the log.
    EXPECT_EQ(link.PingHost("127.0.0.7"), -1);  // nobody listens there
    EXPECT_NE(Logs().find("[PingServer] FDMS/Datawire/Connect ERROR-> ["), std::string::npos);
}

// Authorisations on one connection each: how often the record went out and what the
// link reports.
struct RetryCase {
    const char* name;
    // The amount in cents; it picks the simulator's rule for the record.
    const char* cents;
    int tranCode;
    bool ok;
    // How many Transaction lines the simulator journals.
    size_t sent;
    // -1 where the link reports no error, as the approved cases show.
    int32_t errorCode;
    bool fromDatawire;
    // Whether the host cursor ended on .2 instead of .1.
    bool cursorMoved;
    bool inDoubt;  // the host may hold the record, and no answer was read
};

// Cents 1091 show the rule split by transaction code. A sale is sent a second time, moves the
// cursor and ends approved. A debit sale goes out once and fails with 50011, in doubt. Two
// timeouts on a sale (1092) fail after two sends, also in doubt.
const RetryCase kRetryCases[] = {
    {"Approved", "1000", kTranSale, true, 1, -1, false, false, false},
    {"TimeoutSentAgainOnTheSameConnection", "1091", kTranSale, true, 2, -1, false, true, false},
    {"TimeoutTwiceFails", "1092", kTranSale, false, 2, 50011, true, true, true},
    {"DebitSaleIsNeverSentAgain", "1091", kTranDebitSale, false, 1, 50011, true, false, true},
    {"RawReturnCodeIsNotRetried", "1093", kTranSale, false, 1, 6, true, false, false},
    {"HttpErrorIsNotRetried", "1094", kTranSale, false, 1, 9999, false, false, true},
    {"ClosedUnansweredIsAMissingReply", "1099", kTranDebitSale, false, 1, 3010, false, false, true},
    {"CloseNotifyInsteadOfTheAnswer", "1080", kTranDebitSale, false, 1, 9999, false, false, true},
    {"GatewayTimeout", "1081", kTranSale, false, 1, 9999, false, false, true},
    {"GarbageInsteadOfTheAnswer", "1082", kTranDebitSale, false, 1, 9999, false, false, true},
    {"EmptyPayload", "1096", kTranSale, false, 1, 50048, true, false, true},
    {"NetworkOrBadAddress", "1083", kTranSale, false, 1, 8, true, false, true},
    {"ResponseTimedOut", "1084", kTranDebitSale, false, 1, 11, true, false, true},
    {"HostDisconnected", "1085", kTranSale, false, 1, 203, true, false, true},
    {"UnknownHostComError", "1086", kTranSale, false, 1, 204, true, false, true},
    {"NoResponse", "1087", kTranDebitSale, false, 1, 205, true, false, true},
    {"UnableToSend", "1088", kTranSale, false, 1, 206, true, false, true},
};

class AuthorizationRetryTest : public HostLinkTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(AuthorizationRetryTest, SendsAtMostTwiceOnOneConnection) {
    const RetryCase& c = GetParam();
    StartSimulator({"--listen", "127.0.0.1,127.0.0.2"});
    hosts_.SetHosts("127.0.0.1", "127.0.0.2");
    CDatawireChannel channel = NewChannel();
    // The channel is connected to .1, where the cursor starts, before the link is made.
    PointAtCurrentHost(channel);
    ASSERT_TRUE(channel.Connect()) << channel.GetErrorText();
    CDatawireLink link = Link();
    CTransaction t = Sale(c.cents, c.tranCode);
    EXPECT_EQ(link.SendAuthorization(channel, t), c.ok) << link.GetReply().errorText;
    // In every case the link leaves the channel disconnected.
    EXPECT_FALSE(channel.IsConnected());

    const std::vector<std::string> sent = sim_->JournalLines("Transaction");
    ASSERT_EQ(sent.size(), c.sent);
    if (sent.size() == 2) {
        // Both journal lines are compared over the 20 characters from "connection" on, so the two
        // sends must have used the same connection.
        EXPECT_EQ(sent[0].substr(sent[0].find("\"connection\"")).substr(0, 20),
                  sent[1].substr(sent[1].find("\"connection\"")).substr(0, 20));
    }
    const HostReply& reply = link.GetReply();
    EXPECT_EQ(reply.errorCode, c.errorCode) << reply.errorText;
    EXPECT_EQ(reply.fromDatawire, c.fromDatawire);
    EXPECT_EQ(reply.inDoubt, c.inDoubt);
    if (c.ok) {
        EXPECT_NE(reply.response.find(kFs + "AP"), std::string::npos) << reply.response;
    }
    std::string host;
    hosts_.GetCurrentHost(host);
    // The cursor moves only in the cases the table marks, so the other failures leave it on .1.
    EXPECT_EQ(host, c.cursorMoved ? "127.0.0.2" : "127.0.0.1");
}

INSTANTIATE_TEST_SUITE_P(Rules, AuthorizationRetryTest, ::testing::ValuesIn(kRetryCases), CaseName());

TEST(RetryRuleTest, RetryableCodesMoveTheCursor) {
    CHostList hosts;
    hosts.SetHosts("a", "b", "c");
    int retryable = 0;
    // Every code from 0 to 50300 is scanned; 19 are retryable in all. Each retryable one also
    // advances the cursor of this list.
    for (int32_t code = 0; code <= 50300; ++code)
        if (IsRetryableDatawireCode(code, hosts)) ++retryable;
    EXPECT_EQ(retryable, 4 + 6 + 1 + 1 + 7);
    for (int32_t code : {50005, 50012, 50014, 50015, 6, 11, 50048})
        EXPECT_FALSE(IsRetryableDatawireCode(code, hosts)) << code;
    // The scan moved the cursor 19 times, so the list is set again to put it back on "a" before
    // the side effect is checked.
    hosts.SetHosts("a", "b", "c");
    std::string name;
    hosts.GetCurrentHost(name);
    // The check itself advances the cursor, here from "a" to "b".
    EXPECT_TRUE(IsRetryableDatawireCode(50011, hosts));
    hosts.GetCurrentHost(name);
    EXPECT_EQ(name, "b");
}

TEST_F(HostLinkTest, ConnectFailsOverToTheNextHost) {
    StartSimulator({"--listen", "127.0.0.1,127.0.0.2", "--refuse", "127.0.0.2"});
    // .2 is first and refused, so the failover must end on .1.
    hosts_.SetHosts("127.0.0.2", "127.0.0.1");
    CDatawireChannel channel = NewChannel();
    PointAtCurrentHost(channel);
    CDatawireLink link = Link();
    ASSERT_TRUE(ConnectWithFailover(channel, link));
    EXPECT_EQ(channel.GetHost(), "127.0.0.1");
    EXPECT_NE(Logs().find("FDMS/Datawire/Connect (Trying Next Host) ERROR-> ["), std::string::npos);
}

TEST_F(HostLinkTest, ConnectWithEveryHostRefusedFails) {
    StartSimulator({"--listen", "127.0.0.1,127.0.0.2,127.0.0.3", "--refuse", "127.0.0.2", "--refuse", "127.0.0.3"});
    hosts_.SetHosts("127.0.0.2", "127.0.0.3");
    CDatawireChannel channel = NewChannel();
    PointAtCurrentHost(channel);
    CDatawireLink link = Link();
    EXPECT_FALSE(ConnectWithFailover(channel, link));
    // Nothing was sent, so the reply carries an error code but is not in doubt.
    EXPECT_NE(link.GetReply().errorCode, -1);
    EXPECT_FALSE(link.GetReply().inDoubt);
    EXPECT_NE(Logs().find("FDMS/Datawire/Connect ERROR-> ["), std::string::npos);
}

// Settlement records as the batch close writes them (simulator rules: header, numbered
// details, a trailer with count and total).
std::string Header() {
    return "E.445566778899001"
           "00112233" +
           kFs + "@@@@" + kFs + "98";
}
// A detail with numbered fields; field 23 carries the detail's number, and field 4 holds card text
// that the logs must never contain.
std::string Detail(int cents, int number) {
    CHostFieldList fields;
    fields.Add(3, std::to_string(cents));
    fields.Add(4, "4111111111111111=2512");
    fields.Add(7, "1114");
    fields.Add(22, "012345");
    fields.Add(23, std::to_string(number));
    return fields.Bitmap() + kFs + "11" + kFs + fields.Text();
}
// The count and total must match the details sent, for example Trailer("002", "00001250") for
// details of 1000 and 250 cents.
std::string Trailer(const char* count, const char* total) {
    return "B.99" + kFs + "@@A`" + kFs + "99" + kFs + count + kFs + total;
}

class SettlementTest : public HostLinkTest {
protected:
    void Open(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> switches = {"--listen", "127.0.0.1"};
        switches.insert(switches.end(), extra.begin(), extra.end());
        StartSimulator(switches);
        hosts_.SetHosts("127.0.0.1");
        // The channel is made only after the simulator has started, because Options reads the port
        // and CA file that StartSimulator sets.
        channel_ = std::make_unique<CDatawireChannel>(services_.tls, Options());
    }
    std::unique_ptr<CDatawireChannel> channel_;  // made by Open, over the simulator
};

TEST_F(SettlementTest, SessionEndsWithAControlNumberAndAnEmptyTerminate) {
    Open();
    CDatawireLink link = Link();
    ASSERT_TRUE(SendSettleHeader(link, *channel_, Header())) << link.GetReply().errorText;
    EXPECT_EQ(link.GetReply().response, "0" + kFs + "OK");
    ASSERT_TRUE(SendSettleDetail(link, *channel_, "B.95" + kFs + Detail(1000, 1) + Detail(250, 2)));
    EXPECT_EQ(link.GetReply().response, "0" + kFs + "OK");
    ASSERT_TRUE(SendSettleTrailer(link, *channel_, Trailer("002", "00001250"))) << link.GetReply().errorText;
    EXPECT_TRUE(link.GetReply().response.starts_with("0" + kFs + "OK")) << link.GetReply().response;
    // The header opens the session, the detail and the trailer are its two session transactions,
    // and one terminate ends it.
    EXPECT_EQ(sim_->JournalLines("InitiateSession").size(), 1u);
    EXPECT_EQ(sim_->JournalLines("SessionTransaction").size(), 2u);
    EXPECT_EQ(sim_->JournalLines("TerminateSession").size(), 1u);
    const std::string logs = Logs();
    // The detail is logged only as truncated, and the card text never reaches the logs.
    EXPECT_NE(logs.find("BATCH DETAIL to FDMS -> [{Truncated}]"), std::string::npos);
    EXPECT_EQ(logs.find("4111111111111111"), std::string::npos);
    EXPECT_NE(logs.find("Sending Empty Terminate Session (EndBatchSettle)(response not to be evaluated) to FDMS."),
              std::string::npos);
}

TEST_F(SettlementTest, FailedDetailIsFollowedByATerminateAndKeepsItsError) {
    Open();
    // A detail outside any session is refused by Datawire (unknown session context).
    channel_->SetHost("127.0.0.1");
    CDatawireLink link = Link();
    // No header was sent, so the test connects the channel itself.
    ASSERT_TRUE(ConnectWithFailover(*channel_, link));
    EXPECT_FALSE(SendSettleDetail(link, *channel_, "B.95" + kFs + Detail(1000, 1)));
    EXPECT_TRUE(link.GetReply().fromDatawire);
    EXPECT_EQ(link.GetReply().errorCode, 50006) << link.GetReply().errorText;
    EXPECT_FALSE(link.GetReply().inDoubt);  // Datawire knew no such session
    // The terminate of the unknown session is refused alike, and sent once more.
    EXPECT_EQ(sim_->JournalLines("TerminateSession").size(), 2u);
    EXPECT_NE(Logs().find("Sending Empty Terminate Session (SendBatchDetail)(response not to be evaluated) to FDMS."),
              std::string::npos);
}

TEST_F(SettlementTest, TrailerTakenButUnansweredIsInDoubtThroughTheTerminate) {
    Open({"--settle-fault", "lose-trailer"});
    CDatawireLink link = Link();
    ASSERT_TRUE(SendSettleHeader(link, *channel_, Header())) << link.GetReply().errorText;
    ASSERT_TRUE(SendSettleDetail(link, *channel_, "B.95" + kFs + Detail(1000, 1))) << link.GetReply().errorText;
    EXPECT_FALSE(link.GetReply().inDoubt);
    EXPECT_FALSE(SendSettleTrailer(link, *channel_, Trailer("001", "00001000")));
    EXPECT_TRUE(link.GetReply().inDoubt) << link.GetReply().errorText;
    // Both the detail and the trailer reached the simulator, so the trailer was taken even though
    // no answer came back.
    EXPECT_EQ(sim_->JournalLines("SessionTransaction").size(), 2u);
}

TEST_F(SettlementTest, HostClosingTheConnectionMakesTheNextDetailReconnect) {
    // The simulator closes each connection after answering, so the detail after the header has to
    // reconnect.
    Open({"--close", "127.0.0.1"});
    CDatawireLink link = Link();
    ASSERT_TRUE(SendSettleHeader(link, *channel_, Header())) << link.GetReply().errorText;
    ASSERT_TRUE(SendSettleDetail(link, *channel_, "B.95" + kFs + Detail(1000, 1))) << link.GetReply().errorText;
    EXPECT_NE(Logs().find("Disconnecting and Reconnecting to satisfy HTTP Keep-Alive"), std::string::npos);
    ASSERT_TRUE(SendSettleTrailer(link, *channel_, Trailer("001", "00001000"))) << link.GetReply().errorText;
}

TEST_F(SettlementTest, HeaderWithoutAnyHostFails) {
    Open();
    // With no usable host name, the header cannot connect and fails.
    hosts_.SetHosts("");
    CDatawireLink link = Link();
    EXPECT_FALSE(SendSettleHeader(link, *channel_, Header()));
    EXPECT_NE(Logs().find("FDMS/Datawire/Connect ERROR-> No (Discovered)Host To Use for Connection."),
              std::string::npos);
}

}  // namespace
}  // namespace halvex::test

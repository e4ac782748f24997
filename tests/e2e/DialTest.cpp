#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/HostedServerFixture.h"
#include "support/HttpExchange.h"
#include "support/ServerUnderTest.h"

namespace halvex::test {
namespace {

// The server with its dial link on the simulator's modem: COM n reaches the modem's port
// through serial_device_format (the port's last digit is n - 1).
class DialTest : public HostedServerTest {
protected:
    // The simulator with its modem and the server configured for it, not yet started.
    // Transport 1 uses the built-in hosts 127.0.0.2 and .3 (parameter 10 "Y": no discovery).
    void PrepareWithModem(const char* transport, std::vector<std::string> simSwitches,
                          const std::string& moreSettings = "") {
        const int modemPort = FreeLoopbackPort();
        simSwitches.insert(simSwitches.end(), {"--modem-port", std::to_string(modemPort)});
        StartAll(
            simSwitches,
            {"10=Y", std::string("14=") + transport, "15=" + std::to_string(modemPort % 10 + 1), "16=", "17=5551234"},
            "serial_device_format = rfc2217://127.0.0.1:" + std::to_string(modemPort / 10) +
                "%d\ndatawire_host_1 = 127.0.0.2\ndatawire_host_2 = 127.0.0.3\n" + moreSettings);
    }

    // The journal's lines of records that came over the modem / over Datawire.
    std::vector<std::string> Lines(const char* kind, const char* route) {
        std::vector<std::string> lines;
        for (const std::string& line : sim_->JournalLines(kind))
            if (line.find(std::string("\"route\":\"") + route + "\"") != std::string::npos) lines.push_back(line);
        return lines;
    }
};

TEST_F(DialTest, DialOnlySaleAndSettlementGoOverTheModem) {
    PrepareWithModem("2", {});
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    EXPECT_NE(Pos(Keyed("Sale", "10.00")).find("<CmdStatus>Approved</CmdStatus>"), std::string::npos)
        << server_->Logs();
    const auto sent = Lines("Transaction", "dial");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"lrcOk\":true"), std::string::npos) << sent[0];
    EXPECT_TRUE(sim_->JournalLines("Discovery").empty());

    const std::string close = Pos(Admin("BatchClose"));
    EXPECT_EQ(Element(close, "NetBatchTotal"), "10.00") << close << server_->Logs();
    EXPECT_EQ(Lines("InitiateSession", "dial").size(), 1u);
    EXPECT_EQ(Lines("SessionTransaction", "dial").size(), 2u) << "one detail message and the trailer";
}

TEST_F(DialTest, SaleFallsBackToDialWhenEveryDatawireHostRefuses) {
    PrepareWithModem("1", {"--refuse", "127.0.0.2", "--refuse", "127.0.0.3"});
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    EXPECT_NE(Pos(Keyed("Sale", "10.00")).find("<CmdStatus>Approved</CmdStatus>"), std::string::npos)
        << server_->Logs();
    EXPECT_EQ(Lines("Transaction", "dial").size(), 1u);
    EXPECT_TRUE(Lines("Transaction", "datawire").empty());
}

// The far end hangs up after answering the settlement's header, while the server has its
// first detail record ready: nothing reaches the dead line (the simulator's record), and the
// batch stays open for the next close.
TEST_F(DialTest, SettlementRecordIsNotSentAfterTheLineDropped) {
    PrepareWithModem("2", {"--modem-fault", "drop-after-reply"});
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    EXPECT_NE(Pos(Keyed("Sale", "10.00")).find("<CmdStatus>Approved</CmdStatus>"), std::string::npos)
        << server_->Logs();
    const std::string close = Pos(Admin("BatchClose"));
    EXPECT_NE(close.find("Lost Carrier During Batch Upload."), std::string::npos) << close;
    EXPECT_EQ(Lines("InitiateSession", "dial").size(), 1u);
    EXPECT_TRUE(Lines("SessionTransaction", "dial").empty());
    const std::vector<std::string> deadLine = Lines("Unknown", "dial");
    EXPECT_TRUE(deadLine.empty()) << deadLine.front();
}

// A BUSY line is the modem's answer, not the host's: the request went out and no answer
// came back, on the traffic list and in the metrics alike.
TEST_F(DialTest, BusyDialIsCountedAsAFailureNotAsAnAnswer) {
    const int statusPort = FreeLoopbackPort();
    PrepareWithModem("2", {"--modem-fault", "busy"}, "status_port = " + std::to_string(statusPort) + "\n");
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    const std::string answer = Pos(Keyed("Sale", "10.00"));
    EXPECT_NE(answer.find("BUSY"), std::string::npos) << answer;

    const std::string failed = "halvex_dial_failures_total{kind=\"call_failed\"} 1\n";
    std::string metrics;
    for (int look = 0; look < 100 && metrics.find(failed) == std::string::npos; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        metrics = HttpGet(statusPort, "/metrics").body;
    }
    EXPECT_NE(metrics.find(failed), std::string::npos) << metrics;
    EXPECT_NE(
        metrics.find("halvex_host_exchanges_total{route=\"dial\",activity=\"authorization\",result=\"sent\"} 1\n"),
        std::string::npos)
        << metrics;
    EXPECT_EQ(metrics.find("result=\"answered\""), std::string::npos) << metrics;
    const std::string page = HttpGet(statusPort, "/").body;
    EXPECT_NE(page.find("Sending Auth Request (Dial) to FDMS."), std::string::npos) << page;
    EXPECT_EQ(page.find("Response Received"), std::string::npos) << page;
    EXPECT_NE(page.find("No Auth Response (Dial) from FDMS.  lane LANE1  Sale  10.00  error 4003 BUSY"),
              std::string::npos)
        << page;
    EXPECT_TRUE(Lines("Transaction", "dial").empty());
}

// One traffic list through a BUSY dial, then (the route switched to IP and the interfaces
// restarted) a decline and an approval: each line says which was which.
TEST_F(DialTest, TrafficListTellsABusyDialADeclineAndAnApprovalApart) {
    const int statusPort = FreeLoopbackPort();
    PrepareWithModem("2", {"--modem-fault", "busy"}, "status_port = " + std::to_string(statusPort) + "\n");
    ASSERT_TRUE(server_->Start()) << server_->Logs();
    EXPECT_NE(Pos(Keyed("Sale", "10.00")).find("BUSY"), std::string::npos);
    ASSERT_EQ(server_->RunServerCommand({"--set-param", "14=0"}), 0);
    const std::string restarted = "TCP/IP Server initialized successfully.";
    const size_t before = server_->Logs().rfind(restarted);
    ASSERT_EQ(::kill(server_->Pid(), SIGHUP), 0);
    for (int look = 0; look < 1500 && server_->Logs().rfind(restarted) == before; ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(server_->Logs().rfind(restarted), before) << server_->Logs();
    EXPECT_NE(Pos(Keyed("Sale", "10.01")).find("DECLINED"), std::string::npos);
    EXPECT_NE(Pos(Keyed("Sale", "12.00")).find("Approved"), std::string::npos);

    const std::string approved = "Auth Response Received (IP) from FDMS.  lane LANE1  Sale  12.00  approved</li>";
    std::string page;
    for (int look = 0; look < 100 && page.find(approved) == std::string::npos; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        page = HttpGet(statusPort, "/").body;
    }
    const size_t approval = page.find(approved);
    const size_t decline =
        page.find("Auth Response Received (IP) from FDMS.  lane LANE1  Sale  10.01  declined DECLINED</li>");
    const size_t busy = page.find("No Auth Response (Dial) from FDMS.  lane LANE1  Sale  10.00  error 4003 BUSY</li>");
    ASSERT_NE(approval, std::string::npos) << page;
    ASSERT_NE(decline, std::string::npos) << page;
    ASSERT_NE(busy, std::string::npos) << page;
    EXPECT_LT(approval, decline) << "newest first";
    EXPECT_LT(decline, busy) << "newest first";
}

}  // namespace
}  // namespace halvex::test

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/HostedServerFixture.h"
#include "support/ServerUnderTest.h"

namespace halvex::test {
namespace {

// The server with its dial link on the simulator's modem: COM n reaches the modem's port
// through serial_device_format (the port's last digit is n - 1).
class DialTest : public HostedServerTest {
protected:
    // The simulator with its modem and the server configured for it, not yet started.
    // Transport 1 uses the built-in hosts 127.0.0.2 and .3 (parameter 10 "Y": no discovery).
    void PrepareWithModem(const char* transport, std::vector<std::string> simSwitches) {
        const int modemPort = FreeLoopbackPort();
        simSwitches.insert(simSwitches.end(), {"--modem-port", std::to_string(modemPort)});
        StartAll(simSwitches,
                 {"10=Y", std::string("14=") + transport, "15=" + std::to_string(modemPort % 10 + 1), "16=",
                  "17=5551234"},
                 "serial_device_format = rfc2217://127.0.0.1:" + std::to_string(modemPort / 10) +
                     "%d\ndatawire_host_1 = 127.0.0.2\ndatawire_host_2 = 127.0.0.3\n");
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

}  // namespace
}  // namespace halvex::test

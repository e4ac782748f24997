#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/ControlMarks.h"
#include "base/log/LogWriter.h"
#include "clients/QPXServer.h"
#include "core/CryptoFixture.h"
#include "lane/LaneConnection.h"
#include "support/Process.h"

namespace halvex::test {
namespace {

// The measurement of what an attacker probing the exchange key gets from one address in
// an hour: it logs in and sends forged key blocks as fast as the server answers, and after
// every refusal of its connection tries again a minute later. The hour runs on the
// fixture's hand-driven clock; the figures are printed.
class KeyProbeBudgetTest : public CryptoFixture {
protected:
    void SetUp() override {
        CryptoFixture::SetUp();
        ASSERT_EQ(server_.Listen(0), 0);
        ASSERT_EQ(server_.Start(), 0);
    }
    void TearDown() override {
        server_.Close();
        CryptoFixture::TearDown();
    }

    CQPXServer server_{context_};
};

TEST_F(KeyProbeBudgetTest, OneAddressGetsFewerThanAHundredAnswersAnHour) {
    constexpr uint32_t kHourMs = 3600 * 1000;
    int answers = 0, distinguishing = 0, connections = 0, refusedConnections = 0;
    for (uint32_t elapsed = 0; elapsed < kHourMs;) {
        CLaneConnection lane;
        LaneAnswer verdict;
        if (!lane.Connect("127.0.0.1", server_.GetListenPort(), 5000) || !lane.Login("", "", verdict)) {
            ++refusedConnections;
            clock_.Advance(60000);
            elapsed += 60000;
            continue;
        }
        ++connections;
        CLaneCipher::CRequestKey key;  // wrapped for this server: its unwrap looks right
        std::string probe;
        ASSERT_TRUE(lane.Cipher().BuildRequestFrame("\x01 probe", "", key, probe));
        LaneAnswer answer;
        while (lane.SendRaw(probe) && lane.ReadAnswer(nullptr, answer, 5000) && answer.returnCode != "002004") {
            ++answers;
            if (answer.returnCode != "004011") ++distinguishing;
            clock_.Advance(1);
            elapsed += 1;
        }
    }
    std::printf("forged key blocks answered in one hour from one address: %d (%d distinguishing), %d logins, "
                "%d connections refused\n",
                answers, distinguishing, connections, refusedConnections);
    EXPECT_LT(answers, 100);
    EXPECT_EQ(distinguishing, 0);
    CLogWriter::Instance().Flush();
    EXPECT_NE(ReadLogs(".").find("is refused for 60 minutes"), std::string::npos);
}

}  // namespace
}  // namespace halvex::test

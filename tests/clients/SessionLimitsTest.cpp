#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/log/LogWriter.h"
#include "clients/QPXServer.h"
#include "core/CryptoFixture.h"
#include "lane/LaneConnection.h"
#include "support/Process.h"

namespace halvex::test {
namespace {

const std::vector<std::string> kServerVersion = {"TStream=Admin", "TranType=Administrative", "TranCode=ServerVersion",
                                                 "MerchantID=123456789012345", "ClientID=LANE1"};

// The listener and its sessions in this process, over the fixture's hand-driven clock, so
// an hour of idleness takes a moment and the process's own descriptor limit can be
// lowered.
class SessionLimitsTest : public CryptoFixture {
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

    std::unique_ptr<CLaneConnection> Connected() {
        auto lane = std::make_unique<CLaneConnection>();
        EXPECT_TRUE(lane->Connect("127.0.0.1", server_.GetListenPort(), 5000));
        return lane;
    }
    std::unique_ptr<CLaneConnection> LoggedIn() {
        auto lane = Connected();
        LaneAnswer verdict;
        EXPECT_TRUE(lane->Login("", "", verdict)) << verdict.document;
        return lane;
    }
    static bool ServerVersionAnswered(CLaneConnection& lane) {
        std::vector<LaneAnswer> answers;
        return lane.Request(kServerVersion, "", answers, 10000) && !answers.empty() &&
               answers.back().returnCode == "500000";
    }

    CQPXServer server_{context_};
};

TEST_F(SessionLimitsTest, LaneIdleForAnHourIsDisconnected) {
    auto lane = LoggedIn();
    clock_.Advance(3599 * 1000);
    ASSERT_TRUE(ServerVersionAnswered(*lane));  // a request starts the hour again

    clock_.Advance(3600 * 1000);  // exactly an hour is not yet too long
    LaneAnswer goodbye;
    EXPECT_FALSE(lane->ReadAnswer(nullptr, goodbye, 1500)) << goodbye.text;
    clock_.Advance(1);
    ASSERT_TRUE(lane->ReadAnswer(nullptr, goodbye, 5000));
    EXPECT_EQ(goodbye.text, "****Disconnecting****");
    EXPECT_FALSE(lane->ReadAnswer(nullptr, goodbye, 5000));  // and the connection is closed
}

// Holds every descriptor of the process but `spare`, under a lowered limit; gives them
// back (and the limit) when it goes.
class DescriptorSqueeze {
public:
    explicit DescriptorSqueeze(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) held_.push_back(fd);
        for (int i = 0; i < spare && !held_.empty(); ++i) {
            ::close(held_.back());
            held_.pop_back();
        }
    }
    ~DescriptorSqueeze() {
        for (int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

TEST_F(SessionLimitsTest, ConnectionWithoutDescriptorsClosesAloneAndOthersAreServed) {
    auto served = LoggedIn();
    std::unique_ptr<CLaneConnection> starved;
    {
        // One descriptor for the lane's socket, one for the server's end of it: the
        // session finds none left for its wake-up.
        DescriptorSqueeze squeeze(2);
        starved = Connected();
        LaneAnswer verdict;
        EXPECT_FALSE(starved->Login("", "", verdict));
        EXPECT_TRUE(ServerVersionAnswered(*served));  // the lane already in is not disturbed
    }
    starved.reset();
    auto later = LoggedIn();
    EXPECT_TRUE(ServerVersionAnswered(*later));
    EXPECT_TRUE(ServerVersionAnswered(*served));
}

// The measurement of what an attacker probing the exchange key gets from one address in
// an hour: it logs in and sends forged key blocks as fast as the server answers, and after
// every refusal of its connection tries again a minute later. The hour runs on the
// fixture's hand-driven clock; the figures are printed.
TEST_F(SessionLimitsTest, OneAddressGetsFewerThanAHundredAnswersAnHour) {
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
    std::printf(
        "forged key blocks answered in one hour from one address: %d (%d distinguishing), %d logins, "
        "%d connections refused\n",
        answers, distinguishing, connections, refusedConnections);
    EXPECT_LT(answers, 100);
    EXPECT_EQ(distinguishing, 0);
    CLogWriter::Instance().Flush();
    EXPECT_NE(ReadLogs(".").find("is refused for 60 minutes"), std::string::npos);
}

}  // namespace
}  // namespace halvex::test

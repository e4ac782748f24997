#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/config/Settings.h"
#include "clients/QPXServer.h"
#include "core/CryptoFixture.h"
#include "lane/LaneConnection.h"
#include "platform/Socket.h"

namespace halvex::test {
namespace {

constexpr int kLoginLimit = 128;
constexpr int kPerAddress = 16;
constexpr int kLanesAlreadyIn = 2;

const std::vector<std::string> kServerVersion = {"TStream=Admin", "TranType=Administrative", "TranCode=ServerVersion",
                                                 "MerchantID=123456789012345", "ClientID=LANE1"};

// Bare connections from some loopback addresses, each holding its maximum, then lanes from
// 127.0.0.1 logging in together (as many as one address may have in their login).
struct CrowdCase {
    int addresses;
    int barePerAddress;
    int lanes;
};

// The listener in this process with small login limits, over the fixture's hand-driven
// clock: the crowd has waited long enough to count as settled when the test says so.
class AdmissionCrowdTest : public CryptoFixture, public ::testing::WithParamInterface<CrowdCase> {
protected:
    void SetUp() override {
        CryptoFixture::SetUp();
        services_.settings.loginLimit = kLoginLimit;
        services_.settings.loginLimitPerAddress = kPerAddress;
        server_ = std::make_unique<CQPXServer>(context_);
        ASSERT_EQ(server_->Listen(0), 0);
        ASSERT_EQ(server_->Start(), 0);
    }
    void TearDown() override {
        for (const pollfd& bare : bare_) ::close(bare.fd);
        server_->Close();
        server_.reset();
        CryptoFixture::TearDown();
    }

    bool LaneServed(CLaneConnection& lane) {
        LaneAnswer verdict;
        std::vector<LaneAnswer> answers;
        return lane.Connect("127.0.0.1", server_->GetListenPort(), 5000) && lane.Login("", "", verdict) &&
               lane.Request(kServerVersion, "", answers, 10000) && !answers.empty() &&
               answers.back().returnCode == "500000";
    }

    // Opens the crowd's connections and waits until the server has greeted or closed each.
    void OpenCrowd(const CrowdCase& crowd) {
        for (int a = 0; a < crowd.addresses; ++a) {
            const std::string source = "127.0.3." + std::to_string(a + 1);
            for (int i = 0; i < crowd.barePerAddress; ++i) {
                const int fd = ConnectTcp("127.0.0.1", server_->GetListenPort(), 5000, source);
                ASSERT_GE(fd, 0) << source;
                bare_.push_back({fd, POLLIN, 0});
            }
        }
        for (const pollfd& bare : bare_) ASSERT_EQ(WaitReadable(bare.fd, 10000), 1);
    }

    // Bare connections the server has closed so far.
    int BareClosed() {
        int closed = 0;
        char discard[4096];
        for (const pollfd& bare : bare_) {
            ssize_t got;
            while ((got = ::recv(bare.fd, discard, sizeof discard, MSG_DONTWAIT)) > 0) {
            }
            if (got == 0) ++closed;
        }
        return closed;
    }

    std::unique_ptr<CQPXServer> server_;
    std::vector<pollfd> bare_;
};

TEST_P(AdmissionCrowdTest, EveryLaneIsServedAndOnlyTheCrowdMakesRoom) {
    const CrowdCase crowd = GetParam();
    std::vector<std::unique_ptr<CLaneConnection>> alreadyIn;
    for (int i = 0; i < kLanesAlreadyIn; ++i) {
        alreadyIn.push_back(std::make_unique<CLaneConnection>());
        ASSERT_TRUE(LaneServed(*alreadyIn.back()));
    }

    OpenCrowd(crowd);
    const int total = crowd.addresses * crowd.barePerAddress;
    const int closedByCrowding = BareClosed();
    EXPECT_EQ(total - closedByCrowding, std::min(total, kLoginLimit));  // the crowd holds every place it can
    clock_.Advance(CLoginAdmission::kSettledMs);

    std::atomic<int> served{0};
    std::latch together(crowd.lanes);
    std::vector<std::thread> lanes;
    for (int i = 0; i < crowd.lanes; ++i) {
        lanes.emplace_back([&] {
            together.arrive_and_wait();
            CLaneConnection lane;
            if (LaneServed(lane)) ++served;
        });
    }
    for (std::thread& lane : lanes) lane.join();
    EXPECT_EQ(served, crowd.lanes);
    // Each lane cost the crowd one place at most, while all places were taken.
    EXPECT_LE(BareClosed() - closedByCrowding, total >= kLoginLimit ? crowd.lanes : 0);

    for (auto& lane : alreadyIn) {  // logged-in lanes are never closed to make room
        std::vector<LaneAnswer> answers;
        EXPECT_TRUE(lane->Request(kServerVersion, "", answers, 10000));
    }
}

INSTANTIATE_TEST_SUITE_P(Crowds, AdmissionCrowdTest,
                         ::testing::Values(CrowdCase{1, kPerAddress, kPerAddress},
                                           CrowdCase{8, kPerAddress, kPerAddress},
                                           CrowdCase{16, kPerAddress, kPerAddress},
                                           CrowdCase{64, kPerAddress, kPerAddress}),
                         [](const auto& row) {
                             return std::to_string(row.param.addresses) + "AddressesOf" +
                                    std::to_string(row.param.barePerAddress) + "Bare" +
                                    std::to_string(row.param.lanes) + "Lanes";
                         });

// With the default limits, a store of 64 lanes behind one address (NAT) logs in together
// without a refusal.
class DefaultAdmissionTest : public CryptoFixture {
protected:
    void SetUp() override {
        CryptoFixture::SetUp();
        ASSERT_EQ(server_.SetMaxConnections(200), 200);  // as the start sets it for a store of lanes
        ASSERT_EQ(server_.Listen(0), 0);
        ASSERT_EQ(server_.Start(), 0);
    }
    void TearDown() override {
        server_.Close();
        CryptoFixture::TearDown();
    }

    CQPXServer server_{context_};
};

TEST_F(DefaultAdmissionTest, SixtyFourLanesBehindOneAddressLogInTogether) {
    constexpr int kLanes = 64;
    std::vector<std::unique_ptr<CLaneConnection>> lanes;
    for (int i = 0; i < kLanes; ++i) {  // all greeted, none logged in yet
        lanes.push_back(std::make_unique<CLaneConnection>());
        ASSERT_TRUE(lanes.back()->Connect("127.0.0.1", server_.GetListenPort(), 5000, "127.0.5.1"));
        ASSERT_EQ(WaitReadable(lanes.back()->Socket(), 10000), 1) << i;
    }
    std::atomic<int> verified{0};
    std::vector<std::thread> logins;
    for (auto& lane : lanes) {
        logins.emplace_back([&lane, &verified] {
            LaneAnswer verdict;
            if (lane->Login("", "", verdict)) ++verified;
        });
    }
    for (std::thread& login : logins) login.join();
    EXPECT_EQ(verified, kLanes);
}

}  // namespace
}  // namespace halvex::test

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/HostedServerFixture.h"
#include "lane/LaneConnection.h"
#include "platform/Socket.h"
#include "support/ServerUnderTest.h"

namespace halvex::test {
namespace {

const std::vector<std::string> kServerVersion = {"TStream=Admin", "TranType=Administrative", "TranCode=ServerVersion",
                                                 "MerchantID=123456789012345", "ClientID=LANE1"};

// A TCP connection from the loopback address 127.0.0.<host> that never logs in; -1 when
// it could not be made.
int BareConnection(int host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(host - 1));
    sockaddr_in server = address;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server closed the connection without a greeting (a read gives end of
// file); false when the greeting came.
bool ClosedWithoutGreeting(int fd) {
    pollfd watch{fd, POLLIN, 0};
    char byte;
    return ::poll(&watch, 1, 10000) == 1 && ::recv(fd, &byte, 1, 0) == 0;
}

bool LaneServed(int port, LaneAnswer& verdict) {
    CLaneConnection lane;
    std::vector<LaneAnswer> answers;
    return lane.Connect("127.0.0.1", port, 5000) && lane.Login("", "", verdict) &&
           lane.Request(kServerVersion, "", answers, 10000) && answers.back().returnCode == "500000";
}

// As many connections as the lane limit (200) that never log in, from one client address:
// they hold no lane's slot, and those beyond the address's cap on logins under way (128) are
// closed at once, while a connection from another address is greeted.
TEST(ConnectionSlotsTest, ConnectionsThatNeverLogInLockNoLaneOut) {
    ServerUnderTest server;
    ASSERT_TRUE(server.Start());
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(BareConnection(2, server.Port()));
        ASSERT_GE(idle.back(), 0);
    }
    ASSERT_TRUE(server.WaitForLog("closes new connections at once"));
    LaneAnswer verdict;
    EXPECT_TRUE(LaneServed(server.Port(), verdict)) << verdict.document;

    const int beyondCap = BareConnection(2, server.Port());
    EXPECT_TRUE(ClosedWithoutGreeting(beyondCap));
    const int otherAddress = BareConnection(3, server.Port());
    EXPECT_FALSE(ClosedWithoutGreeting(otherAddress));
    for (int fd : {beyondCap, otherAddress}) ::close(fd);
    for (int fd : idle) ::close(fd);
}

class DrainingSessionTest : public HostedServerTest {};

// A single-lane site (limit 1): the lane sends a sale the host never answers and leaves;
// while its session waits for the answer, the lane connects again and is served.
TEST_F(DrainingSessionTest, SessionWhoseClientLeftHoldsNoSlot) {
    StartAll({"--hold-ms", "60000"}, {"20=1"});
    ASSERT_TRUE(server_->Start());
    {
        CLaneConnection lane;
        LaneAnswer verdict;
        ASSERT_TRUE(lane.Connect("127.0.0.1", server_->Port(), 5000));
        ASSERT_TRUE(lane.Login("", "", verdict)) << verdict.document;
        std::vector<LaneAnswer> answers;
        lane.Request(Keyed("Sale", "1.90"), "", answers, 2000);  // .90: the host stays silent
        ASSERT_FALSE(answers.empty());
        ASSERT_TRUE(answers.front().IsInterim()) << answers.front().document;
    }
    ASSERT_TRUE(server_->WaitForLog("has gone: its pending answers are drained outside the connection limit."));
    LaneAnswer verdict;
    EXPECT_TRUE(LaneServed(server_->Port(), verdict)) << verdict.document;
}

}  // namespace
}  // namespace halvex::test

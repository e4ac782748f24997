#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lane/LaneConnection.h"
#include "platform/Socket.h"
#include "support/ServerUnderTest.h"

namespace halvex::test {
namespace {

const std::vector<std::string> kServerVersion = {"TStream=Admin", "TranType=Administrative", "TranCode=ServerVersion",
                                                 "MerchantID=123456789012345", "ClientID=LANE1"};

int OpenDescriptors(pid_t pid) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

// True when the peer closed the connection within timeoutMs (a read gives end of file).
bool ClosedByPeer(int fd, int timeoutMs) {
    pollfd watch{fd, POLLIN, 0};
    char byte;
    return ::poll(&watch, 1, timeoutMs) == 1 && ::recv(fd, &byte, 1, 0) == 0;
}

// A server whose descriptor limit runs out while connections arrive: the connections it
// cannot take are closed at once instead of hanging, and once descriptors are free again
// lanes are served as before.
TEST(ResourceExhaustionTest, ListenerOutOfDescriptorsClosesConnectionsAndKeepsServing) {
    ServerUnderTest server;
    ASSERT_TRUE(server.Start());
    rlimit saved{};
    ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(OpenDescriptors(server.Pid()) + 6);
    ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);

    constexpr int kConnections = 20;
    std::vector<int> connections;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = ConnectTcp("127.0.0.1", server.Port(), 5000);
        ASSERT_GE(fd, 0);
        connections.push_back(fd);
    }
    // A session that got its descriptors greets; the connections beyond them are closed.
    int closed = 0;
    for (int fd : connections)
        if (ClosedByPeer(fd, 10000)) ++closed;
    EXPECT_GT(closed, 0);
    for (int fd : connections) ::close(fd);
    EXPECT_TRUE(server.WaitForLog("is out of descriptors or memory"));

    // Descriptors come free and run out again at once: the same shortage, not a new line.
    bool greeted = false;
    for (int attempt = 0; attempt < 200 && !greeted; ++attempt) {
        const int fd = ConnectTcp("127.0.0.1", server.Port(), 5000);
        ASSERT_GE(fd, 0);
        greeted = !ClosedByPeer(fd, 10000);
        connections.assign(kConnections, -1);
        for (int& more : connections) more = ConnectTcp("127.0.0.1", server.Port(), 5000);
        for (int more : connections) ::close(more);
        ::close(fd);
    }
    ASSERT_TRUE(greeted);

    CLaneConnection lane;
    LaneAnswer verdict;
    ASSERT_TRUE(lane.Connect("127.0.0.1", server.Port(), 5000));
    ASSERT_TRUE(lane.Login("", "", verdict)) << verdict.document;
    std::vector<LaneAnswer> answers;
    ASSERT_TRUE(lane.Request(kServerVersion, "", answers, 10000));
    EXPECT_EQ(answers.back().returnCode, "500000");

    ASSERT_EQ(server.Stop(), 0);
    const std::string logs = server.Logs();
    size_t shortageLines = 0;
    for (size_t at = logs.find("is out of descriptors"); at != std::string::npos;
         at = logs.find("is out of descriptors", at + 1))
        ++shortageLines;
    EXPECT_EQ(shortageLines, 1u);
}

}  // namespace
}  // namespace halvex::test

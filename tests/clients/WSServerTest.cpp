#include "clients/WSServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "base/log/LogWriter.h"
#include "platform/Socket.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

// The listener with the plain sessions: a line in, a fixed answer out.
class PlainServer final : public WSServer {
public:
    PlainServer() : WSServer(CSettings{}, SystemClock()) {}
    ~PlainServer() override { Close(); }

protected:
    std::unique_ptr<WSSession> CreateSession() override { return std::make_unique<WSSession>(); }
};

class WSServerTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory("MOVAREL_LOGS");
        ASSERT_EQ(server_.Listen(0), 0);
        ASSERT_EQ(server_.Start(), 0);
    }
    // From an address of this test's own: the log summarises a client address's repeated
    // lines, and the tests before it in this process connected from 127.0.0.1 too.
    int Connect() { return ConnectTcp("127.0.0.1", server_.GetListenPort(), 2000, source_); }
    static std::string Exchange(int fd, const std::string& text) {
        SendAll(fd, text.data(), text.size());
        std::string answer;
        char buffer[256];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(got));
        return answer;
    }
    bool WaitForCount(int count) {
        for (int i = 0; i < 500 && server_.GetConnectionCount() != count; ++i) ::usleep(10000);
        return server_.GetConnectionCount() == count;
    }
    std::string Logged() {
        CLogWriter::Instance().Flush();
        return test::ReadLogs(dir_.Path());
    }

    static inline int testsRun_ = 0;
    const std::string source_ = "127.0.4." + std::to_string(++testsRun_);
    test::ScopedWorkingDir dir_;
    PlainServer server_;
};

TEST_F(WSServerTest, ServesALineAndCountsTheConnection) {
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_EQ(Exchange(fd, "hello\r\n"), "Connect Successful ... Now Disconnecting.");
    ::close(fd);
    EXPECT_TRUE(server_.WaitForNoConnections(5000));
    EXPECT_NE(Logged().find(" WSServer::AcceptConnections Has Set Max Connection flag to FALSE  with 0 sockets prior "
                            "to this connection."),
              std::string::npos);
}

TEST_F(WSServerTest, ConnectionOverTheLimitIsRefused) {
    ASSERT_EQ(server_.SetMaxConnections(2), 2);
    const int first = Connect(), second = Connect();
    ASSERT_TRUE(WaitForCount(2));
    const int third = Connect();
    EXPECT_EQ(Exchange(third, "login"), "Too Many Connections, Please Try Later.");
    EXPECT_NE(Logged().find("Max Connection flag to TRUE  with 2 sockets"), std::string::npos);
    ::close(third);
    ::close(first);
    ::close(second);
    EXPECT_TRUE(server_.WaitForNoConnections(5000));
}

TEST_F(WSServerTest, SingleLaneLimitTakesASecondLookBeforeRefusing) {
    ASSERT_EQ(server_.SetMaxConnections(1), 1);
    const int first = Connect();
    ASSERT_TRUE(WaitForCount(1));
    const int second = Connect();
    ::close(first);  // ends well within the second look
    EXPECT_EQ(Exchange(second, "again\r\n"), "Connect Successful ... Now Disconnecting.");
    ::close(second);
}

TEST_F(WSServerTest, ControlResults) {
    ASSERT_EQ(server_.SetMaxConnections(7), 7);
    for (int refused : {0, -5, 32001}) {
        EXPECT_EQ(server_.SetMaxConnections(refused), -1) << refused;
        EXPECT_EQ(server_.GetMaxConnections(), 7) << refused;  // the limit stays as it was
    }
    EXPECT_EQ(server_.SetMaxConnections(32000), 32000);
    EXPECT_EQ(server_.GetMaxConnections(), 32000);
    EXPECT_EQ(server_.Start(), 1);  // already running

    PlainServer second;
    EXPECT_EQ(second.Listen(server_.GetListenPort()), WSServer::kBindFailed);
    EXPECT_EQ(second.StopAccepting(), 0);  // never started

    EXPECT_EQ(server_.StopAccepting(), 0);
    EXPECT_EQ(server_.StopAccepting(), 0);
}

TEST_F(WSServerTest, CloseWaitsForLiveConnections) {
    const int fd = Connect();
    ASSERT_TRUE(WaitForCount(1));
    std::thread client([fd] {
        ::usleep(200000);
        ::close(fd);
    });
    server_.Close();
    EXPECT_EQ(server_.GetConnectionCount(), 0);
    EXPECT_TRUE(server_.IsShuttingDown());
    client.join();
}
// Lanes that connect together are all held by the kernel until the accept thread takes them
// (a short backlog would drop their connection attempts and leave them waiting for a retry).
TEST(WSServerBacklogTest, TwoHundredSimultaneousConnectionsAreAllHeldBeforeAnyAccept) {
    test::ScopedWorkingDir dir;
    PlainServer server;  // listens, never started: nothing is accepted
    ASSERT_EQ(server.Listen(0), 0);
    constexpr int kLanes = 200;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.GetListenPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> lanes;
    for (int i = 0; i < kLanes; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        lanes.push_back({fd, POLLOUT, 0});
    }
    // With nobody accepting, a dropped attempt is dropped again at every retry: after the wait
    // only the held ones have completed.
    int connected = 0;
    std::vector<pollfd> pending = lanes;
    for (int waited = 0; waited < 30 && !pending.empty(); ++waited) {
        ::poll(pending.data(), pending.size(), 100);
        std::erase_if(pending, [&connected](const pollfd& lane) {
            int error = -1;
            socklen_t size = sizeof error;
            if (!(lane.revents & POLLOUT) || ::getsockopt(lane.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
                error != 0)
                return false;
            ++connected;
            return true;
        });
    }
    for (const pollfd& lane : lanes) ::close(lane.fd);
    EXPECT_EQ(connected, kLanes);
}

}  // namespace
}  // namespace halvex

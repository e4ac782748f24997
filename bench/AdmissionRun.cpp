// An end-to-end attack run against the real halvex-server on loopback: what a crowd of bare
// connections does to lanes logging in, and what floods of logins and connections do to the
// log. Every round runs on a fresh server.
//
//   AdmissionRun [crowd|logs] [per-address] [seconds]     (default: both, 64, 10)
//
// crowd: bare connections from 8, 16 and 64 loopback addresses (127.0.2.N), each address
//   holding `per-address` connections that never log in and opening a new one 50 ms after the
//   server closes one; after three seconds of that (a crowd that holds its connections), 75
//   lanes from 127.0.0.1 connect together, log in and send a ServerVersion request. Printed:
//   lanes served, of 75.
// logs: for `seconds` each, 4 addresses (4 threads each) log in again and again (the
//   challenge phrase is known), then connect and close again and again, while 8 lanes from
//   127.0.0.1 send a ServerVersion request a second each. Printed: the log's growth a minute in all
//   and from the busiest attacking address, and the lanes' requests answered of those sent.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "lane/LaneConnection.h"
#include "platform/Socket.h"
#include "support/ServerUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvex::CLaneConnection;
using halvex::LaneAnswer;

constexpr int kLanes = 75;
constexpr int kBusyLanes = 8;
constexpr int kFloodAddresses = 4;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kAnswerTimeoutMs = 35000;
constexpr auto kReopenPause = std::chrono::milliseconds(50);
constexpr auto kCrowdHold = std::chrono::seconds(3);
constexpr auto kLaneRequestSpacing = std::chrono::seconds(1);
constexpr int kFloodThreadsPerAddress = 4;

const std::vector<std::string> kServerVersion = {"TStream=Admin", "TranType=Administrative", "TranCode=ServerVersion",
                                                 "MerchantID=123456789012345", "ClientID=LANE1"};

std::string AttackAddress(int number) { return "127.0.2." + std::to_string(number + 1); }

// One attacking address: threads that run `attack` again and again until the run stops.
class Attackers {
public:
    Attackers(int addresses, int threadsPerAddress,
              std::function<void(const std::string&, std::atomic<bool>&)> attack) {
        for (int a = 0; a < addresses; ++a)
            for (int t = 0; t < threadsPerAddress; ++t)
                threads_.emplace_back([this, a, attack] { attack(AttackAddress(a), stop_); });
    }
    ~Attackers() { Stop(); }
    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Holds `count` connections from the address that never log in; one the server closes is
// opened again after a short pause.
void HoldBareConnections(int port, int count, const std::string& source, std::atomic<bool>& stop) {
    std::vector<pollfd> held(count, pollfd{-1, POLLIN, 0});
    std::vector<Clock::time_point> closedAt(count, Clock::time_point{});
    char discard[4096];
    while (!stop) {
        for (int i = 0; i < count; ++i) {
            if (held[i].fd >= 0 || Clock::now() - closedAt[i] < kReopenPause) continue;
            held[i].fd = halvex::ConnectTcp("127.0.0.1", port, kConnectTimeoutMs, source);
            if (held[i].fd < 0) closedAt[i] = Clock::now();
        }
        if (::poll(held.data(), held.size(), 20) <= 0) continue;
        for (int i = 0; i < count; ++i) {
            if (held[i].fd < 0 || held[i].revents == 0) continue;
            if (::recv(held[i].fd, discard, sizeof discard, MSG_DONTWAIT) > 0) continue;  // the greeting
            ::close(held[i].fd);
            held[i].fd = -1;
            closedAt[i] = Clock::now();
        }
    }
    for (const pollfd& entry : held)
        if (entry.fd >= 0) ::close(entry.fd);
}

bool ServerVersionAnswered(CLaneConnection& lane) {
    std::vector<LaneAnswer> answers;
    return lane.Request(kServerVersion, "", answers, kAnswerTimeoutMs) && !answers.empty() &&
           answers.back().returnCode == "500000";
}

// What became of the lanes logging in together.
struct LaneOutcomes {
    std::atomic<int> served{0}, notConnected{0}, notLoggedIn{0}, notAnswered{0};
};

void LogInTogether(int port, LaneOutcomes& outcomes) {
    std::latch ready(kLanes);
    std::vector<std::thread> lanes;
    for (int i = 0; i < kLanes; ++i) {
        lanes.emplace_back([&] {
            ready.arrive_and_wait();
            CLaneConnection lane;
            LaneAnswer verdict;
            if (!lane.Connect("127.0.0.1", port, kConnectTimeoutMs))
                ++outcomes.notConnected;
            else if (!lane.Login("", "", verdict))
                ++outcomes.notLoggedIn;
            else if (!ServerVersionAnswered(lane))
                ++outcomes.notAnswered;
            else
                ++outcomes.served;
        });
    }
    for (std::thread& lane : lanes) lane.join();
}

void CrowdRound(int addresses, int perAddress) {
    halvex::test::ServerUnderTest server;
    if (!server.Start()) {
        std::printf("crowd of %d addresses: the server did not start\n", addresses);
        return;
    }
    Attackers crowd(addresses, 1, [&](const std::string& source, std::atomic<bool>& stop) {
        HoldBareConnections(server.Port(), perAddress, source, stop);
    });
    std::this_thread::sleep_for(kCrowdHold);
    LaneOutcomes outcomes;
    LogInTogether(server.Port(), outcomes);
    crowd.Stop();
    std::printf(
        "bare connections from %2d addresses x %d: lanes served %d of %d (not connected %d, login failed %d, "
        "not answered %d)\n",
        addresses, perAddress, outcomes.served.load(), kLanes, outcomes.notConnected.load(),
        outcomes.notLoggedIn.load(), outcomes.notAnswered.load());
    std::fflush(stdout);
}

// Lanes from 127.0.0.1 that send a request a second, logging in again when their connection
// is lost.
class BusyLanes {
public:
    explicit BusyLanes(int port) {
        for (int i = 0; i < kBusyLanes; ++i) {
            threads_.emplace_back([this, port] {
                CLaneConnection lane;
                bool loggedIn = false;
                while (!stop_) {
                    LaneAnswer verdict;
                    if (!loggedIn)
                        loggedIn = lane.Connect("127.0.0.1", port, kConnectTimeoutMs) && lane.Login("", "", verdict);
                    ++sent_;
                    if (loggedIn && ServerVersionAnswered(lane))
                        ++answered_;
                    else
                        loggedIn = false;
                    std::this_thread::sleep_for(kLaneRequestSpacing);
                }
            });
        }
    }
    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    int Sent() const { return sent_; }
    int Answered() const { return answered_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0}, answered_{0};
    std::vector<std::thread> threads_;
};

// Bytes of the log entries that name the address.
size_t BytesNaming(const std::string& log, const std::string& address) {
    static const std::string kSeparator = "\n----------\n";
    size_t bytes = 0;
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find(kSeparator, start);
        end = end == std::string::npos ? log.size() : end + kSeparator.size();
        const std::string_view entry(log.data() + start, end - start);
        if (entry.find(address + ":") != std::string_view::npos || entry.find(address + " ") != std::string_view::npos)
            bytes += entry.size();
        start = end;
    }
    return bytes;
}

void FloodRound(const char* name, int seconds,
                const std::function<void(int, const std::string&, std::atomic<bool>&)>& flood) {
    halvex::test::ServerUnderTest server;
    if (!server.Start()) {
        std::printf("%s: the server did not start\n", name);
        return;
    }
    const size_t before = server.Logs().size();
    BusyLanes lanes(server.Port());
    const auto started = Clock::now();
    {
        Attackers attackers(
            kFloodAddresses, kFloodThreadsPerAddress,
            [&](const std::string& source, std::atomic<bool>& stop) { flood(server.Port(), source, stop); });
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60;
    lanes.Stop();
    server.Stop();
    const std::string written = server.Logs().substr(before);
    size_t busiest = 0;
    for (int a = 0; a < kFloodAddresses; ++a) busiest = std::max(busiest, BytesNaming(written, AttackAddress(a)));
    std::printf(
        "%s from %d addresses x %d threads for %d s: log %.2f MB a minute in all, %.2f MB a minute from the busiest "
        "address; lanes answered %d of %d requests\n",
        name, kFloodAddresses, kFloodThreadsPerAddress, seconds, written.size() / minutes / 1e6,
        busiest / minutes / 1e6, lanes.Answered(), lanes.Sent());
    std::fflush(stdout);
}

void LoginAgainAndAgain(int port, const std::string& source, std::atomic<bool>& stop) {
    while (!stop) {
        CLaneConnection attacker;
        LaneAnswer verdict;
        if (attacker.Connect("127.0.0.1", port, kConnectTimeoutMs, source)) attacker.Login("", "", verdict);
    }
}

void ConnectAndClose(int port, const std::string& source, std::atomic<bool>& stop) {
    while (!stop) halvex::ShutdownAndClose(halvex::ConnectTcp("127.0.0.1", port, kConnectTimeoutMs, source));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int perAddress = argc > 2 ? std::atoi(argv[2]) : 64;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    if (mode.empty() || mode == "crowd")
        for (int addresses : {8, 16, 64}) CrowdRound(addresses, perAddress);
    if (mode.empty() || mode == "logs") {
        FloodRound("repeated logins", seconds, LoginAgainAndAgain);
        FloodRound("connect/close", seconds, ConnectAndClose);
    }
    return 0;
}

// How long the real halvex-server takes to stop (SIGTERM, until the process has ended) and
// to reload (SIGHUP, until it says ready again), with no lane and with idle lanes logged in.
// Nothing is in flight in either case.
//
//   StopRun [rounds]      (default 3)
//
// Printed: one line per case with each round's time and the mean, in milliseconds.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lane/LaneConnection.h"
#include "support/NotifySocket.h"
#include "support/ServerUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvex::CLaneConnection;

constexpr int kConnectTimeoutMs = 5000;
constexpr int kIdleLanes = 16;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `count` lanes connected and logged in, doing nothing.
std::vector<std::unique_ptr<CLaneConnection>> IdleLanes(int port, int count) {
    std::vector<std::unique_ptr<CLaneConnection>> lanes;
    for (int i = 0; i < count; ++i) {
        auto lane = std::make_unique<CLaneConnection>();
        halvex::LaneAnswer verdict;
        if (!lane->Connect("127.0.0.1", port, kConnectTimeoutMs) || !lane->Login("", "", verdict)) {
            std::fprintf(stderr, "lane %d could not log in\n", i + 1);
            std::exit(1);
        }
        lanes.push_back(std::move(lane));
    }
    return lanes;
}

// SIGHUP until READY=1 comes again.
double Reload(halvex::test::ServerUnderTest& server, halvex::test::NotifySocket& notify, int lanes) {
    const auto held = IdleLanes(server.Port(), lanes);
    const auto start = Clock::now();
    ::kill(server.Pid(), SIGHUP);
    if (!notify.WaitForLine("READY=1", 60000)) {
        std::fprintf(stderr, "no READY=1 after SIGHUP\n");
        std::exit(1);
    }
    return MillisecondsSince(start);
}

// SIGTERM until the process has ended (its exit is seen within 10 ms).
double Stop(halvex::test::ServerUnderTest& server, int lanes) {
    const auto held = IdleLanes(server.Port(), lanes);
    const auto start = Clock::now();
    if (server.Stop() != 0) {
        std::fprintf(stderr, "the stop did not end cleanly\n");
        std::exit(1);
    }
    return MillisecondsSince(start);
}

void Print(const char* what, int lanes, const std::vector<double>& times) {
    double sum = 0;
    std::printf("%-8s %2d idle lanes:", what, lanes);
    for (double t : times) {
        std::printf(" %7.1f", t);
        sum += t;
    }
    std::printf("   mean %7.1f ms\n", sum / static_cast<double>(times.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // scripts/bench.sh passes Google Benchmark's options to every program: only a number counts.
    const int given = argc > 1 ? std::atoi(argv[1]) : 0;
    const int rounds = given > 0 ? given : 3;
    for (const int lanes : {0, kIdleLanes}) {
        std::vector<double> reloads, stops;
        for (int round = 0; round < rounds; ++round) {
            halvex::test::ServerUnderTest server;
            halvex::test::NotifySocket notify(server.Directory().Path());
            if (!server.Start() || !notify.WaitForLine("READY=1")) {
                std::fprintf(stderr, "the server did not start:\n%s\n", server.Logs().c_str());
                return 1;
            }
            reloads.push_back(Reload(server, notify, lanes));
            stops.push_back(Stop(server, lanes));
        }
        Print("SIGHUP", lanes, reloads);
        Print("SIGTERM", lanes, stops);
    }
    return 0;
}

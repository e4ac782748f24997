// An end-to-end load run: the real halvex-server on loopback, N lanes logged in at once,
// each sending locally completed Returns one after another. Prints the throughput, the
// latency from request to final answer (p50, p99) and the server's memory per idle
// connection.
//
//   ClientLoadRun [requests-per-lane]      (default 40; lanes 1, 4 and 16)
//
// Every Return is a batch item, and a batch takes at most 975: the requests per lane are
// capped so that the three rounds (21 lanes in all) stay below that.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lane/LaneConnection.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ReturnRequest(int lane, int number) {
    const std::string id = std::to_string(number);
    return {"TStream=Transaction", "TranType=Credit",  "TranCode=Return", "MerchantID=123456789012345",
            "ClientID=LANE" + std::to_string(lane), "InvoiceNo=" + id, "RefNo=" + id, "AcctNo=4111111111111111",
            "ExpDate=1230",        "Purchase=1.25"};
}

long ResidentKilobytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int ServerPid(const halvex::test::ServerUnderTest& server) {
    // The newest halvex-server whose working directory is the server's.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", error);
        if (!error && cwd == server.Directory().Path()) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

halvex::CSettings LaneSettings() { return halvex::CSettings{}; }

void RunLanes(const halvex::test::ServerUnderTest& server, int lanes, int requestsPerLane) {
    std::vector<std::vector<double>> latencies(lanes);
    std::atomic<int> failures{0};
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back([&, lane] {
            halvex::CLaneConnection connection(LaneSettings());
            halvex::LaneAnswer verdict;
            if (!connection.Connect("127.0.0.1", server.Port(), 5000) || !connection.Login("", "", verdict)) {
                ++failures;
                return;
            }
            for (int i = 0; i < requestsPerLane; ++i) {
                std::vector<halvex::LaneAnswer> answers;
                const auto sent = Clock::now();
                const bool done = connection.Request(ReturnRequest(lane, i + 1), "", answers, 30000);
                const auto took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                if (!done || answers.empty() || answers.back().IsInterim() || !answers.back().encrypted) ++failures;
                latencies[lane].push_back(took);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    std::vector<double> all;
    for (const auto& lane : latencies) all.insert(all.end(), lane.begin(), lane.end());
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) { return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))]; };
    std::printf("%3d lanes: %6zu Returns in %6.2f s = %8.1f/s   latency p50 %7.2f ms  p99 %7.2f ms   failures %d\n",
                lanes, all.size(), seconds, all.size() / seconds, percentile(0.50), percentile(0.99),
                failures.load());
}

void MeasureConnectionMemory(const halvex::test::ServerUnderTest& server, int pid, int connections) {
    const long before = ResidentKilobytes(pid);
    std::vector<std::unique_ptr<halvex::CLaneConnection>> open;
    for (int i = 0; i < connections; ++i) {
        auto lane = std::make_unique<halvex::CLaneConnection>(LaneSettings());
        halvex::LaneAnswer verdict;
        if (lane->Connect("127.0.0.1", server.Port(), 5000) && lane->Login("", "", verdict)) open.push_back(std::move(lane));
    }
    const long after = ResidentKilobytes(pid);
    std::printf("memory: %zu idle logged-in connections add %ld KiB resident = %.1f KiB per connection\n", open.size(),
                after - before, open.empty() ? 0.0 : static_cast<double>(after - before) / open.size());
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int kLanesInAllRounds = 1 + 4 + 16;
    constexpr int kBatchRoom = 974;
    const int requested = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int requestsPerLane = std::min(requested, kBatchRoom / kLanesInAllRounds);
    halvex::test::ServerUnderTest server({"20=99"}, "rsa_key_bits = 2048\n");
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start:\n%s\n", server.Logs().c_str());
        return 1;
    }
    const int pid = ServerPid(server);
    std::printf("halvex-server pid %d on port %d, %d Returns per lane\n", pid, server.Port(), requestsPerLane);
    for (int lanes : {1, 4, 16}) RunLanes(server, lanes, requestsPerLane);
    MeasureConnectionMemory(server, pid, 100);
    server.Stop();
    return 0;
}

// An end-to-end load run: the real halvex-server on loopback, N lanes logged in at once,
// each sending one request after another and waiting for its final answer. Prints the
// throughput, the latency from request to final answer (p50, p99) and, for the Returns,
// the server's memory per idle connection.
//
//   ClientLoadRun [returns|sales] [requests-per-lane]      (default: both; lanes 1, 4, 16)
//
// returns: locally completed Returns, one server for the three rounds.
// sales:   approved Sales authorised through halvex-hostsim over TLS, each round on a
//          fresh server and simulator; printed beside the RSA-2048 private-key rate of
//          this machine (every request's key block costs the server one such operation).
// Every Return and Sale is a batch item, and a batch takes at most 975: the requests per
// lane are capped so that a batch never fills.

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lane/LaneConnection.h"
#include "support/HostSimUnderTest.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatchRoom = 974;

// A keyed credit request of this TranCode; the simulator approves amounts ending .00.
std::vector<std::string> KeyedRequest(const char* tranCode, const char* amount, int lane, int number) {
    const std::string id = std::to_string(number);
    return {"TStream=Transaction", "TranType=Credit",  std::string("TranCode=") + tranCode, "MerchantID=123456789012345",
            "ClientID=LANE" + std::to_string(lane), "InvoiceNo=" + id, "RefNo=" + id, "AcctNo=4111111111111111",
            "ExpDate=1230",        std::string("Purchase=") + amount};
}

// What one mode sends and what it counts as done.
struct LoadMode {
    const char* name;
    std::function<std::vector<std::string>(int lane, int number)> request;
    std::function<bool(const halvex::LaneAnswer& answer)> done;
};

const LoadMode kReturns{
    "Returns", [](int lane, int number) { return KeyedRequest("Return", "1.25", lane, number); },
    [](const halvex::LaneAnswer& a) { return !a.IsInterim() && a.encrypted; }};

const LoadMode kSales{
    "approved Sales", [](int lane, int number) { return KeyedRequest("Sale", "2.00", lane, number); },
    [](const halvex::LaneAnswer& a) {
        return a.encrypted && a.document.find("<CmdStatus>Approved</CmdStatus>") != std::string::npos;
    }};

// RSA-2048 private-key operations (PKCS#1 v1.5 decryptions, as a request's key block
// needs) per second on one thread of this process.
double RsaPrivateOpsPerSecond() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    EVP_PKEY_CTX* encrypt = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX* decrypt = EVP_PKEY_CTX_new(key, nullptr);
    unsigned char plain[24] = {1, 2, 3};
    unsigned char cipher[256];
    unsigned char out[256];
    size_t cipherLength = sizeof cipher;
    double rate = 0;
    if (key && encrypt && decrypt && EVP_PKEY_encrypt_init(encrypt) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(encrypt, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_encrypt(encrypt, cipher, &cipherLength, plain, sizeof plain) == 1 && EVP_PKEY_decrypt_init(decrypt) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(decrypt, RSA_PKCS1_PADDING) == 1) {
        int operations = 0;
        const auto started = Clock::now();
        while (Clock::now() - started < std::chrono::seconds(1)) {
            size_t outLength = sizeof out;
            if (EVP_PKEY_decrypt(decrypt, out, &outLength, cipher, cipherLength) != 1) break;
            ++operations;
        }
        rate = operations / std::chrono::duration<double>(Clock::now() - started).count();
    }
    EVP_PKEY_CTX_free(encrypt);
    EVP_PKEY_CTX_free(decrypt);
    EVP_PKEY_free(key);
    return rate;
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

void RunLanes(const halvex::test::ServerUnderTest& server, const LoadMode& mode, int lanes, int requestsPerLane) {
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
                const bool done = connection.Request(mode.request(lane, i + 1), "", answers, 40000);
                const auto took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                if (!done || answers.empty() || !mode.done(answers.back())) ++failures;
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
    const size_t completed = all.size() - static_cast<size_t>(failures.load());
    std::printf("%3d lanes: %6zu %s in %6.2f s = %8.1f/s   latency p50 %7.2f ms  p99 %7.2f ms   failures %d\n",
                lanes, completed, mode.name, seconds, completed / seconds, percentile(0.50), percentile(0.99),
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

void RunReturns(int requested) {
    constexpr int kLanesInAllRounds = 1 + 4 + 16;
    const int requestsPerLane = std::min(requested, kBatchRoom / kLanesInAllRounds);
    halvex::test::ServerUnderTest server({"20=99"}, "rsa_key_bits = 2048\n");
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start:\n%s\n", server.Logs().c_str());
        return;
    }
    const int pid = ServerPid(server);
    std::printf("halvex-server pid %d on port %d, %d Returns per lane\n", pid, server.Port(), requestsPerLane);
    for (int lanes : {1, 4, 16}) RunLanes(server, kReturns, lanes, requestsPerLane);
    MeasureConnectionMemory(server, pid, 100);
    server.Stop();
}

// Each round on a fresh batch: the server with discovery at start (parameter 10 "N")
// through the simulator, its certificates checked against the simulator's CA.
void RunSales(int requested) {
    std::printf("RSA-2048 private-key operations on one thread: %.0f/s\n", RsaPrivateOpsPerSecond());
    for (int lanes : {1, 4, 16}) {
        const int salesPerLane = std::min(requested, kBatchRoom / lanes);
        halvex::test::ScopedTempDir simDir;
        halvex::test::HostSimUnderTest sim(simDir.Path(), {"--listen", "127.0.0.1"});
        if (!sim.WaitReady()) {
            std::fprintf(stderr, "halvex-hostsim did not start:\n%s\n", sim.Errors().c_str());
            return;
        }
        halvex::test::ServerUnderTest server({"20=99", "10=N", "5=127.0.0.1", "6=127.0.0.1", "11=Y"},
                                             "rsa_key_bits = 2048\ndatawire_port = " + std::to_string(sim.Port()) +
                                                 "\ntrusted_ca_file = " + sim.CaFile() + "\n");
        if (!server.Start()) {
            std::fprintf(stderr, "the server did not start:\n%s\n", server.Logs().c_str());
            return;
        }
        RunLanes(server, kSales, lanes, salesPerLane);
        server.Stop();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--", 2) != 0) arguments.emplace_back(argv[i]);  // the bench script's switches
    std::string mode = "both";
    if (!arguments.empty() && (arguments[0] == "returns" || arguments[0] == "sales")) {
        mode = arguments[0];
        arguments.erase(arguments.begin());
    }
    const int requested = arguments.empty() ? 0 : std::atoi(arguments[0].c_str());
    if (mode != "sales") RunReturns(requested > 0 ? requested : 40);
    if (mode != "returns") RunSales(requested > 0 ? requested : kBatchRoom);
    return 0;
}

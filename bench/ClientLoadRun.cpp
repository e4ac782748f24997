// An end-to-end load run: the real halvex-server on loopback, N lanes (1, 4, 16) logged in
// before the timer starts, each sending one request after another and waiting for its final
// answer. Every round runs on a fresh server. Printed for each round: requests per second,
// latency from request to final answer (p50, p99), the ratio to the RSA floor, and the
// server's CPU time and context switches per request; before the rounds, the floors of this
// machine measured in the same run: RSA-2048 private-key operations per second on one
// thread and on every core (each request's fresh key block costs the server one), and the
// time of one fdatasync in the server's file system (what a durable commit waits for).
//
//   ClientLoadRun [returns|sales|versions] [requests-per-lane]     (default: all three)
//
// returns:  Returns, completed and stored by the server without the host.
// sales:    approved Sales authorised through halvex-hostsim over TLS.
// versions: ServerVersion requests: only the key block's RSA and the answer.
// Returns and Sales are batch items, and a batch takes at most 975: the requests per lane
// are capped so that the round's batch never fills.
//
// With HALVEX_BENCH_POLL_STATUS=1 in the environment every server runs its status page, and
// "/" and "/metrics" are read every 100 ms while a round runs, as an open browser and a
// monitoring system would; each round's line then ends with the number of polls.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lane/LaneConnection.h"
#include "support/HostSimUnderTest.h"
#include "support/HttpExchange.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatchRoom = 974;
constexpr int kVersionsPerRound = 4000;

// A keyed credit request of this TranCode; the simulator approves amounts ending .00.
std::vector<std::string> KeyedRequest(const char* tranCode, const char* amount, int lane, int number) {
    const std::string id = std::to_string(number);
    return {"TStream=Transaction",
            "TranType=Credit",
            std::string("TranCode=") + tranCode,
            "MerchantID=123456789012345",
            "ClientID=LANE" + std::to_string(lane),
            "InvoiceNo=" + id,
            "RefNo=" + id,
            "AcctNo=4111111111111111",
            "ExpDate=1230",
            std::string("Purchase=") + amount};
}

// What one mode sends, what it counts as done, and how many requests a lane sends by default.
struct LoadMode {
    const char* argument;
    const char* name;
    std::function<std::vector<std::string>(int lane, int number)> request;
    std::function<bool(const halvex::LaneAnswer& answer)> done;
    int requestsPerRound;
};

const LoadMode kReturns{"returns", "Returns",
                        [](int lane, int number) { return KeyedRequest("Return", "1.25", lane, number); },
                        [](const halvex::LaneAnswer& a) { return !a.IsInterim() && a.encrypted; }, kBatchRoom};

const LoadMode kSales{"sales", "approved Sales",
                      [](int lane, int number) { return KeyedRequest("Sale", "2.00", lane, number); },
                      [](const halvex::LaneAnswer& a) {
                          return a.encrypted && a.document.find("<CmdStatus>Approved</CmdStatus>") != std::string::npos;
                      },
                      kBatchRoom};

const LoadMode kVersions{"versions", "ServerVersions",
                         [](int lane, int) {
                             return std::vector<std::string>{"TStream=Admin", "TranType=Administrative",
                                                             "TranCode=ServerVersion", "MerchantID=123456789012345",
                                                             "ClientID=LANE" + std::to_string(lane)};
                         },
                         [](const halvex::LaneAnswer& a) { return a.encrypted && !a.IsInterim(); }, kVersionsPerRound};

// RSA-2048 private-key operations (PKCS#1 v1.5 decryptions, as a request's key block
// needs) per second on one thread of this process.
double RsaPrivateOpsOnOneThread() {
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
        EVP_PKEY_encrypt(encrypt, cipher, &cipherLength, plain, sizeof plain) == 1 &&
        EVP_PKEY_decrypt_init(decrypt) == 1 && EVP_PKEY_CTX_set_rsa_padding(decrypt, RSA_PKCS1_PADDING) == 1) {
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

// The same on every core at once: the ceiling of a server that does one per request.
double RsaPrivateOpsOnEveryCore(int threads) {
    std::vector<double> rates(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&rates, i] { rates[static_cast<size_t>(i)] = RsaPrivateOpsOnOneThread(); });
    for (auto& worker : workers) worker.join();
    double total = 0;
    for (double rate : rates) total += rate;
    return total;
}

// Milliseconds of one 4 KiB append made durable with fdatasync in `directory`, the mean of
// 50: what every commit of the server's database waits for at least once.
double FdatasyncMs(const std::string& directory) {
    const std::string path = directory + "/sync-probe";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const std::string block(4096, 'x');
    constexpr int kSyncs = 50;
    const auto started = Clock::now();
    for (int i = 0; i < kSyncs; ++i) {
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) || ::fdatasync(fd) != 0)
            break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count() / kSyncs;
    ::close(fd);
    ::unlink(path.c_str());
    return ms;
}

// The measured floors of this machine, taken once per run.
struct Floors {
    double rsaOneThread;
    double rsaAllCores;
    int cores;
    double syncMs;
};

Floors MeasureFloors() {
    Floors floors{};
    floors.cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    floors.rsaOneThread = RsaPrivateOpsOnOneThread();
    floors.rsaAllCores = RsaPrivateOpsOnEveryCore(floors.cores);
    halvex::test::ScopedTempDir probe;
    floors.syncMs = FdatasyncMs(probe.Path());
    std::printf(
        "floors: RSA-2048 private-key operations %.0f/s on one thread, %.0f/s on %d cores; "
        "fdatasync %.2f ms\n",
        floors.rsaOneThread, floors.rsaAllCores, floors.cores, floors.syncMs);
    return floors;
}

// CPU time and context switches of a process with all its threads, from /proc.
struct ProcessUsage {
    double cpuMs = 0;
    long contextSwitches = 0;
};

ProcessUsage UsageOf(int pid) {
    ProcessUsage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int number = 3; fields >> field; ++number) {  // field 3 is the state
            if (number == 14) utime = std::stol(field);
            if (number == 15) {
                stime = std::stol(field);
                break;
            }
        }
        usage.cpuMs = 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // Threads that ended take their switches with them: measure while the lanes are connected.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                usage.contextSwitches += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return usage;
}

long ResidentKilobytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

halvex::CSettings LaneSettings() { return halvex::CSettings{}; }

bool PollStatusPage() {
    const char* poll = std::getenv("HALVEX_BENCH_POLL_STATUS");
    return poll != nullptr && std::strcmp(poll, "1") == 0;
}

// Reads "/" and "/metrics" of the status page every 100 ms on a thread of its own, from
// construction to destruction.
class StatusPoller {
public:
    explicit StatusPoller(int port) : thread_([this, port] { Run(port); }) {}
    ~StatusPoller() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    int Polls() const { return polls_.load(); }

private:
    void Run(int port) {
        std::unique_lock<std::mutex> lock(lock_);
        while (!stopped_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
            lock.unlock();
            const bool read =
                halvex::test::HttpGet(port, "/").status == 200 && halvex::test::HttpGet(port, "/metrics").status == 200;
            if (read) ++polls_;
            lock.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::atomic<int> polls_{0};
    std::thread thread_;
};

// Logs every lane in, then starts the timer; the lanes stay connected until the server's
// usage has been read. The simulator (pid, or 0 when none runs) and this load client share
// the machine with the server, so their CPU is read too: with the server's, it gives the
// most requests a second that the machine's cores could carry for this mix.
// statusPort: the status page to poll during the round, 0 for none.
void RunLanes(const halvex::test::ServerUnderTest& server, int simulatorPid, const LoadMode& mode, int lanes,
              int requestsPerLane, const Floors& floors, int statusPort) {
    std::vector<std::vector<double>> latencies(static_cast<size_t>(lanes));
    std::atomic<int> failures{0};
    std::latch loggedIn(lanes + 1);
    std::latch go(1);
    std::latch finished(lanes + 1);
    std::latch release(1);
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back([&, lane] {
            halvex::CLaneConnection connection(LaneSettings());
            halvex::LaneAnswer verdict;
            const bool ready =
                connection.Connect("127.0.0.1", server.Port(), 5000) && connection.Login("", "", verdict);
            loggedIn.count_down();
            go.wait();
            for (int i = 0; ready && i < requestsPerLane; ++i) {
                std::vector<halvex::LaneAnswer> answers;
                const auto sent = Clock::now();
                const bool done = connection.Request(mode.request(lane, i + 1), "", answers, 40000);
                const auto took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                if (!done || answers.empty() || !mode.done(answers.back())) ++failures;
                latencies[static_cast<size_t>(lane)].push_back(took);
            }
            if (!ready) failures += requestsPerLane;
            finished.count_down();
            release.wait();
        });
    }
    loggedIn.arrive_and_wait();
    const ProcessUsage before = UsageOf(server.Pid());
    const ProcessUsage simulatorBefore = simulatorPid > 0 ? UsageOf(simulatorPid) : ProcessUsage{};
    const ProcessUsage clientBefore = UsageOf(getpid());
    std::optional<StatusPoller> poller;
    if (statusPort != 0) poller.emplace(statusPort);
    const auto started = Clock::now();
    go.count_down();
    finished.arrive_and_wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const ProcessUsage after = UsageOf(server.Pid());
    const ProcessUsage simulatorAfter = simulatorPid > 0 ? UsageOf(simulatorPid) : ProcessUsage{};
    const ProcessUsage clientAfter = UsageOf(getpid());
    const int polls = poller ? poller->Polls() : 0;
    poller.reset();
    release.count_down();
    for (auto& thread : threads) thread.join();

    std::vector<double> all;
    for (const auto& lane : latencies) all.insert(all.end(), lane.begin(), lane.end());
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
        return all.empty() ? 0.0 : all[static_cast<size_t>(p * static_cast<double>(all.size() - 1))];
    };
    const int sent = lanes * requestsPerLane;
    const int completed = std::max(0, sent - failures.load());
    const double rate = completed / seconds;
    const double perRequest = sent > 0 ? 1.0 / sent : 0;
    const double serverMs = (after.cpuMs - before.cpuMs) * perRequest;
    std::printf(
        "%3d lanes: %5d %s in %5.2f s = %7.1f/s (%4.1f%% of the RSA floor)  p50 %6.2f ms  p99 %6.2f ms  "
        "server %.3f ms CPU and %.1f context switches per request  failures %d%s\n",
        lanes, completed, mode.name, seconds, rate, 100.0 * rate / floors.rsaAllCores, percentile(0.50),
        percentile(0.99), serverMs, static_cast<double>(after.contextSwitches - before.contextSwitches) * perRequest,
        failures.load(), statusPort != 0 ? ("  status polls " + std::to_string(polls)).c_str() : "");
    const double simulatorMs = (simulatorAfter.cpuMs - simulatorBefore.cpuMs) * perRequest;
    const double clientMs = (clientAfter.cpuMs - clientBefore.cpuMs) * perRequest;
    const double totalMs = serverMs + simulatorMs + clientMs;
    std::printf(
        "           CPU per request: server %.3f ms + simulator %.3f ms + load client %.3f ms = %.3f ms; "
        "%d cores carry at most %.0f/s of this mix\n",
        serverMs, simulatorMs, clientMs, totalMs, floors.cores, totalMs > 0 ? 1000.0 * floors.cores / totalMs : 0.0);
}

void MeasureConnectionMemory(const halvex::test::ServerUnderTest& server, int pid, int connections) {
    const long before = ResidentKilobytes(pid);
    std::vector<std::unique_ptr<halvex::CLaneConnection>> open;
    for (int i = 0; i < connections; ++i) {
        auto lane = std::make_unique<halvex::CLaneConnection>(LaneSettings());
        halvex::LaneAnswer verdict;
        if (lane->Connect("127.0.0.1", server.Port(), 5000) && lane->Login("", "", verdict))
            open.push_back(std::move(lane));
    }
    const long after = ResidentKilobytes(pid);
    std::printf("memory: %zu idle logged-in connections add %ld KiB resident = %.1f KiB per connection\n", open.size(),
                after - before, open.empty() ? 0.0 : static_cast<double>(after - before) / open.size());
}

// One round on a fresh server (for Sales, with its own simulator: discovery at start,
// parameter 10 "N", certificates checked against the simulator's CA). The memory of idle
// connections is measured after the 16-lane round of Returns.
void RunRound(const LoadMode& mode, int lanes, int requested, const Floors& floors) {
    const int requestsPerLane =
        requested > 0 ? std::min(requested, mode.requestsPerRound / lanes) : mode.requestsPerRound / lanes;
    std::unique_ptr<halvex::test::ScopedTempDir> simDir;
    std::unique_ptr<halvex::test::HostSimUnderTest> sim;
    // Every lane comes from 127.0.0.1 and logs in at the same moment.
    std::string settings = "rsa_key_bits = 2048\nlogin_limit_per_address = 64\n";
    std::vector<std::string> parameters = {"20=99"};
    if (&mode == &kSales) {
        simDir = std::make_unique<halvex::test::ScopedTempDir>();
        sim = std::make_unique<halvex::test::HostSimUnderTest>(simDir->Path(),
                                                               std::vector<std::string>{"--listen", "127.0.0.1"});
        if (!sim->WaitReady()) {
            std::fprintf(stderr, "halvex-hostsim did not start:\n%s\n", sim->Errors().c_str());
            return;
        }
        settings += "datawire_port = " + std::to_string(sim->Port()) + "\ntrusted_ca_file = " + sim->CaFile() + "\n";
        parameters.insert(parameters.end(), {"10=N", "5=127.0.0.1", "6=127.0.0.1", "11=Y"});
    }
    const int statusPort = PollStatusPage() ? halvex::test::FreeLoopbackPort() : 0;
    if (statusPort != 0) settings += "status_port = " + std::to_string(statusPort) + "\n";
    halvex::test::ServerUnderTest server(parameters, settings);
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start:\n%s\n", server.Logs().c_str());
        return;
    }
    RunLanes(server, sim ? sim->Pid() : 0, mode, lanes, requestsPerLane, floors, statusPort);
    if (&mode == &kReturns && lanes == 16) MeasureConnectionMemory(server, server.Pid(), 100);
    server.Stop();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--", 2) != 0) arguments.emplace_back(argv[i]);  // the bench script's switches
    std::vector<const LoadMode*> modes = {&kReturns, &kSales, &kVersions};
    for (const LoadMode* mode : {&kReturns, &kSales, &kVersions}) {
        if (!arguments.empty() && arguments[0] == mode->argument) {
            modes = {mode};
            arguments.erase(arguments.begin());
            break;
        }
    }
    const int requested = arguments.empty() ? 0 : std::atoi(arguments[0].c_str());
    const Floors floors = MeasureFloors();
    for (const LoadMode* mode : modes)
        for (int lanes : {1, 4, 16}) RunRound(*mode, lanes, requested, floors);
    return 0;
}

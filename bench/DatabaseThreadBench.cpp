// Approved sales through the running database thread: each enters the queue with status 3
// and is stored as a BATCH row (masked and encrypted card columns, amounts) before it
// comes back with status 5. Bursts of 1 give the latency of a lone item; larger bursts
// the throughput and the latency of items that wait behind others. Each run starts on a
// fresh terminal database (WAL, full syncs) in its own temporary working directory, with
// a crypto service of its own (1024-bit exchange key; the field cipher does not use it).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchItems.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "core/ServerContext.h"
#include "core/TransactionQueue.h"
#include "security/CryptoService.h"
#include "support/TestServices.h"
#include "workers/DatabaseThread.h"

namespace halvex {
namespace {

using Clock = std::chrono::steady_clock;

// A temporary working directory with the log directory, a started crypto service, a
// queue and a running database thread.
class BenchServer {
public:
    BenchServer() : previous_(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvex-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::current_path(dir_);
        ::mkdir("MOVAREL_LOGS", 0750);
        CSettings settings;
        settings.rsaKeyBits = 1024;
        services_ = std::make_unique<test::TestServices>(SystemClock(), settings);
        if (!services_->crypto.InitCrypto()) throw std::runtime_error("crypto did not start");
        context_ = std::make_unique<CServerContext>(services_->View(), SystemClock());
        thread_ = std::make_unique<CDatabaseThread>(*context_, CLogWriter::Instance());
        if (!thread_->Start()) throw std::runtime_error(thread_->FailureText());
    }
    ~BenchServer() {
        thread_->Stop();
        CLogWriter::Instance().Flush();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

    CTransactionQueue& Queue() { return context_->queue; }
    CSequenceCounter& Sequence() { return context_->sequence; }

private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
    std::unique_ptr<test::TestServices> services_;
    std::unique_ptr<CServerContext> context_;
    std::unique_ptr<CDatabaseThread> thread_;
};

double Percentile(std::vector<double>& samples, double fraction) {
    if (samples.empty()) return 0;
    const size_t index =
        std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

// Adds `burst` approved sales at once and waits (on queue changes) until every one has
// come back with status 5; each item's time from its addition to status 5 is a sample.
void BM_ApprovedSaleStored(benchmark::State& state) {
    BenchServer server;
    const int burst = static_cast<int>(state.range(0));
    std::vector<double> latenciesUs;
    std::vector<CTransaction> entries;
    int64_t stored = 0;
    for (auto _ : state) {
        std::unordered_map<int32_t, Clock::time_point> added;
        for (int i = 0; i < burst; ++i) {
            CTransaction t = ApprovedSale(server.Sequence());
            const Clock::time_point at = Clock::now();
            server.Queue().Add(t);
            added.emplace(t.queueId, at);
        }
        uint64_t seen = 0;
        while (!added.empty()) {
            seen = server.Queue().WaitForChange(seen, 1000);
            const Clock::time_point now = Clock::now();
            server.Queue().CopyAll(entries);
            for (const CTransaction& t : entries) {
                auto found = added.find(t.queueId);
                if (found == added.end() || t.status == kStatusApproved) continue;
                if (t.status != kStatusRecorded) throw std::runtime_error("an item was not stored");
                latenciesUs.push_back(std::chrono::duration<double, std::micro>(now - found->second).count());
                server.Queue().Remove(t.queueId);
                added.erase(found);
                ++stored;
            }
        }
    }
    state.counters["items_per_s"] = benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
    state.counters["p50_us"] = Percentile(latenciesUs, 0.50);
    state.counters["p99_us"] = Percentile(latenciesUs, 0.99);
}
BENCHMARK(BM_ApprovedSaleStored)->ArgName("burst")->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvex

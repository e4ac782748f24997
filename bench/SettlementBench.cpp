// The batch close of a full batch (975 items) against halvex-hostsim on loopback: the whole
// settlement (connect, header, 488 detail messages, trailer, close in the database), and the
// database close alone. Each run starts on a fresh terminal database in its own temporary
// working directory; the simulator checks its certificate chain as the server would.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "BenchItems.h"
#include "base/CriticalStop.h"
#include "base/config/ParameterStore.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "batch/BatchClose.h"
#include "batch/BatchRecords.h"
#include "batch/SettlementJournal.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/Database.h"
#include "core/ServerContext.h"
#include "host/datawire/HostList.h"
#include "host/tls/SecurityProvider.h"
#include "security/CryptoService.h"
#include "support/HostSimUnderTest.h"
#include "support/TestServices.h"
#include "workers/BatchSettlement.h"

namespace halvex {
namespace {

constexpr int kFullBatch = 975;

// A temporary working directory with the simulator, a started crypto service and TLS
// provider, the simulator as the only Datawire host, and a terminal database.
class SettleBench {
public:
    SettleBench() : previous_(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvex-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::current_path(dir_);
        ::mkdir("MOVAREL_LOGS", 0750);
        sim_ = std::make_unique<test::HostSimUnderTest>(dir_, std::vector<std::string>{});
        if (!sim_->WaitReady()) throw std::runtime_error("halvex-hostsim did not start: " + sim_->Errors());
        CSettings settings;
        settings.rsaKeyBits = 1024;
        settings.datawirePort = sim_->Port();
        settings.trustedCaFile = sim_->CaFile();
        services_ = std::make_unique<test::TestServices>(SystemClock(), settings);
        std::string error;
        CParameterStore store;
        if (!store.Replace({{1, "123456789012345"}, {2, "00000001"}, {11, "Y"}, {18, "3"}}, error))
            throw std::runtime_error(error);
        if (!services_->crypto.InitCrypto()) throw std::runtime_error("crypto did not start");
        if (!services_->tls.Start(sim_->CaFile())) throw std::runtime_error("TLS did not start");
        services_->hosts.SetHosts("127.0.0.1");
        context_ = std::make_unique<CServerContext>(services_->View(), SystemClock());
        context_->parameters.Take(store.Snapshot());
        std::string path;
        if (!CreateTerminalDatabase(path, error) || !database_.Open(path)) throw std::runtime_error(error);
        records_ = std::make_unique<CBatchRecords>(database_, *context_, CLogWriter::Instance());
        settlement_ = std::make_unique<CBatchSettlement>(database_, *context_, CLogWriter::Instance(), *records_,
                                                         services_->criticalStop);
        if (!records_->LoadOpenBatch(error)) throw std::runtime_error(error);
    }
    ~SettleBench() {
        settlement_.reset();
        records_.reset();
        database_.Close();
        services_->tls.Stop();
        sim_.reset();
        CLogWriter::Instance().Flush();
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

    // A journal entry for every open item, as an upload begins.
    SettlementEntry JournalOpenItems() {
        std::vector<int64_t> ids;
        database_.Execute("SELECT Id FROM BATCH WHERE IsOpen = 1", {});
        mvDbRow row;
        while (database_.Fetch(row)) ids.push_back(std::get<int64_t>(row.values[0]));
        SettlementEntry entry;
        entry.batchNo = "001";
        entry.itemCount = static_cast<int>(ids.size());
        entry.uploadedAt = std::time(nullptr);
        CSettlementJournal(database_).Begin(entry, ids);
        return entry;
    }
    mvCDatabase& Database() { return database_; }

    void FillBatch() {
        for (int i = 0; i < kFullBatch; ++i) {
            if (!records_->StoreItem(ApprovedSale(context_->sequence))) throw std::runtime_error("item not stored");
        }
    }

    CBatchSettlement& Settlement() { return *settlement_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
    std::unique_ptr<test::HostSimUnderTest> sim_;
    std::unique_ptr<test::TestServices> services_;
    std::unique_ptr<CServerContext> context_;
    mvCDatabase database_;
    std::unique_ptr<CBatchRecords> records_;
    std::unique_ptr<CBatchSettlement> settlement_;
};

// The whole "BatchClose" of a full batch: every item uploaded and the batch closed.
void BM_SettleFullBatch(benchmark::State& state) {
    SettleBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.FillBatch();
        CTransaction close;
        state.ResumeTiming();
        if (bench.Settlement().SendBatch(close) != 1000 || !close.isAdminSuccess) {
            throw std::runtime_error("settlement not accepted: " + close.adminText + close.errorText);
        }
    }
    state.counters["items"] = kFullBatch;
}
BENCHMARK(BM_SettleFullBatch)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The database close of a full batch alone, once its upload is journaled.
void BM_CloseFullBatchInTheDatabase(benchmark::State& state) {
    SettleBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.FillBatch();
        SettlementEntry entry = bench.JournalOpenItems();
        state.ResumeTiming();
        std::string error;
        if (!CBatchClose(bench.Database(), CLogWriter::Instance()).Close(entry, "OK000001", std::time(nullptr), error))
            throw std::runtime_error("close not stored: " + error);
    }
    state.counters["items"] = kFullBatch;
}
BENCHMARK(BM_CloseFullBatchInTheDatabase)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvex

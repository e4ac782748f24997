// The log writer's cost to a caller (it must never wait for the disk) and the writer
// thread's throughput to the daily file.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/log/LogWriter.h"

namespace {

std::string BenchDirectory() {
    static const std::string directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvex-logbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return directory;
}

halvex::CLogWriter& Writer() {
    static halvex::CLogWriter writer(BenchDirectory());
    return writer;
}

// What one caller pays per line: format, lock, append, signal.
void BM_LogCallerCost(benchmark::State& state) {
    halvex::CLogWriter& writer = Writer();
    int sequence = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            writer.Log("Request ->[TranCode=Sale;InvoiceNo=%d;Purchase=12.34] from %s", ++sequence, "127.0.0.1:50000"));
    }
    if (state.thread_index() == 0) writer.Flush(60000);
}
BENCHMARK(BM_LogCallerCost)->Threads(1)->Threads(4)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Lines per second reaching the file: queue a batch, then wait until it is written.
void BM_WriterThroughput(benchmark::State& state) {
    halvex::CLogWriter& writer = Writer();
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < lines; ++i) writer.Log("Response <-[Approved %d] sent to %s", i, "127.0.0.1:50000");
        writer.Flush(60000);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_WriterThroughput)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

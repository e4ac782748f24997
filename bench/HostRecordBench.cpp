// Costs of the host exchange on the worker's side: building the authorisation record of a
// swiped Visa sale and of a debit sale, taking a full reply apart, and reading it into a
// transaction (answer included; without a key block the answer is the short clear one).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/config/ParameterSnapshot.h"
#include "base/config/ParameterStore.h"
#include "core/SequenceCounter.h"
#include "core/TranCodes.h"
#include "core/Transaction.h"
#include "core/hostrecord/HostReply.h"
#include "platform/Clock.h"
#include "security/CryptoService.h"

namespace {

using namespace halvex;

// A working directory of its own (parameters and logs), removed when the program ends.
struct BenchDirectory {
    std::filesystem::path path;
    CParameterSnapshot parameters;
    BenchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvex-hostbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        std::filesystem::current_path(path);
        std::filesystem::create_directory("MOVAREL_LOGS");
        std::string error;
        CParameterStore store;
        if (!store.Replace({{1, "445566778899001"}, {2, "00112233"}, {13, "Y"}}, error)) std::abort();
        parameters.Take(store.Snapshot());
    }
    ~BenchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

BenchDirectory& Directory() {
    static BenchDirectory directory;
    return directory;
}

CTransaction SwipedVisaSale() {
    CTransaction t;
    t.kind = kKindParsed;
    t.streamType = "Transaction";
    t.tranCodeId = kTranSale;
    t.tranCodeName = "Sale";
    t.cardType = "VISA";
    t.isSwiped = true;
    t.cardData = "4111111111111111=25121010000012300000";
    t.account = "4111111111111111";
    t.expDate = "1225";
    t.authorizeAmount = "1334";
    t.allowPartialAuth = true;
    t.hasCvv = true;
    t.cvvData = "123";
    return t;
}

// Approved, with reference data, CVV result, additional amounts, Visa data and a token.
const std::string kReply = std::string(
                               "1\x1C"
                               "AP012345\x1C"
                               "1114\x1CY\x1C"
                               "A014") +
                           std::string(46, ' ') +
                           "\x1C\x1C"
                           "0000M\x1B"
                           "A0682"
                           "1"
                           "1001840C000000001234"
                           "1002840C000000005678"
                           "A0VI004CRAB"
                           "A0SP034"
                           "010013060040001"
                           "07006ABC123"
                           "10003XYZ\x1B";

void BuildRecords(benchmark::State& state, const CTransaction& transaction) {
    const CParameterSnapshot& parameters = Directory().parameters;
    CManualClock clock;
    for (auto _ : state) {
        CTransaction t = transaction;
        t.BuildHostRequest(parameters, clock);
        benchmark::DoNotOptimize(t.hostRequest);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BuildCreditRecord(benchmark::State& state) { BuildRecords(state, SwipedVisaSale()); }
BENCHMARK(BM_BuildCreditRecord);

void BM_BuildDebitRecord(benchmark::State& state) {
    CTransaction debit = SwipedVisaSale();
    debit.tranCodeId = kTranDebitSale;
    debit.cardType = "Debit";
    debit.cashBackAmount = "2000";
    debit.pinBlock = "0123456789ABCDEF";
    debit.derivedKey = "9876543210E00001";
    BuildRecords(state, debit);
}
BENCHMARK(BM_BuildDebitRecord);

void BM_SplitReply(benchmark::State& state) {
    for (auto _ : state) {
        const CHostReply reply(kReply);
        benchmark::DoNotOptimize(reply.Field(2));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitReply);

void BM_InterpretReply(benchmark::State& state) {
    const CParameterSnapshot& parameters = Directory().parameters;
    CManualClock clock;
    CSequenceCounter sequence;
    CCryptoService crypto{CSettings{}};  // never started: the reply carries no card data to decrypt
    CTransaction sale = SwipedVisaSale();
    sale.hostResponse = kReply;
    for (auto _ : state) {
        CTransaction t = sale;
        t.InterpretHostResponse(crypto, parameters, sequence, clock);
        benchmark::DoNotOptimize(t.responseFrame);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpretReply);

}  // namespace

// Costs on the request path: parsing an encrypted sale frame (with the RSA unwrap of its
// key block, and the field-list step alone), building its encrypted answer, and the
// transaction queue's operations from one and from four threads.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/ClientFrame.h"
#include "base/config/ParameterSnapshot.h"
#include "base/config/ParameterStore.h"
#include "base/config/Settings.h"
#include "core/FieldListParser.h"
#include "core/ResponseDocument.h"
#include "core/TranCodes.h"
#include "core/Transaction.h"
#include "core/TransactionQueue.h"
#include "lane/LaneCipher.h"
#include "security/CryptoService.h"

namespace {

using namespace halvex;

// A working directory of its own, removed when the program ends (declared before the
// log writer and the crypto service come to life, so it goes after them).
struct BenchDirectory {
    std::filesystem::path path;
    BenchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvex-tranbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        std::filesystem::current_path(path);
        std::filesystem::create_directory("MOVAREL_LOGS");
    }
    ~BenchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string kSaleFields = [] {
    const char* pieces[] = {"TStream=Transaction",
                            "TranType=Credit",
                            "TranCode=Sale",
                            "MerchantID=445566778899001",
                            "TerminalID=00112233",
                            "OperatorID=CLERK1",
                            "ClientID=INSTALL-0000123456",
                            "InvoiceNo=100045",
                            "RefNo=100045",
                            "Memo=HX POS 1.0",
                            "Track2=4111111111111111=25121010000012300000",
                            "Purchase=12.34",
                            "Gratuity=1.00",
                            "PartialAuth=Allow"};
    std::string list;
    for (const char* piece : pieces) {
        if (!list.empty()) list += kFs;
        list += piece;
    }
    return list;
}();

// The sale as a lane sends it: RC4-encrypted field list and a 2048-bit RSA key block.
struct Environment {
    CLaneCipher lane{CSettings{}};
    CLaneCipher::CRequestKey key;
    std::string frame;
    CCryptoService crypto{CSettings{}};  // the server's side, over the bench directory's keys
    CParameterSnapshot parameters;

    Environment() {
        static BenchDirectory directory;
        std::string error;
        CParameterStore store;
        if (!store.Replace({{1, "445566778899001"}, {2, "00112233"}}, error) || !crypto.InitCrypto() ||
            !lane.SetServerPublicKey(crypto.GetPublicKeyText()) ||
            !lane.BuildRequestFrame(kSaleFields, "POS-1", key, frame)) {
            std::abort();
        }
        frame.pop_back();  // the session hands frames over without their ETX
        parameters.Take(store.Snapshot());
    }
};

Environment& Env() {
    static Environment environment;
    return environment;
}

void BM_ParseEncryptedSale(benchmark::State& state) {
    const std::string& frame = Env().frame;
    for (auto _ : state) {
        CTransaction t;
        t.Parse(frame, Env().crypto, Env().parameters, 0);
        if (t.tranCodeId != kTranSale) state.SkipWithError("sale not accepted");
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseEncryptedSale)->Unit(benchmark::kMicrosecond);

// The same sale without the frame step (no key block unwrap, no decryption).
void BM_ParseSaleFieldList(benchmark::State& state) {
    Env();
    for (auto _ : state) {
        CTransaction t;
        CFieldListParser(t, Env().crypto, Env().parameters, 0).Parse(kSaleFields);
        if (t.tranCodeId != kTranSale) state.SkipWithError("sale not accepted");
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSaleFieldList);

CTransaction ApprovedSale() {
    CTransaction t;
    t.Parse(Env().frame, Env().crypto, Env().parameters, 0);
    t.clientAddress = "127.0.0.1:0004";
    t.isApproved = true;
    t.isCaptured = true;
    t.responseText = "APPROVED";
    t.hostAuthCode = "123456";
    t.responseRefNo = "100045";
    t.responseAcqRefData = "K1234567890";
    t.responseRecordNo = "00001";
    return t;
}

// The encrypted final answer: document, log line, key block unwrap and RC4.
void BM_BuildEncryptedResponse(benchmark::State& state) {
    const CTransaction approved = ApprovedSale();
    for (auto _ : state) {
        CTransaction t = approved;
        benchmark::DoNotOptimize(t.BuildResponse(std::string(), Env().crypto, Env().parameters));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildEncryptedResponse)->Unit(benchmark::kMicrosecond);

// The document alone.
void BM_BuildResultDocument(benchmark::State& state) {
    const CTransaction approved = ApprovedSale();
    for (auto _ : state) benchmark::DoNotOptimize(ResultDocument(approved, Env().parameters));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildResultDocument);

// One transaction's round trip through the queue: add, find, update, copy the session's
// entries, remove (five operations), with a parsed sale as the record.
void BM_QueueOperations(benchmark::State& state) {
    static CTransactionQueue queue;
    static const CTransaction sale = ApprovedSale();
    CTransaction t = sale;
    std::vector<CTransaction> copies;
    for (auto _ : state) {
        queue.Add(t);
        CTransaction copy;
        queue.Find(t.queueId, copy);
        copy.status = 5;
        queue.Update(t.queueId, copy);
        queue.CopyByIds({t.queueId}, copies);
        queue.Remove(t.queueId);
    }
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_QueueOperations)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

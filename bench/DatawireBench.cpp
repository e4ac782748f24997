// Datawire exchanges per second against a TLS server on loopback (certificates made on the
// spot, verification on): on one kept connection, and with a new connection per exchange as
// the host side works (one per authorisation), with TLS session resumption on and off. The
// new-connection runs also report the connect's (TCP and handshake) share of the time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "host/datawire/DatawireChannel.h"
#include "host/datawire/DatawireEnvelope.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TlsTestServer.h"

namespace {

using namespace halvex;
using Clock = std::chrono::steady_clock;

const std::string kRecord =
    "1234567890123456\x1C"
    "0100\x1C"
    "000000001500\x1C"
    "VISA";

// One loopback server and the settings that point the channel at it, for the whole run.
struct BenchHost {
    test::ScopedWorkingDir directory;
    test::TestCertificates certificates;
    test::TestCertificates::Leaf leaf = certificates.Issue("bench", {"localhost"});
    const std::string reply =
        test::HttpReply(test::DatawireDocument("OK", "0", "\t\t<Payload>" + PayloadEscape(kRecord) + "</Payload>\r\n"));
    test::TlsTestServer server{leaf.certFile, leaf.keyFile, [this](test::TlsServerConnection& connection) {
                                   if (!connection.Handshake()) return;
                                   while (!connection.ReadRequest().empty()) connection.Send(reply);
                               }};

    // Certificates checked, a 3 s connect time-out, a merchant of its own.
    DatawireOptions options{server.Port(), 3, true, "00011122233344455566", "445566778899001", "00112233", "", ""};
};

BenchHost& Host() {
    static BenchHost host;
    return host;
}

bool Exchange(CDatawireChannel& channel) {
    channel.BuildTransaction(kRecord, "0000001V000500");
    return channel.ExchangeTransaction().ok;
}

void BM_KeptConnection(benchmark::State& state) {
    CSecurityProvider provider;
    provider.Start(Host().certificates.CaFile(), state.range(0) != 0);
    CDatawireChannel channel(provider, Host().options);
    channel.SetHost("localhost");
    if (!channel.Connect()) state.SkipWithError(channel.GetErrorText().c_str());
    for (auto _ : state)
        if (!Exchange(channel)) state.SkipWithError(channel.GetErrorText().c_str());
    state.SetItemsProcessed(state.iterations());
}

void BM_NewConnectionPerExchange(benchmark::State& state) {
    CSecurityProvider provider;
    provider.Start(Host().certificates.CaFile(), state.range(0) != 0);
    CDatawireChannel channel(provider, Host().options);
    channel.SetHost("localhost");
    Clock::duration connecting{}, total{};
    int64_t resumed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!channel.Connect()) {
            state.SkipWithError(channel.GetErrorText().c_str());
            break;
        }
        const auto connected = Clock::now();
        resumed += channel.SessionResumed() ? 1 : 0;
        if (!Exchange(channel)) state.SkipWithError(channel.GetErrorText().c_str());
        channel.Disconnect();
        connecting += connected - start;
        total += Clock::now() - start;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["handshake_share"] = total.count() > 0 ? static_cast<double>(connecting.count()) / total.count() : 0;
    state.counters["resumed_share"] = static_cast<double>(resumed) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_KeptConnection)->ArgName("resumption")->Arg(1)->UseRealTime();
BENCHMARK(BM_NewConnectionPerExchange)->ArgName("resumption")->Arg(1)->Arg(0)->UseRealTime();

}  // namespace

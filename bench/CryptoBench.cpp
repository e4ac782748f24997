// Operations per second of the crypto service's per-request work, beside the bare RSA
// private-key operation of the same key that every session-key import has to pay.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/config/Settings.h"
#include "lane/LaneCipher.h"
#include "security/CryptoService.h"
#include "security/Hex.h"
#include "security/KeyContainer.h"
#include "security/OpenSslHandles.h"

namespace halvex {
namespace {

// One started service over a temporary working directory (a 2048-bit key, the default
// size), one lane with a session key, and the request it sent: built once for all runs.
class BenchEnvironment {
public:
    static BenchEnvironment& Get() {
        static BenchEnvironment environment;
        return environment;
    }

    CCryptoService& Service() { return *service_; }
    CLaneCipher& Lane() { return lane_; }
    const std::vector<uint8_t>& Blob() const { return blob_; }
    const std::string& RequestHex() const { return requestHex_; }
    EVP_PKEY* PrivateKey() const { return privateKey_.get(); }

    ~BenchEnvironment() {
        service_.reset();
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(directory_, ignored);
    }

private:
    BenchEnvironment() : previous_(std::filesystem::current_path()), lane_(CSettings{}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvex-bench-XXXXXX").string();
        directory_ = ::mkdtemp(pattern.data());
        std::filesystem::current_path(directory_);
        std::filesystem::create_directory("MOVAREL_LOGS");
        service_ = std::make_unique<CCryptoService>(CSettings{});
        if (!service_->InitCrypto() || !lane_.SetServerPublicKey(service_->GetPublicKeyText())) std::abort();

        CLaneCipher::CRequestKey key;
        std::string request = "TStream=Transaction\x1cMerchantID=494901\x1cTranType=Credit\x1cTranCode=Sale";
        while (request.size() < 300) request += "\x1cMemo=lane 7 register 3 clerk 12";
        request.resize(300);
        if (!lane_.NewRequestKey(key) || !lane_.Encrypt(key, request, requestHex_)) std::abort();
        TranslateHexStringToByteArray(key.blobHex, blob_);

        std::ifstream pem(std::string("MOVAREL_KEYS/") + CKeyContainer::kContainerName + ".pem");
        std::stringstream text;
        text << pem.rdbuf();
        const std::string keyText = text.str();
        BIO* bio = BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size()));
        privateKey_.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        if (!privateKey_) std::abort();
    }

    std::filesystem::path previous_;
    std::string directory_;
    std::unique_ptr<CCryptoService> service_;
    CLaneCipher lane_;
    std::vector<uint8_t> blob_;
    std::string requestHex_;
    EvpPkeyPtr privateKey_;
};

void Report(benchmark::State& state) {
    state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor: one PKCS#1 v1.5 private-key decryption with a reused context.
void BM_BareRsaPrivateDecrypt(benchmark::State& state) {
    BenchEnvironment& env = BenchEnvironment::Get();
    const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(env.PrivateKey(), nullptr));
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    std::vector<uint8_t> wrapped(env.Blob().rbegin(), env.Blob().rend() - 12);
    std::vector<uint8_t> out(wrapped.size());
    for (auto _ : state) {
        size_t length = out.size();
        if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, wrapped.data(), wrapped.size()) != 1)
            state.SkipWithError("RSA decryption failed");
        benchmark::DoNotOptimize(out.data());
    }
    Report(state);
}
BENCHMARK(BM_BareRsaPrivateDecrypt)->Threads(1)->Threads(2)->UseRealTime();

// A request whose session key is new to the service: its key is released after every
// decryption, so each one pays the unwrap (a kept key would measure the cache).
void BM_DecryptWithSessionKey300(benchmark::State& state) {
    BenchEnvironment& env = BenchEnvironment::Get();
    std::string plain;
    for (auto _ : state) {
        if (!env.Service().DecryptWithSessionKey(env.Blob().data(), env.Blob().size(), env.RequestHex(), plain))
            state.SkipWithError("decryption failed");
        env.Service().ReleaseSessionKey(env.Blob().data(), env.Blob().size());
        benchmark::DoNotOptimize(plain.data());
    }
    Report(state);
}
BENCHMARK(BM_DecryptWithSessionKey300);

// The answer to a request just decrypted (the decryption, which keeps the session key for
// the answer, is left out of the time).
void BM_EncryptWithSessionKey600(benchmark::State& state) {
    BenchEnvironment& env = BenchEnvironment::Get();
    const std::string response(600, 'R');
    std::string hex, plain;
    for (auto _ : state) {
        state.PauseTiming();
        if (!env.Service().DecryptWithSessionKey(env.Blob().data(), env.Blob().size(), env.RequestHex(), plain))
            state.SkipWithError("decryption failed");
        state.ResumeTiming();
        if (!env.Service().EncryptWithSessionKey(env.Blob().data(), env.Blob().size(), hex, response))
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(hex.data());
    }
    Report(state);
}
BENCHMARK(BM_EncryptWithSessionKey600)->Iterations(5000);

// A request as the server meets it: a key blob it has not seen (a rotation of 512, more
// than any key store keeps), decrypted, then its 600-byte answer encrypted. One RSA
// private-key operation per request is the floor; a second one for the answer would
// double the time. With two threads (two lanes at once) the RSA steps run side by side.
void BM_RequestAndAnswer(benchmark::State& state) {
    BenchEnvironment& env = BenchEnvironment::Get();
    struct Request {
        std::vector<uint8_t> blob;
        std::string hex;
    };
    static const std::vector<Request> requests = [&env] {
        std::vector<Request> made(512);
        for (Request& request : made) {
            CLaneCipher::CRequestKey key;
            if (!env.Lane().NewRequestKey(key) || !env.Lane().Encrypt(key, std::string(300, 'F'), request.hex))
                std::abort();
            TranslateHexStringToByteArray(key.blobHex, request.blob);
        }
        return made;
    }();
    const std::string response(600, 'R');
    std::string hex, plain;
    size_t next = static_cast<size_t>(state.thread_index()) * (requests.size() / 2);
    for (auto _ : state) {
        const Request& request = requests[next++ % requests.size()];
        if (!env.Service().DecryptWithSessionKey(request.blob.data(), request.blob.size(), request.hex, plain) ||
            !env.Service().EncryptWithSessionKey(request.blob.data(), request.blob.size(), hex, response))
            state.SkipWithError("request or answer failed");
        benchmark::DoNotOptimize(hex.data());
    }
    Report(state);
}
BENCHMARK(BM_RequestAndAnswer)->Threads(1)->Threads(2)->UseRealTime();

void BM_EncryptStrong_db3DES(benchmark::State& state) {
    BenchEnvironment& env = BenchEnvironment::Get();
    std::string hex;
    for (auto _ : state) {
        if (!env.Service().EncryptStrong_db3DES("FreeText 000123", "4111111111111111", hex))
            state.SkipWithError("field encryption failed");
        benchmark::DoNotOptimize(hex.data());
    }
    Report(state);
}
BENCHMARK(BM_EncryptStrong_db3DES);

void BM_DecryptStrong_db3DES(benchmark::State& state) {
    BenchEnvironment& env = BenchEnvironment::Get();
    std::string hex, plain;
    env.Service().EncryptStrong_db3DES("FreeText 000123", "4111111111111111", hex);
    for (auto _ : state) {
        if (!env.Service().DecryptStrong_db3DES("FreeText 000123", hex, plain))
            state.SkipWithError("field decryption failed");
        benchmark::DoNotOptimize(plain.data());
    }
    Report(state);
}
BENCHMARK(BM_DecryptStrong_db3DES);

// 72 bytes of track data; arg 0: counter 1 (one key step), arg 1: all 21 counter bits set.
void BM_DecryptDukptData(benchmark::State& state) {
    BenchEnvironment& env = BenchEnvironment::Get();
    const std::string cipher =
        "88B0208C24474EB41EE216D3BD0D226777FBBE15CEB7A2F840F16588FA583100848D334DD1B33CCD03728AD03E65993BB82F969EC4"
        "C5A68A83B8C5D80CC899D0E5C184D5BA48E7FF";
    const std::string ksn = state.range(0) == 0 ? "FFFF9876543210E00001" : "FFFFFFFFFFFFFFFFFFFF";
    std::string plain;
    int code = 0;
    for (auto _ : state) {
        if (!env.Service().DecryptDukptData(cipher, ksn, plain, code)) state.SkipWithError("DUKPT failed");
        benchmark::DoNotOptimize(plain.data());
    }
    Report(state);
}
BENCHMARK(BM_DecryptDukptData)->Arg(0)->Arg(1);

// The lane's side of one request: a fresh key, its RSA public-key wrap, RC4 of 300 bytes.
void BM_LaneBuildRequestFrame300(benchmark::State& state) {
    BenchEnvironment& env = BenchEnvironment::Get();
    const std::string fields(300, 'F');
    std::string frame;
    for (auto _ : state) {
        CLaneCipher::CRequestKey key;
        if (!env.Lane().BuildRequestFrame(fields, "", key, frame)) state.SkipWithError("frame failed");
        benchmark::DoNotOptimize(frame.data());
    }
    Report(state);
}
BENCHMARK(BM_LaneBuildRequestFrame300);

}  // namespace
}  // namespace halvex

/*
 * Implements CLaneCipher. A private State holds the cipher library, one RC4 context shared by
 * every RC4 call, the two challenge keys derived in the constructor, the server's RSA key with an
 * encryption context prepared for PKCS#1 v1.5, and the challenge, nonce and key choice of the
 * current login. A greeting must be read (or a key set) before NewRequestKey or BuildRequestFrame,
 * a greeting must come before BuildLogin, and BuildLogin must come before CheckProof, because each
 * step reads what the previous one stored in State. Key material is wiped with OPENSSL_cleanse
 * when its holder is destroyed.
 */
#include "lane/LaneCipher.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "base/ControlMarks.h"
#include "security/ChallengeKey.h"
#include "security/CipherLibrary.h"
#include "security/Hex.h"
#include "security/KeyBlob.h"
#include "security/SecretPhrases.h"

namespace halvex {

namespace {

// The challenge must decode to exactly this many bytes, so its text is exactly 32 hex digits.
constexpr size_t kChallengeBytes = 16;
constexpr size_t kNonceBytes = 16;

// The text between the first open mark and the first close mark after it.
bool Between(const std::string& text, char open, char close, std::string& inside) {
    const size_t start = text.find(open);
    if (start == std::string::npos) return false;
    const size_t end = text.find(close, start + 1);
    if (end == std::string::npos) return false;
    inside = text.substr(start + 1, end - start - 1);
    return true;
}

bool IsUpperHex(const std::string& text) {
    // Accepts an even count of upper-case digits, so "0a" and "ABC" are refused. Empty text passes
    // this test.
    return text.size() % 2 == 0 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

std::span<const uint8_t> BytesOf(const std::string& text) {
    // A view over the string's bytes without copying, valid only while the string is alive and
    // unchanged.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

struct CLaneCipher::State {
    CCipherLibrary library;
    // One context is reused for every RC4 operation of this object, which is why one object must
    // not be used from two threads at once.
    EvpCipherCtxPtr cipherCtx{EVP_CIPHER_CTX_new()};
    EvpPkeyPtr serverKey;
    EvpPkeyCtxPtr wrapCtx;  // PKCS#1 v1.5 encryption with the server's public key
    ChallengeKey keyA{};
    ChallengeKey keyC{};
    // Set once by the constructor. EncryptWithChallengeKey refuses to run while it is false.
    bool keysReady = false;
    std::vector<uint8_t> challenge;
    std::vector<uint8_t> nonce;
    // Set by BuildLogin and read by CheckProof, so the proof is checked under the same challenge
    // key the login used.
    bool alternate = false;

    ~State() {
        OPENSSL_cleanse(keyA.data(), keyA.size());
        OPENSSL_cleanse(keyC.data(), keyC.size());
    }

    bool Rc4(std::span<const uint8_t> key, std::span<const uint8_t> in, std::vector<uint8_t>& out) {
        return RunCipher(cipherCtx.get(), library.Rc4(), key, true, false, in, out);
    }
};

CLaneCipher::CRequestKey::~CRequestKey() { OPENSSL_cleanse(key.data(), key.size()); }

// keysReady is false if the library is not ready or either derivation fails. The && chain stops at
// the first failure, so key C is not derived after A fails.
CLaneCipher::CLaneCipher(const std::string& phraseA, const std::string& phraseC) : state_(std::make_unique<State>()) {
    state_->keysReady = state_->library.IsReady() && DeriveChallengeKey(state_->library, phraseA, state_->keyA) &&
                        DeriveChallengeKey(state_->library, phraseC, state_->keyC);
}

CLaneCipher::CLaneCipher(const CSettings& settings) : CLaneCipher(CSecretPhrases::FromSettings(settings)) {}

CLaneCipher::CLaneCipher(const CSecretPhrases& phrases)
    : CLaneCipher(phrases.challengePhraseA, phrases.challengePhraseC) {}

CLaneCipher::~CLaneCipher() = default;

bool CLaneCipher::IsReady() const { return state_->keysReady; }

bool CLaneCipher::SetServerPublicKey(const std::string& publicKeyText) {
    // Bare hex is taken as it is. Text starting with DC1 is narrowed to what lies between DC1 and
    // DC2, so "DC1 0602... DC2" becomes "0602...".
    std::string hex = publicKeyText;
    if (!hex.empty() && hex.front() == kDc1 && !Between(publicKeyText, kDc1, kDc2, hex)) return false;
    std::vector<uint8_t> blob;
    if (!IsUpperHex(hex) || !TranslateHexStringToByteArray(hex, blob)) return false;
    EvpPkeyPtr key = ImportPublicKeyBlob(blob, state_->library.Context());
    if (!key) return false;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(state_->library.Context(), key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return false;
    // State changes only after both the key and its context were set up, so a failed call leaves
    // the previous server key in use.
    state_->serverKey = std::move(key);
    state_->wrapCtx = std::move(ctx);
    return true;
}

bool CLaneCipher::ReadGreeting(const std::string& greeting) {
    std::string keyHex, challengeHex;
    // The challenge is checked (32 upper-case hex digits) before SetServerPublicKey runs, so a
    // greeting with a bad challenge does not replace the stored key.
    if (!Between(greeting, kDc1, kDc2, keyHex) || !Between(greeting, kRs, kUs, challengeHex) ||
        challengeHex.size() != 2 * kChallengeBytes || !IsUpperHex(challengeHex) || !SetServerPublicKey(keyHex))
        return false;
    return TranslateHexStringToByteArray(challengeHex, state_->challenge);
}

bool CLaneCipher::EncryptWithChallengeKey(std::vector<uint8_t>& bytes, bool alternate) {
    if (!state_->keysReady) return false;
    std::vector<uint8_t> out;
    // The output replaces the bytes only on success; on failure the input is left unchanged.
    if (!state_->Rc4(alternate ? state_->keyC : state_->keyA, bytes, out)) return false;
    bytes = std::move(out);
    return true;
}

bool CLaneCipher::BuildLogin(const std::string& clientKind, const std::string& password, std::string& login) {
    State& state = *state_;
    // Without a 16-byte challenge from a greeting there is nothing to answer. The password may not
    // contain ETX and the kind may not contain RS or ETX, because those marks delimit the login
    // message built below.
    if (state.challenge.size() != kChallengeBytes || password.find(kEtx) != std::string::npos ||
        clientKind.find_first_of(std::string{kRs, kEtx}) != std::string::npos)
        return false;
    state.alternate = clientKind == "M";
    std::vector<uint8_t> answer = state.challenge;
    // A new nonce is drawn for every login, overwriting the one from any earlier login, and
    // CheckProof compares against it.
    state.nonce.assign(kNonceBytes, 0);
    if (RAND_bytes_ex(state.library.Context(), state.nonce.data(), state.nonce.size(), 0) != 1 ||
        !EncryptWithChallengeKey(answer, state.alternate))
        return false;
    login.clear();
    // With kind "M" the message is FS "M" RS answer US DC1 nonce DC2 password ETX. With an empty
    // kind it starts at RS.
    if (!clientKind.empty()) login += kFs + clientKind;
    login += kRs + BytesToHex(answer) + kUs + kDc1 + BytesToHex(state.nonce) + kDc2 + password + kEtx;
    return true;
}

bool CLaneCipher::CheckProof(const std::string& reply) {
    std::string proofHex;
    // Fails if no login has been built yet (empty nonce) or the reply has no RS...US section.
    if (state_->nonce.empty() || !Between(reply, kRs, kUs, proofHex)) return false;
    std::vector<uint8_t> expected = state_->nonce;
    // The comparison is of exact strings, so a proof in lower-case hex does not match.
    return EncryptWithChallengeKey(expected, state_->alternate) && proofHex == BytesToHex(expected);
}

bool CLaneCipher::NewRequestKey(CRequestKey& key) {
    State& state = *state_;
    // Requires the wrap context from ReadGreeting or SetServerPublicKey. The 16 random bytes are
    // written straight into the caller's key.
    if (!state.wrapCtx || RAND_bytes_ex(state.library.Context(), key.key.data(), key.key.size(), 0) != 1) return false;
    size_t wrappedLength = 0;
    // The first call, with a null output, only reports the size the wrapped key needs.
    if (EVP_PKEY_encrypt(state.wrapCtx.get(), nullptr, &wrappedLength, key.key.data(), key.key.size()) != 1)
        return false;
    std::vector<uint8_t> wrapped(wrappedLength);
    if (EVP_PKEY_encrypt(state.wrapCtx.get(), wrapped.data(), &wrappedLength, key.key.data(), key.key.size()) != 1)
        return false;
    // The blob holds the RSA integer at full modulus length.
    wrapped.resize(wrappedLength);
    // The wrapped key goes into a blob tagged as RC4, then to upper-case hex for the text between
    // DC1 and DC2.
    key.blobHex = BytesToHex(BuildSimpleBlob(kAlgRc4, wrapped));
    return true;
}

bool CLaneCipher::Encrypt(const CRequestKey& key, const std::string& plain, std::string& hexCipher) {
    std::vector<uint8_t> cipher;
    // Uses the request key only; unlike the challenge-key path, this does not depend on keysReady.
    if (!state_->Rc4(key.key, BytesOf(plain), cipher)) return false;
    hexCipher = BytesToHex(cipher);
    return true;
}

bool CLaneCipher::Decrypt(const CRequestKey& key, const std::string& hexCipher, std::string& plain) {
    std::vector<uint8_t> cipher, clear;
    // Lower-case or odd-length hex is refused before any decryption.
    if (!IsUpperHex(hexCipher) || !TranslateHexStringToByteArray(hexCipher, cipher) ||
        !state_->Rc4(key.key, cipher, clear))
        return false;
    plain.assign(clear.begin(), clear.end());
    // The intermediate clear bytes are wiped once they have been copied into plain.
    OPENSSL_cleanse(clear.data(), clear.size());
    return true;
}

bool CLaneCipher::BuildRequestFrame(const std::string& fields, const std::string& userTrace, CRequestKey& key,
                                    std::string& frame) {
    std::string cipherHex;
    // The trace may not contain FS or ETX, since the first FS ends the trace and ETX ends the
    // frame.
    if (userTrace.find_first_of(std::string{kFs, kEtx}) != std::string::npos || !NewRequestKey(key) ||
        !Encrypt(key, fields, cipherHex))
        return false;
    // For trace "T1" the frame is "T1" FS "200" STX cipher DC1 blob DC2 ETX, where "2" marks an
    // encrypted frame and "00" follows it.
    frame = userTrace + kFs + "200" + kStx + cipherHex + kDc1 + key.blobHex + kDc2 + kEtx;
    return true;
}

bool CLaneCipher::ReadResponseFrame(const CRequestKey& key, const std::string& frame, std::string& document) {
    const size_t start = frame.find(kFs);
    // Expected layout after the first FS: a mode character, "00", STX, then the payload. The size
    // check guarantees that the STX position exists before it is read.
    if (start == std::string::npos || frame.size() < start + 5 || frame.compare(start + 2, 2, "00") != 0 ||
        frame[start + 4] != kStx)
        return false;
    std::string payload = frame.substr(start + 5);
    // A trailing ETX is optional, so frames with or without it give the same payload.
    if (!payload.empty() && payload.back() == kEtx) payload.pop_back();
    switch (frame[start + 1]) {
        // For example, FS "000" STX "<doc/>" ETX yields "<doc/>" unchanged.
        case '0': document = payload; return true;
        case '2': return Decrypt(key, payload, document);
        default: return false;
    }
}

}  // namespace halvex

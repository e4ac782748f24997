/*
 * Runs the server's key service: a start under one mutex that opens or repairs the key container,
 * loads or creates the RSA exchange key and derives everything the operations need, then
 * operations that each take the lock and refuse until that start has succeeded. Session keys come
 * from SIMPLEBLOBs unwrapped with the exchange key and are cached by blob bytes from a decrypt
 * until the matching encrypt takes them. Field values use triple DES keyed from salt, phrases and
 * installation number. Forget clears all derived state and bumps a generation counter that voids
 * any unwrap running outside the lock.
 */
#include "security/CryptoService.h"

#include "security/SessionKeyCache.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "base/ControlMarks.h"
#include "base/log/LogWriter.h"
#include "base/log/SecretFileWarning.h"
#include "security/ChallengeKey.h"
#include "security/CipherLibrary.h"
#include "security/CryptoError.h"
#include "security/Dukpt.h"
#include "security/Hex.h"
#include "security/KeyBlob.h"
#include "security/KeyContainer.h"
#include "security/Phrase.h"
#include "security/SecretPhrases.h"

namespace halvex {

namespace {

// Log texts of the service, exactly as operators know them.
constexpr char kTryingA[] = "Trying ::CtAcCt('A')";
// Each Failed text takes the code for %x and its CryptoErrorText for %s.
constexpr char kSuccessA[] = "Success on Trying ::CtAcCt('A')";
constexpr char kFailedA[] = "Failed ('A') with [0x%x] %s";
constexpr char kRepairHandler[] = "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler";
constexpr char kTryingB[] = "Trying ::CryptAcquireContext('B')";
constexpr char kSuccessB[] = "Success on Trying ::CryptAcquireContext('B')";
constexpr char kFailedB[] = "Failed ('B') with [0x%x] %s";
constexpr char kTryingC[] = "Trying ::CryptAcquireContext('C')";
constexpr char kSuccessC[] = "Success on Trying ::CryptAcquireContext('C')";
constexpr char kFailedC[] = "Failed ('C') with [0x%x] %s";
constexpr char kDeletedKeySet[] = "Deleted Keyset ...";
constexpr char kUnableToDelete[] = "Unable to Delete Keyset...";
constexpr char kTryingD[] = "Trying ::CryptAcquireContext('D')";
constexpr char kSuccessD[] = "Success on Trying ::CryptAcquireContext('D')";
constexpr char kFailedD[] = "Failed ('D') with [0x%x] %s";
constexpr char kOpenNotHandled[] = "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE";
constexpr char kTryingGA[] = "Trying ::CtGtUKy('GA')";
constexpr char kSuccessGA[] = "Success on Trying CtGtUKy('GA')";
constexpr char kFailedGA[] = "Failed ('GA') with [0x%x] %s";
constexpr char kNoKey[] = "Failure is NTE_NO_KEY";
// Said in words after the fixed lines of a first start, which read like errors.
constexpr char kFirstKeySet[] =
    "No key container yet (a first start): MOVAREL_KEYS is made now; the failure lines above are expected.";
constexpr char kFirstKeyPair[] =
    "No exchange key pair yet: a new one is made now (expected at a first start; lanes fetch its public key "
    "at their next login).";
constexpr char kTryingGB[] = "Trying ::CryptGenKey('GB')";
constexpr char kSuccessGB[] = "Success on Trying CryptGenKey('GB')";
constexpr char kFailedGB[] = "Failed ('GB') with [0x%x] %s";
constexpr char kKeyNotHandled[] = "Not Handled When Failure is not NTE_NO_KEY";
constexpr char kStartError[] = "Error %x  %s Attempting to Start 128 bit Crypto";
constexpr char kStartErrorAfterD[] = "Error %x  %s Attempting to Start 128 bit Crypto2";
constexpr char kDecryptError[] = "Error %x during CryptDecrypt!";
constexpr char kEncryptError[] = "Error %x during CryptEncrypt!";
constexpr char kEncryptStrongError[] = "Error %x  %s during EncryptStrong_db3DES%s";
constexpr char kDecryptStrongError[] = "Error %x  %s during DecryptStrong_db3DES%s";
constexpr char kTranslateError[] = "Error during CRequest::TranslateHexStringToByteArray!";
// Our own lines: an installation number or key we must not replace, and where a damaged
// key went.
constexpr char kBadInstallationNumber[] = "The installation number in %s is not valid";
constexpr char kUnreadableKeySet[] = "%s cannot be read (%s): the start is refused and nothing is replaced";
constexpr char kKeyMovedAside[] = "The damaged key file was kept as %s";

// Suffixes for the last %s of the strong-error texts, naming the step that failed; kStepNone adds
// nothing.
constexpr const char* kStepNone = "";
constexpr const char* kStepHashData = "-CryptHashData";
constexpr const char* kStepDeriveKey = "-CryptDeriveKey";
constexpr const char* kStepEncrypt = "-CryptEncrypt";

// As an errno value, CryptoErrorText describes it with the system's text for EBADF.
constexpr uint32_t kNoContainer = EBADF;  // a step that needs the container found none
// Encryption refuses plain text of 32768 bytes or more, and decryption refuses hex text of more
// than 65536 digits, the same 32768 bytes.
constexpr size_t kFieldBuffer = 32768;  // room for a field's cipher text
constexpr size_t kTripleDesKeyBytes = 24;

// Wipes the session key bytes on every way out of the function that holds it, failures included.
struct WipedKey {
    CSessionKey key;
    ~WipedKey() { OPENSSL_cleanse(key.bytes.data(), key.bytes.size()); }
};

// Text up to the first zero byte, dropping any zero fill: bytes 41 42 00 00 give "AB"; without a
// zero byte the whole vector is used.
std::string TextUpToNul(const std::vector<uint8_t>& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), end);
}

// A view of the string's bytes, valid only while text lives unchanged.
std::span<const uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void LogStartError(uint32_t code) { CLogWriter::Instance().Log(kStartError, code, CryptoErrorText(code).c_str()); }

}  // namespace

struct CCryptoService::State {
    // Members are built in declaration order, so library exists before container and dukpt are
    // handed it; moving library below them would pass them an unbuilt library.
    State(const CSettings& settings, std::string keyDirectory)
        : phrases(CSecretPhrases::FromSettings(settings)),
          container(std::move(keyDirectory), library.Context()),
          dukpt(library),
          cipherCtx(EVP_CIPHER_CTX_new()) {}

    CCipherLibrary library;
    // Read from the settings once, at construction; a restart does not read them again.
    const CSecretPhrases phrases;
    CKeyContainer container;
    CDukpt dukpt;
    EvpCipherCtxPtr cipherCtx;  // every symmetric operation, one at a time under the lock
    EvpPkeyCtxPtr unwrapCtx;  // PKCS#1 v1.5 decryption with the exchange private key: the
        // pattern that every unwrap's own context is copied from
    std::vector<EvpPkeyCtxPtr> idleUnwrapCtxs;  // copies not in use, kept for the next unwrap
    uint64_t generation = 0;  // counts Forget calls: an unwrap begun before one is void
    // RSA modulus length in bytes, for example 256 for a 2048-bit key; it is passed to blob
    // parsing and sizes the unwrap buffer. Zero while stopped.
    size_t modulusBytes = 0;
    // Hex of the public key blob framed by the kDc1 and kDc2 marks; empty while stopped.
    std::string publicKeyText;
    std::string installationNumber;
    // RC4 keys for EncryptChallenge: A by default, C when alternate is set.
    ChallengeKey challengeKeyA{};
    ChallengeKey challengeKeyC{};
    CSessionKeyCache sessionKeys;
    // Set only at the end of a successful InitCrypto and cleared by Forget; GenerateRandom and the
    // challenge, session and field operations refuse while it is false.
    bool started = false;
};

CCryptoService::CCryptoService(const CSettings& settings, std::string keyDirectory)
    : rsaKeyBits_(settings.rsaKeyBits), state_(std::make_unique<State>(settings, std::move(keyDirectory))) {}

// Shutdown takes the lock and forgets, so keys and contexts are wiped before State is destroyed.
CCryptoService::~CCryptoService() { ShutdownCrypto(); }

bool CCryptoService::InitCrypto() {
    CMutexLock guard(lock_);
    // Forgetting first makes a restart begin from nothing and voids any unwrap still running from
    // the previous start.
    Forget();
    const ContainerState container = OpenContainer();
    if (container == ContainerState::kRepairFailed) return false;
    // A closed container still goes on: LoadExchangeKey lets it pass and PublishKeys fails it, so
    // the start error is logged there and State is cleared again.
    if (!LoadExchangeKey(container == ContainerState::kOpen) || !PublishKeys()) {
        Forget();
        return false;
    }
    state_->started = true;
    return true;
}

// Step A and, for a missing or damaged key set, the repair steps B to D. An error that
// has no repair leaves the container closed and the start goes on to fail later.
CCryptoService::ContainerState CCryptoService::OpenContainer() {
    CLogWriter& log = CLogWriter::Instance();
    log.Log(kTryingA);
    const uint32_t code = state_->container.Open();
    if (code == 0) {
        log.Log(kSuccessA);
        return ContainerState::kOpen;
    }
    log.Log(kFailedA, code, CryptoErrorText(code).c_str());
    if (code == kNteBadKeySet) log.Log(kFirstKeySet);
    // When the container reports a failed path, the start stops here, whatever the code, before
    // steps B to D could move or recreate anything.
    if (!state_->container.FailedPath().empty()) {
        log.Log(kUnreadableKeySet, state_->container.FailedPath().c_str(), CryptoErrorText(code).c_str());
        return ContainerState::kRepairFailed;
    }
    // Only a missing key set or a damaged key state has a repair; any other code is logged and
    // left to fail later in the start.
    if (code != kNteBadKeySet && code != kNteBadKeyState) {
        log.Log(kOpenNotHandled);
        return ContainerState::kClosed;
    }
    log.Log(kRepairHandler);
    return RepairKeySet() ? ContainerState::kOpen : ContainerState::kRepairFailed;
}

bool CCryptoService::RepairKeySet() {
    CLogWriter& log = CLogWriter::Instance();
    CKeyContainer& container = state_->container;
    // B: create the key set. Success ends the repair with nothing moved; failure goes on to C, and
    // C's or D's failure refuses the start.
    log.Log(kTryingB);
    uint32_t code = container.CreateKeySet();
    if (code == 0) {
        log.Log(kSuccessB);
        return true;
    }
    log.Log(kFailedB, code, CryptoErrorText(code).c_str());

    log.Log(kTryingC);
    std::string movedTo;
    // C: the old key set is moved aside and movedTo names where, which is logged below.
    code = container.DeleteKeySet(movedTo);
    if (code != 0) {
        log.Log(kFailedC, code, CryptoErrorText(code).c_str());
        LogStartError(code);
        log.Log(kUnableToDelete);
        return false;
    }
    log.Log(kSuccessC);
    log.Log(kDeletedKeySet);
    log.Log(kKeyMovedAside, movedTo.c_str());

    log.Log(kTryingD);
    // D: a second create after the old key set is out of the way.
    code = container.CreateKeySet();
    if (code != 0) {
        log.Log(kFailedD, code, CryptoErrorText(code).c_str());
        log.Log(kStartErrorAfterD, code, CryptoErrorText(code).c_str());
        return false;
    }
    log.Log(kSuccessD);
    return true;
}

// Step 3: the exchange key, generated when the key set holds none.
bool CCryptoService::LoadExchangeKey(bool haveContainer) {
    CLogWriter& log = CLogWriter::Instance();
    CKeyContainer& container = state_->container;
    log.Log(kTryingGA);
    EVP_PKEY* key = nullptr;
    // Without an open container kNoContainer is used instead of asking; it is not kNteNoKey, so no
    // key pair is generated.
    uint32_t code = haveContainer ? container.GetExchangeKey(key) : kNoContainer;
    if (code == 0) {
        log.Log(kSuccessGA);
        return true;
    }
    log.Log(kFailedGA, code, CryptoErrorText(code).c_str());
    if (code != kNteNoKey) {
        log.Log(kKeyNotHandled);
        return true;  // the export of step 4 fails and reports the start error
    }
    log.Log(kNoKey);
    log.Log(kFirstKeyPair);
    log.Log(kTryingGB);
    // Only kNteNoKey reaches here: a new pair of rsaKeyBits_ bits is made in the container.
    code = container.GenerateExchangeKey(rsaKeyBits_);
    if (code != 0) {
        log.Log(kFailedGB, code, CryptoErrorText(code).c_str());
        LogStartError(code);
        return false;
    }
    log.Log(kSuccessGB);
    return true;
}

// Steps 4 to 6 and the installation number: everything the operations need.
bool CCryptoService::PublishKeys() {
    CLogWriter& log = CLogWriter::Instance();
    State& state = *state_;
    EVP_PKEY* key = nullptr;
    // Asked again rather than trusted from step 3, which lets unhandled errors pass; any failure
    // is logged as a start error with kNoContainer.
    if (state.container.GetExchangeKey(key) != 0) {
        LogStartError(kNoContainer);
        return false;
    }
    // Only warns about secret files that others can read; the start goes on.
    for (const std::string& path : state.container.SecretPaths()) WarnIfAccessibleToOthers(path);

    uint32_t code = state.container.LoadInstallationNumber(state.installationNumber);
    if (code != 0) {
        // kNteBadData also gets a line naming the installation file.
        if (code == kNteBadData) log.Log(kBadInstallationNumber, state.container.InstallationFilePath().c_str());
        LogStartError(code);
        return false;
    }

    const std::vector<uint8_t> blob = ExportPublicKeyBlob(key);
    // The decrypt setup is done once on this pattern context, so every copy made by
    // EVP_PKEY_CTX_dup is ready for PKCS#1 v1.5 decryption.
    state.unwrapCtx.reset(EVP_PKEY_CTX_new_from_pkey(state.library.Context(), key, nullptr));
    if (blob.empty() || !state.unwrapCtx || EVP_PKEY_decrypt_init(state.unwrapCtx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(state.unwrapCtx.get(), RSA_PKCS1_PADDING) != 1) {
        LogStartError(kNteFail);
        return false;
    }
    state.modulusBytes = static_cast<size_t>(EVP_PKEY_get_size(key));
    state.publicKeyText = kDc1 + BytesToHex(blob) + kDc2;

    // Rc4 is checked here because EncryptChallenge uses it; both challenge keys must derive or the
    // start fails.
    if (state.library.Rc4() == nullptr ||
        !DeriveChallengeKey(state.library, state.phrases.challengePhraseA, state.challengeKeyA) ||
        !DeriveChallengeKey(state.library, state.phrases.challengePhraseC, state.challengeKeyC)) {
        LogStartError(kNteFail);
        return false;
    }
    return true;
}

void CCryptoService::ShutdownCrypto() {
    CMutexLock guard(lock_);
    Forget();
}

void CCryptoService::Forget() {
    // Callers hold the lock. Incrementing generation voids any unwrap now outside the lock, and
    // clearing the pool drops every copy of the old key's context.
    State& state = *state_;
    state.started = false;
    ++state.generation;
    state.unwrapCtx.reset();
    state.idleUnwrapCtxs.clear();
    state.container.Close();
    state.modulusBytes = 0;
    state.publicKeyText.clear();
    state.installationNumber.clear();
    // The challenge keys are fixed-size arrays, so they are wiped in place rather than cleared.
    OPENSSL_cleanse(state.challengeKeyA.data(), state.challengeKeyA.size());
    OPENSSL_cleanse(state.challengeKeyC.data(), state.challengeKeyC.size());
    state.sessionKeys.Clear();
}

std::string CCryptoService::GetPublicKeyText() const {
    CMutexLock guard(lock_);
    return state_->publicKeyText;
}

std::string CCryptoService::InstallationNumber() const {
    CMutexLock guard(lock_);
    return state_->installationNumber;
}

bool CCryptoService::GenerateRandom(size_t length, uint8_t* buffer) {
    CMutexLock guard(lock_);
    if (!state_->started || buffer == nullptr) return false;
    // Random bytes come from the service's own library context, only after a successful start.
    return RAND_bytes_ex(state_->library.Context(), buffer, length, 0) == 1;
}

bool CCryptoService::EncryptChallenge(uint8_t* buffer, size_t length, size_t capacity, bool alternate) {
    CMutexLock guard(lock_);
    State& state = *state_;
    // capacity only has to reach length: RC4 output has the input's length and is copied back over
    // the input.
    if (!state.started || buffer == nullptr || length > capacity) return false;
    const ChallengeKey& key = alternate ? state.challengeKeyC : state.challengeKeyA;
    std::vector<uint8_t> result;
    // RunCipher rekeys the context on each call, so every challenge starts a fresh RC4 key stream.
    if (!RunCipher(state.cipherCtx.get(), state.library.Rc4(), key, true, false, {buffer, length}, result))
        return false;
    std::copy(result.begin(), result.end(), buffer);
    return true;
}

// Unwraps the session key of a SIMPLEBLOB with the exchange private key. The RSA operation
// is the dearest step of a request, so it runs without the lock on a context of its own
// (the key itself is read-only while the service is started): every core can unwrap at
// once, and the symmetric work of other callers never waits for it. Called and returns
// with the lock held.
bool CCryptoService::UnwrapSessionKey(const std::string& blob, CSessionKey& key) {
    State& state = *state_;
    const auto* bytes = reinterpret_cast<const uint8_t*>(blob.data());
    uint32_t algorithm = 0;
    std::vector<uint8_t> wrapped;
    // The blob must parse against the modulus length, giving the algorithm and the wrapped key
    // bytes.
    if (!ParseSimpleBlob({bytes, blob.size()}, state.modulusBytes, algorithm, wrapped)) return false;
    EvpPkeyCtxPtr ctx;
    // An idle copy is reused; a new one is copied from the pattern only when none is free, so the
    // pool grows to the largest number of unwraps seen at once.
    if (state.idleUnwrapCtxs.empty()) {
        ctx.reset(EVP_PKEY_CTX_dup(state.unwrapCtx.get()));
        if (!ctx) return false;
    } else {
        ctx = std::move(state.idleUnwrapCtxs.back());
        state.idleUnwrapCtxs.pop_back();
    }
    // Read under the lock, before releasing it, so a Forget during the unlocked part can be
    // detected.
    const uint64_t generation = state.generation;
    // PKCS#1 v1.5 output never exceeds the modulus length.
    std::vector<uint8_t> payload(state.modulusBytes);

    // Until Lock only locals, ctx and the caller's key are touched, none of them shared through
    // State.
    lock_.Unlock();
    size_t payloadLength = payload.size();
    const bool unwrapped =
        EVP_PKEY_decrypt(ctx.get(), payload.data(), &payloadLength, wrapped.data(), wrapped.size()) == 1;
    const bool valid = unwrapped && SessionKeyFromPayload(algorithm, {payload.data(), payloadLength}, key);
    // The payload is wiped whether or not it made a valid key.
    OPENSSL_cleanse(payload.data(), payload.size());
    if (!unwrapped) ERR_clear_error();  // a refused blob leaves nothing for the thread's next caller
    lock_.Lock();

    // The service was shut down (and maybe started anew) meanwhile: the old key's answer is void.
    if (state.generation != generation) return false;
    // Only a context from the current start goes back to the pool; a voided one was freed with its
    // owning pointer on the return above.
    state.idleUnwrapCtxs.push_back(std::move(ctx));
    // A refused blob or payload still returns its context to the pool, then false.
    return valid;
}

bool CCryptoService::DecryptWithSessionKey(const uint8_t* keyBlob, size_t blobLength, const std::string& hexCipher,
                                           std::string& plain) {
    CMutexLock guard(lock_);
    State& state = *state_;
    if (!state.started || keyBlob == nullptr) return false;
    // Keys are cached under the blob's exact bytes, so identical blobs share one entry.
    const std::string blob(reinterpret_cast<const char*>(keyBlob), blobLength);
    WipedKey session;
    // Find leaves the cached entry in place; on a miss the blob is unwrapped, which releases the
    // lock for the RSA step.
    if (!state.sessionKeys.Find(blob, session.key) && !UnwrapSessionKey(blob, session.key)) return false;
    std::vector<uint8_t> cipher;
    // Empty cipher text or text the hex translation refuses fails without a log line.
    if (hexCipher.empty() || !TranslateHexStringToByteArray(hexCipher, cipher)) return false;

    // RC4 runs unpadded; any other algorithm is taken as triple-DES CBC with padding.
    const bool isRc4 = session.key.algorithm == kAlgRc4;
    std::vector<uint8_t> clear;
    if (!RunCipher(state.cipherCtx.get(), isRc4 ? state.library.Rc4() : state.library.TripleDesCbc(), session.key.bytes,
                   false, !isRc4, cipher, clear)) {
        CLogWriter::Instance().Log(kDecryptError, kNteBadData);
        return false;
    }
    plain = TextUpToNul(clear);
    OPENSSL_cleanse(clear.data(), clear.size());
    // Stored only after a good decryption, so the answer in EncryptWithSessionKey can use the same
    // key without unwrapping again.
    state.sessionKeys.Insert(blob, session.key);  // kept for the answer
    return true;
}

bool CCryptoService::EncryptWithSessionKey(const uint8_t* keyBlob, size_t blobLength, std::string& hexCipher,
                                           const std::string& plain) {
    CMutexLock guard(lock_);
    State& state = *state_;
    if (!state.started || keyBlob == nullptr) return false;
    const std::string blob(reinterpret_cast<const char*>(keyBlob), blobLength);
    WipedKey session;  // the answer ends the key's life
    // Take removes the cached key so it answers once; with none cached the blob is unwrapped
    // afresh.
    if (!state.sessionKeys.Take(blob, session.key) && !UnwrapSessionKey(blob, session.key)) return false;
    // The cipher text must fit the plain text's own length: a block cipher's padding does not.
    if (session.key.algorithm != kAlgRc4) {
        CLogWriter::Instance().Log(kEncryptError, kErrorMoreData);
        return false;
    }
    std::vector<uint8_t> cipher;
    if (!RunCipher(state.cipherCtx.get(), state.library.Rc4(), session.key.bytes, true, false, BytesOf(plain),
                   cipher)) {
        CLogWriter::Instance().Log(kEncryptError, kNteFail);
        return false;
    }
    // Hex of the RC4 output, which has exactly the plain text's length.
    hexCipher = BytesToHex(cipher);
    return true;
}

void CCryptoService::ReleaseSessionKey(const uint8_t* keyBlob, size_t blobLength) {
    CMutexLock guard(lock_);
    // Drops a cached key for which no answer will be encrypted.
    if (keyBlob != nullptr)
        state_->sessionKeys.Release(std::string(reinterpret_cast<const char*>(keyBlob), blobLength));
}

size_t CCryptoService::HeldSessionKeyCount() const {
    CMutexLock guard(lock_);
    return state_->sessionKeys.Size();
}

// The field key: SHA-1 over the mixed key material, expanded to 192 bits.
bool CCryptoService::DeriveFieldKey(const std::string& salt, bool encrypting, uint8_t* key) {
    State& state = *state_;
    // Called with the lock held. The material order, salt first and installation number last, is
    // part of every key, so changing it or any piece makes earlier cipher texts undecryptable.
    std::string material =
        salt + state.phrases.fieldPhraseD + state.phrases.fieldVersionText + state.installationNumber;
    std::vector<uint8_t> mixed = MixPhrase(material);
    std::vector<uint8_t> hash = Digest(state.library.Sha1(), mixed);
    OPENSSL_cleanse(material.data(), material.size());
    OPENSSL_cleanse(mixed.data(), mixed.size());
    const char* failedStep = nullptr;
    // SHA-1 gives 20 bytes; ExpandHashToKey makes 40 from them and the key takes the first 24.
    if (hash.empty())
        failedStep = kStepHashData;
    else if (!ExpandHashToKey(state.library.Sha1(), hash, {key, kTripleDesKeyBytes}))
        failedStep = kStepDeriveKey;
    OPENSSL_cleanse(hash.data(), hash.size());
    if (failedStep == nullptr) return true;
    // One log line names the failed step through the last %s.
    CLogWriter::Instance().Log(encrypting ? kEncryptStrongError : kDecryptStrongError, kNteFail,
                               CryptoErrorText(kNteFail).c_str(), failedStep);
    return false;
}

bool CCryptoService::EncryptStrong_db3DES(const std::string& salt, const std::string& plain, std::string& hexCipher) {
    CMutexLock guard(lock_);
    State& state = *state_;
    if (!state.started) return false;
    SecretBytes<kTripleDesKeyBytes> key;
    if (!DeriveFieldKey(salt, true, key.value.data())) return false;
    std::vector<uint8_t> cipher;
    // The cipher text, padding included, must fit the field buffer.
    const uint32_t code = plain.size() >= kFieldBuffer ? kErrorMoreData : kNteFail;
    if (code == kErrorMoreData || !RunCipher(state.cipherCtx.get(), state.library.TripleDesCbc(), key.value, true, true,
                                             BytesOf(plain), cipher)) {
        CLogWriter::Instance().Log(kEncryptStrongError, code, CryptoErrorText(code).c_str(), kStepEncrypt);
        return false;
    }
    hexCipher = BytesToHex(cipher);
    return true;
}

bool CCryptoService::DecryptStrong_db3DES(const std::string& salt, const std::string& hexCipher, std::string& plain) {
    CMutexLock guard(lock_);
    State& state = *state_;
    // Cleared first, so every failure leaves plain empty.
    plain.clear();
    if (!state.started) return false;
    SecretBytes<kTripleDesKeyBytes> key;
    if (!DeriveFieldKey(salt, false, key.value.data())) return false;
    std::vector<uint8_t> cipher;
    // More than 65536 hex digits would decode past the field buffer; this and a failed translation
    // share one log line.
    if (hexCipher.size() > 2 * kFieldBuffer || !TranslateHexStringToByteArray(hexCipher, cipher)) {
        CLogWriter::Instance().Log(kTranslateError);
        return false;
    }
    std::vector<uint8_t> clear;
    // A failed padding check, as from a wrong salt, key or damaged text, ends here as bad data.
    if (!RunCipher(state.cipherCtx.get(), state.library.TripleDesCbc(), key.value, false, true, cipher, clear)) {
        CLogWriter::Instance().Log(kDecryptStrongError, kNteBadData, CryptoErrorText(kNteBadData).c_str(), kStepNone);
        return false;
    }
    plain = TextUpToNul(clear);
    OPENSSL_cleanse(clear.data(), clear.size());
    return true;
}

bool CCryptoService::DecryptDukptData(const std::string& hexCipher, const std::string& hexKsn, std::string& plain,
                                      int& errorCode) {
    CMutexLock guard(lock_);
    State& state = *state_;
    // The BDK is the XOR of the two components (settings hold exactly 32 hex digits each).
    SecretBytes<16> bdk;
    std::vector<uint8_t> first, second;
    TranslateHexStringToByteArray(state.phrases.bdkComponent1, first);
    TranslateHexStringToByteArray(state.phrases.bdkComponent2, second);
    // Each component decodes from 32 hex digits to 16 bytes; the XOR runs over the shortest of the
    // three lengths.
    for (size_t i = 0; i < bdk.value.size() && i < first.size() && i < second.size(); ++i)
        bdk.value[i] = first[i] ^ second[i];
    OPENSSL_cleanse(first.data(), first.size());
    OPENSSL_cleanse(second.data(), second.size());

    // errorCode is written only on failure; on success it keeps the caller's value.
    switch (state.dukpt.DecryptData(bdk.value, hexCipher, hexKsn, plain)) {
        case CDukpt::Result::kDecrypted: return true;
        case CDukpt::Result::kKsnUnusable: errorCode = kDukptKsnUnusable; return false;
        case CDukpt::Result::kCipherUnusable: break;
    }
    // Reached from kCipherUnusable, which breaks out of the switch.
    errorCode = kDukptCipherUnusable;
    return false;
}

}  // namespace halvex

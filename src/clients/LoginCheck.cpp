/*
 * Checks a login text against the greeting's challenge. The hex answer between RS and US must
 * equal the challenge encrypted under the key the client kind selects. Then an optional nonce
 * between DC1 and DC2 is encrypted into the proof, and last the password is compared with the text
 * just before ETX. A failed answer leaves the default verdict, challenge failed; a password
 * failure clears any proof.
 */
#include "clients/LoginCheck.h"

#include <vector>

#include "base/ControlMarks.h"
#include "base/config/ParameterSet.h"
#include "base/log/LogWriter.h"
#include "security/CryptoService.h"
#include "security/Hex.h"

namespace halvex {

namespace {

constexpr size_t kMaxAnswerBytes = 128;
constexpr size_t kMaxNonceHex = 512;
constexpr size_t kNonceCapacity = 256;
constexpr const char* kEncryptionFailed = "Encryption failed on Random Block!!!";

// The text between the first `open` and the first `close` after it.
bool Between(const std::string& text, char open, char close, size_t from, std::string& inside) {
    const size_t start = text.find(open, from);
    if (start == std::string::npos) return false;
    const size_t end = text.find(close, start + 1);
    if (end == std::string::npos) return false;
    inside = text.substr(start + 1, end - start - 1);
    return true;
}

bool UsesAlternateKey(const std::string& login) {
    const size_t fs = login.find(kFs);
    if (fs == std::string::npos) return false;
    const size_t rs = login.find(kRs);
    const size_t start = fs + 1;
    if (rs == std::string::npos || start > rs) return false;
    // Only a client kind of exactly "M" between the first FS and the first RS selects the
    // alternate key.
    return login.compare(start, rs - start, "M") == 0;
}

bool AnswerMatches(const std::string& answer, const std::vector<uint8_t>& expected) {
    // Odd lengths and answers over kMaxAnswerBytes bytes are refused before decoding: a
    // 258-character answer, 129 bytes, fails here.
    if (answer.size() / 2 > kMaxAnswerBytes || answer.size() % 2 != 0) return false;
    std::vector<uint8_t> bytes;
    if (!TranslateHexStringToByteArray(answer, bytes)) return false;
    return bytes == expected;
}

bool PasswordMatches(const std::string& login, const CParameterSet& parameters) {
    if (parameters.Value(kParamUsePassword) != "Y") return true;
    const std::string password = parameters.Value(kParamPassword);
    const size_t etx = login.find(kEtx);
    // The password must sit directly before ETX with at least one byte ahead of it: with password
    // "abc" and ETX at index 3, the check fails since 3 < 4.
    if (etx == std::string::npos || etx < password.size() + 1) return false;
    return login.compare(etx - password.size(), password.size(), password) == 0;
}

}  // namespace

LoginVerdict CheckLogin(const std::string& loginText, const LoginChallenge& challenge, CCryptoService& crypto,
                        const CParameterSet& parameters) {
    LoginVerdict verdict;
    const size_t rs = loginText.find(kRs);
    std::string answer;
    if (rs == std::string::npos || !Between(loginText, kRs, kUs, rs, answer)) return verdict;

    const bool alternate = UsesAlternateKey(loginText);
    std::vector<uint8_t> expected(challenge.begin(), challenge.end());
    if (!crypto.EncryptChallenge(expected.data(), expected.size(), expected.size(), alternate)) {
        CLogWriter::Instance().Log("%s", kEncryptionFailed);
        return verdict;
    }
    if (!AnswerMatches(answer, expected)) return verdict;

    std::string nonceHex;
    const bool hasNonce = Between(loginText, kDc1, kDc2, 0, nonceHex);
    if (hasNonce && nonceHex.size() < kMaxNonceHex && nonceHex.size() % 2 == 0) {
        std::vector<uint8_t> nonce;
        TranslateHexStringToByteArray(nonceHex, nonce);
        const size_t length = nonce.size();
        // The buffer is widened to kNonceCapacity so encryption has room past the nonce; only the
        // first length bytes become the proof.
        nonce.resize(kNonceCapacity);
        if (!crypto.EncryptChallenge(nonce.data(), length, kNonceCapacity, alternate))
            CLogWriter::Instance().Log("%s", kEncryptionFailed);
        verdict.proofHex = BytesToHex(nonce.data(), length);
    }

    if (!PasswordMatches(loginText, parameters)) {
        verdict.result = kLoginPasswordFailed;
        verdict.proofHex.clear();
        return verdict;
    }
    // A login without a nonce that passes the answer and password still fails, as needing an
    // upgrade.
    verdict.result = hasNonce ? kLoginAccepted : kLoginNeedsUpgrade;
    return verdict;
}

}  // namespace halvex

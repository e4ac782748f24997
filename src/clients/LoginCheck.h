#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace halvex {

class CCryptoService;
class CParameterSet;

// Outcomes of reading a login, in the order the client protocol numbers them.
enum LoginResult : int {
    kLoginAccepted = 0,
    kLoginTimedOut = 1,  // no login within 30 s, or the client went away
    kLoginPasswordFailed = 2,  // the client/server password did not match
    kLoginChallengeFailed = 3,  // the challenge answer did not match
    kLoginNeedsUpgrade = 4,  // no nonce: a client older than version 3
    kLoginShuttingDown = 5,  // the server began to shut down meanwhile
};

struct LoginVerdict {
    LoginResult result = kLoginChallengeFailed;
    std::string proofHex;  // the client nonce encrypted under the challenge key, as hex
};

using LoginChallenge = std::array<uint8_t, 16>;

// Checks a complete login text (up to and including its first ETX) against the challenge
// sent in the greeting: the challenge answer under key A (or C for client kind "M"), the
// nonce of a version-3 client, and the password when parameter 8 asks for one. Pure
// apart from the crypto service, which serialises itself; any thread.
LoginVerdict CheckLogin(const std::string& loginText, const LoginChallenge& challenge, CCryptoService& crypto,
                        const CParameterSet& parameters);

}  // namespace halvex

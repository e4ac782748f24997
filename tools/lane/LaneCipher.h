#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/config/Settings.h"

namespace halvex {

class CSecretPhrases;

// The lane side of the client protocol's cryptography, for the POS client (halvex-pos) and
// the tests. A lane:
//   1. reads the server's greeting: the public key text (DC1 hex DC2) and the 16-byte
//      challenge (RS hex US)                                            -> ReadGreeting
//   2. answers with the login message: [FS kind] RS answer US DC1 nonce DC2 password ETX,
//      the answer being the challenge under challenge key A (key C for kind "M") and the
//      nonce 16 fresh random bytes                                      -> BuildLogin
//   3. checks the proof in "Login Verified." RS proof US: the nonce under the same key
//                                                                       -> CheckProof
//   4. sends each request with a fresh RC4-128 session key, wrapped under the server's
//      exchange key in a SIMPLEBLOB: [trace] FS "2" "00" STX cipher-hex DC1 blob-hex DC2 ETX
//                                                                       -> BuildRequestFrame
//   5. reads the response frame FS mode "00" STX payload ETX; mode "2" is decrypted with
//      that request's session key, mode "0" is clear                     -> ReadResponseFrame
// The lower-level steps (NewRequestKey, Encrypt, Decrypt, EncryptWithChallengeKey) are
// public for tools and tests that build frames of their own. Hex is upper case, as the
// server expects. One object per lane connection; not thread-safe (it owns cipher
// contexts), but separate objects may be used from separate threads.
class CLaneCipher {
public:
    // A session key of one request and its blob for the server; keep it for the response.
    struct CRequestKey {
        std::array<uint8_t, 16> key{};
        std::string blobHex;  // SIMPLEBLOB, upper-case hex, as it goes between DC1 and DC2
        ~CRequestKey();
    };

    // The challenge phrases the server uses (settings challenge_phrase_a and _c).
    CLaneCipher(const std::string& phraseA, const std::string& phraseC);
    // The phrases of settings, or the built-in values where unset.
    explicit CLaneCipher(const CSettings& settings);
    ~CLaneCipher();
    CLaneCipher(const CLaneCipher&) = delete;
    CLaneCipher& operator=(const CLaneCipher&) = delete;

    // False when the cipher library or the challenge keys could not be set up.
    bool IsReady() const;

    // Takes the public key and the challenge out of the greeting (the whole frame will
    // do). False when either is missing, the challenge is not 32 hex digits, or the key
    // is not an RSA key-exchange PUBLICKEYBLOB.
    bool ReadGreeting(const std::string& greeting);
    // Takes the server's public key from its text: DC1 hex DC2, or the bare hex.
    bool SetServerPublicKey(const std::string& publicKeyText);

    // The login message for the challenge of the last greeting, ETX included. clientKind
    // "M" selects challenge key C; an empty kind sends no FS. A fresh nonce is kept for
    // CheckProof. False without a greeting, or when the password contains ETX.
    bool BuildLogin(const std::string& clientKind, const std::string& password, std::string& login);
    // True when the reply carries RS proof US and the proof is the nonce of the last
    // BuildLogin under its challenge key.
    bool CheckProof(const std::string& reply);

    // RC4 of bytes in place under challenge key A, or C when alternate.
    bool EncryptWithChallengeKey(std::vector<uint8_t>& bytes, bool alternate);

    // A fresh random RC4-128 key wrapped under the server's public key.
    bool NewRequestKey(CRequestKey& key);
    // RC4 of text under the request key, as upper-case hex; and back (all bytes kept).
    bool Encrypt(const CRequestKey& key, const std::string& plain, std::string& hexCipher);
    bool Decrypt(const CRequestKey& key, const std::string& hexCipher, std::string& plain);

    // A request frame for the field list (FS-separated Key=Value text) with a fresh key,
    // which is returned for the response. userTrace goes in front of the FS.
    bool BuildRequestFrame(const std::string& fields, const std::string& userTrace, CRequestKey& key,
                           std::string& frame);
    // The document of a response frame (with or without its ETX): decrypted for mode "2",
    // as it is for mode "0". False for any other shape or a payload that does not decrypt.
    bool ReadResponseFrame(const CRequestKey& key, const std::string& frame, std::string& document);

private:
    struct State;
    explicit CLaneCipher(const CSecretPhrases& phrases);

    const std::unique_ptr<State> state_;
};

}  // namespace halvex

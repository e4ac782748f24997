/*
 * Derives the 16-byte challenge key as the MD5 of the mixed phrase, copying it into key only when
 * the digest has exactly 16 bytes, so a failed MD5 leaves key untouched and returns false; both
 * intermediate buffers are wiped either way.
 */
#include "security/ChallengeKey.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include "security/Phrase.h"

namespace halvex {

bool DeriveChallengeKey(const CCipherLibrary& library, std::string_view phrase, ChallengeKey& key) {
    std::vector<uint8_t> mixed = MixPhrase(phrase);
    std::vector<uint8_t> hash = Digest(library.Md5(), mixed);
    const bool derived = hash.size() == key.size();
    if (derived) std::copy(hash.begin(), hash.end(), key.begin());
    OPENSSL_cleanse(mixed.data(), mixed.size());
    OPENSSL_cleanse(hash.data(), hash.size());
    return derived;
}

}  // namespace halvex

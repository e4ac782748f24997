#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "security/CipherLibrary.h"

namespace halvex {

// A login challenge key, the same on the server and on every lane: the 128-bit RC4 key is
// the whole MD5 of the mixed pass phrase (no salt). False when MD5 is unavailable.
using ChallengeKey = std::array<uint8_t, 16>;
bool DeriveChallengeKey(const CCipherLibrary& library, std::string_view phrase, ChallengeKey& key);

}  // namespace halvex

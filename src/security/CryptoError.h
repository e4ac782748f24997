#pragma once

#include <cstdint>
#include <string>

namespace halvex {

// The result codes the crypto service reports in its log lines, with the key-container
// meanings and numbers the lanes' operators know. Any other non-zero code is an
// operating-system error number.
constexpr uint32_t kNteBadData = 0x80090005;  // a value or blob is not valid
constexpr uint32_t kNteBadKeyState = 0x8009000B;  // key file unreadable or damaged
constexpr uint32_t kNteNoKey = 0x8009000D;  // the key set holds no exchange key
constexpr uint32_t kNteExists = 0x8009000F;  // a key set to create is already there
constexpr uint32_t kNteBadKeySet = 0x80090016;  // no key set
constexpr uint32_t kNteFail = 0x80090020;  // the cryptographic library failed
constexpr uint32_t kErrorMoreData = 0x000000EA;  // the output does not fit its buffer

// The text of a code: ours, or the system's for an operating-system error number.
std::string CryptoErrorText(uint32_t code);

}  // namespace halvex

#pragma once

#include <string>

namespace halvex {

// The foundation library's padded string encryption over Blowfish (CBC, initial vector
// from the reversed key, 1 to 8 bytes of padding whose value is their count, processed
// in 64-byte chunks), and the protected text that keeps short texts encrypted while they
// sit in memory. Pure functions, any thread.

// Encrypts or decrypts source with key into result (binary text). Raises mvException
// for an empty source or key, a key longer than 56 bytes, or a padding that does not fit.
void BlowfishCrypt(const std::string& source, std::string& result, const std::string& key, bool encrypt);

// BlowfishCrypt under the library's protected-text key; any failure gives empty text.
std::string ProtectText(const std::string& plain);
std::string UnprotectText(const std::string& stored);

}  // namespace halvex

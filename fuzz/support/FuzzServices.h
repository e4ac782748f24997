#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ServerContext.h"
#include "lane/LaneCipher.h"
#include "security/CryptoService.h"

namespace halvex::fuzz {

// What the inputs of a fuzz target meet, made once per process on first use: a working
// directory of its own (removed at exit), the log writer stopped (nothing is logged),
// the demo merchant parameters (the context's in force), the harness's crypto service
// started over the test fixture's exchange key, and a lane that speaks to it. Fuzz targets run on one thread.
CServerContext& Context();
CCryptoService& Crypto();
CLaneCipher& Lane();

// The input as text.
inline std::string Text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Splits an input at its first NUL byte: two independent texts for targets that take
// two values.
inline std::pair<std::string, std::string> SplitAtNul(const uint8_t* data, size_t size) {
    const std::string text = Text(data, size);
    const size_t nul = text.find('\0');
    if (nul == std::string::npos) return {text, std::string()};
    return {text.substr(0, nul), text.substr(nul + 1)};
}

// Stops the process the way libFuzzer reports a crash, for a broken promise of the code
// under test that is not a memory fault.
[[noreturn]] inline void Broken() { __builtin_trap(); }

}  // namespace halvex::fuzz

#pragma once

#include <string>
#include <string_view>

namespace halvex {

// Control characters of the client protocol.
namespace wire {
inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kDc1 = 0x11;
inline constexpr char kDc2 = 0x12;
inline constexpr char kFs = 0x1C;
inline constexpr char kRs = 0x1E;
inline constexpr char kUs = 0x1F;
}  // namespace wire

// A message to a client: FS, mode ("2" encrypted, "0" clear), "00", STX, payload, ETX.
std::string BuildClientFrame(std::string_view payload, bool encrypted);

// The response frame of an answer document (or its hex cipher text when encrypted).
inline std::string FrameResponse(std::string_view payload, bool encrypted) {
    return BuildClientFrame(payload, encrypted);
}

}  // namespace halvex

#pragma once

#include <string>
#include <string_view>

#include "base/ControlMarks.h"

namespace halvex {

// A message to a client: FS, mode ("2" encrypted, "0" clear), "00", STX, payload, ETX.
std::string BuildClientFrame(std::string_view payload, bool encrypted);

// The response frame of an answer document (or its hex cipher text when encrypted).
inline std::string FrameResponse(std::string_view payload, bool encrypted) {
    return BuildClientFrame(payload, encrypted);
}

}  // namespace halvex

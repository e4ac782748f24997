#include "platform/SerialLine.h"

#include "platform/Rfc2217Line.h"
#include "platform/TermiosLine.h"

namespace halvex {

namespace {
constexpr std::string_view kNetworkScheme = "rfc2217://";
}

std::unique_ptr<ISerialLine> OpenSerialLine(const std::string& device, std::string& error) {
    if (device.starts_with(kNetworkScheme)) return CRfc2217Line::Connect(device.substr(kNetworkScheme.size()), error);
    return CTermiosLine::Open(device, error);
}

}  // namespace halvex

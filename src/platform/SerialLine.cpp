#include "platform/SerialLine.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/Rfc2217Line.h"
#include "platform/TermiosLine.h"

namespace halvex {

namespace {
constexpr std::string_view kNetworkScheme = "rfc2217://";
}

std::optional<std::string> NetworkSerialHost(const std::string& device) {
    if (!device.starts_with(kNetworkScheme)) return std::nullopt;
    const std::string hostAndPort = device.substr(kNetworkScheme.size());
    return hostAndPort.substr(0, hostAndPort.rfind(':'));
}

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    // An IPv4 address is loopback when its first octet is 127.
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    // A size above 2 keeps "[]" from being stripped to an empty host.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    const std::string bare = bracketed ? host.substr(1, host.size() - 2) : host;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::unique_ptr<ISerialLine> OpenSerialLine(const std::string& device, std::string& error) {
    // Strips the prefix; Connect then splits the rest into host and port.
    if (device.starts_with(kNetworkScheme)) return CRfc2217Line::Connect(device.substr(kNetworkScheme.size()), error);
    return CTermiosLine::Open(device, error);
}

}  // namespace halvex

#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace halvex {

// Small helpers over POSIX sockets, shared by the listener, the client sessions, the
// POS client and the host channel.

// Waits until the socket is readable: 1 readable (or closed/error pending), 0 time-out,
// -1 when the wait itself failed.
int WaitReadable(int fd, int timeoutMs);

// Send and receive time-outs of a connected socket.
bool SetSocketTimeouts(int fd, int timeoutMs);

// Connects to host:port (IPv4 dotted address or name), waiting at most timeoutMs for the
// connection; from sourceAddress (a dotted IPv4 address) when one is given. -1 when it
// could not be made.
int ConnectTcp(const std::string& host, int port, int timeoutMs, const std::string& sourceAddress = "");

// Turns Nagle's algorithm off: answers go out at once instead of waiting for the peer's
// delayed acknowledgement of the previous one (an interim answer followed by the final).
void SetNoDelay(int fd);

// Sends every byte (retrying short sends). The byte count, or -1 on error.
long SendAll(int fd, const char* data, size_t size);

// Shuts both directions down and closes; ignores an invalid descriptor.
void ShutdownAndClose(int fd);

// "a.b.c.d" of an IPv4 address.
std::string DottedAddress(const sockaddr_in& address);

}  // namespace halvex

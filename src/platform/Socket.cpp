/*
 * Wraps the POSIX socket calls that TCP clients of the server need: a poll-based readability wait,
 * send and receive time-outs, a resolving connect, a send loop that retries short sends, and close
 * and formatting helpers. ConnectTcp ties the private helpers together: getaddrinfo yields IPv4
 * stream candidates, and for each one it makes a socket, runs BindSource, then ConnectWithin, and
 * applies SetNoDelay to the first socket that connects. No state is kept between calls.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvex {

int WaitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        // poll returns the count of ready descriptors, so any positive value maps to 1; on EINTR
        // the wait starts again with the whole timeoutMs.
        if (ready >= 0) return ready > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

bool SetSocketTimeouts(int fd, int timeoutMs) {
    // Splits milliseconds into seconds and microseconds, e.g. 2500 ms gives {2, 500000}; a zero
    // timeval means the socket calls never time out.
    timeval limit{timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    // Both options must be set for true; when the receive time-out fails, the send time-out is not
    // attempted.
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

namespace {

// A non-blocking connect that waits at most timeoutMs; the socket is blocking again after.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = ::connect(fd, address, length);
    // An immediate success leaves result at 0; only EINPROGRESS waits for writability, and
    // SO_ERROR then gives the real outcome, so a time-out (poll returns 0) or a refused connect
    // both become -1.
    if (result != 0 && errno == EINPROGRESS) {
        pollfd entry{fd, POLLOUT, 0};
        int error = 0;
        socklen_t errorLength = sizeof error;
        result = ::poll(&entry, 1, timeoutMs) == 1 &&
                         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0
                     ? 0
                     : -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    return result == 0;
}

bool BindSource(int fd, const std::string& sourceAddress) {
    // No source address means no bind: the connect chooses both the local address and the port.
    if (sourceAddress.empty()) return true;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // Only a dotted IPv4 address is accepted; a name fails here, so ConnectTcp closes the socket
    // and moves to the next candidate.
    if (::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr) != 1) return false;
    // The port is chosen by the connect, as without a bind, so it never holds a port that a
    // listener of this machine is about to bind.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0;
}

}  // namespace

int ConnectTcp(const std::string& host, int port, int timeoutMs, const std::string& sourceAddress) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The port goes to getaddrinfo as a numeric service string; the hints limit the results to
    // IPv4 streams.
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int connected = -1;
    // The loop stops at the first candidate that connects; each failed socket is closed before the
    // next is tried.
    for (addrinfo* candidate = found; candidate != nullptr && connected < 0; candidate = candidate->ai_next) {
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd < 0) continue;
        if (BindSource(fd, sourceAddress) && ConnectWithin(fd, candidate->ai_addr, candidate->ai_addrlen, timeoutMs)) {
            SetNoDelay(fd);
            connected = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    // -1 when every candidate failed or none was resolved.
    return connected;
}

void SetNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

long SendAll(int fd, const char* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t result = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (result < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A short send advances the offset and the rest is sent next; a size of 0 returns 0
        // without calling send.
        sent += static_cast<size_t>(result);
    }
    return static_cast<long>(sent);
}

void ShutdownAndClose(int fd) {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

std::string DottedAddress(const sockaddr_in& address) {
    // Zero-initialised, so the result is an empty string if inet_ntop fails.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

}  // namespace halvex

/*
 * An IPv4 TCP client with a bounded connect. ConnectTcp resolves the name, opens a non-blocking
 * socket and starts the connect; WaitForConnect polls for its completion, and then the socket goes
 * back to blocking mode. Receives poll the socket together with the shutdown event's descriptor,
 * so setting that event ends a wait. Failures are recorded as an error code and text, and the
 * failed system call's errno is kept in its translated form (SocketErrorNumber). Any failure after
 * the socket exists goes through FailConnect, which closes the socket so IsOpen reports false.
 */
#include "host/tls/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/TextFormat.h"
#include "host/tls/SocketErrors.h"
#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/Tick.h"

namespace halvex {

namespace {

// Error codes reported through GetErrorCode when a send fails, when the socket cannot be created,
// and when the connect fails.
constexpr int32_t kErrorSend = 3003;
constexpr int32_t kErrorSocketCreation = 3005;
constexpr int32_t kErrorConnect = 3006;

// Changes only O_NONBLOCK and keeps every other file status flag.
bool SetBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// poll() that keeps its overall time-out across interruptions.
int PollFor(pollfd* entries, nfds_t count, uint32_t timeoutMs) {
    // The remaining time is worked out again from start on each pass. Example: with 1000 ms and an
    // interruption at 300 ms, the next poll waits 700 ms. Once the time has run out, one last poll
    // with 0 still reports readiness that is already present.
    const uint32_t start = TickCountNow();
    for (;;) {
        const uint32_t elapsed = TickElapsed(start, TickCountNow());
        const int wait = elapsed >= timeoutMs ? 0 : static_cast<int>(timeoutMs - elapsed);
        const int ready = ::poll(entries, count, wait);
        if (ready >= 0 || errno != EINTR) return ready;
    }
}

}  // namespace

CTcpSocket::CTcpSocket() = default;

CTcpSocket::~CTcpSocket() { Close(); }

void CTcpSocket::SetError(int32_t code, std::string text) {
    errorCode_ = code;
    errorText_ = std::move(text);
}

void CTcpSocket::NoteSocketError(int errnoValue) { lastSocketError_ = SocketErrorNumber(errnoValue); }

bool CTcpSocket::FailConnect(int32_t code, std::string text) {
    SetError(code, std::move(text));
    Close();
    return false;
}

// Any earlier connection is closed first.
bool CTcpSocket::ConnectTcp(const std::string& hostName, int port, uint32_t timeoutMs) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
    if (lookup != 0 || found == nullptr) {
        // For EAI_SYSTEM the cause is in errno, so that value is shown instead of the lookup
        // result.
        const int32_t number = ResolverErrorNumber(lookup == EAI_SYSTEM ? errno : lookup);
        SetError(number, FormatText("DNS Lookup of '%s' Failed with Error %d.", hostName.c_str(), number));
        return false;
    }
    // Only the first address is used; it is copied out before the list is freed.
    sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        SetError(kErrorSocketCreation, "Socket Creation Failed");
        return false;
    }
    // In non-blocking mode connect returns at once, which lets WaitForConnect put a limit on the
    // wait.
    if (!SetBlocking(fd_, false)) {
        NoteSocketError(errno);
        return FailConnect(lastSocketError_,
                           FormatText("Socket ioctl (No Block) Failed with Error %d", lastSocketError_));
    }
    // A connect that finishes at once skips the wait entirely.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            NoteSocketError(errno);
            return FailConnect(lastSocketError_, FormatText("Got %d [0X%x] trying to Connect - Expected WSAEWOULDBLOCK",
                                                            lastSocketError_, static_cast<unsigned>(lastSocketError_)));
        }
        // On failure, WaitForConnect has already set the error and closed the socket.
        if (!WaitForConnect(timeoutMs)) return false;
    }
    // Every wait of this socket is a poll; the calls themselves block.
    SetBlocking(fd_, true);
    SetNoDelay(fd_);
    return true;
}

// The connect in progress: writable with no pending error is connected; an error, a
// hang-up or the time-out fail with 3006. A time-out of 0 still allows the first
// millisecond, as the connect is never given less.
bool CTcpSocket::WaitForConnect(uint32_t timeoutMs) {
    pollfd entry{fd_, POLLOUT, 0};
    const int ready = PollFor(&entry, 1, timeoutMs == 0 ? 1 : timeoutMs);
    if (ready < 0) {
        NoteSocketError(errno);
        return FailConnect(lastSocketError_, FormatText("Socket Error Trying to Connect Error %d", lastSocketError_));
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    // Counts as connected only when exactly one entry is ready, no error or hang-up flag is set,
    // and SO_ERROR can be read and is 0.
    const bool connected = ready == 1 && (entry.revents & (POLLERR | POLLHUP)) == 0 &&
                           ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
    if (!connected) {
        // The reported code is always 3006. On a plain time-out, pending stays 0 and
        // LastSocketError keeps its earlier value.
        if (pending != 0) NoteSocketError(pending);
        return FailConnect(kErrorConnect, FormatText("Socket Error Trying to Connect Error %d", kErrorConnect));
    }
    return true;
}

// The second poll entry stays -1 when no shutdown event is set, and poll ignores entries with a
// negative descriptor.
long CTcpSocket::ReceiveWithTimeout(char* buffer, size_t size, uint32_t timeoutMs) {
    if (fd_ < 0) return 0;
    pollfd waits[2] = {{fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    if (shutdown_ != nullptr) waits[1].fd = shutdown_->ReadableFd();
    const uint32_t start = TickCountNow();
    for (;;) {
        const uint32_t elapsed = TickElapsed(start, TickCountNow());
        // When elapsed equals timeoutMs, the loop still makes one poll with 0 before giving up.
        if (elapsed > timeoutMs) return 0;
        waits[0].revents = waits[1].revents = 0;
        const int ready = PollFor(waits, 2, timeoutMs - elapsed);
        if (ready < 0) {
            NoteSocketError(errno);
            return -1;
        }
        // Bytes already here are taken even when the shutdown has come too.
        if (ready == 0 || waits[0].revents == 0) return 0;  // time-out, or shutting down
        // MSG_DONTWAIT keeps a readiness that turns out to be spurious from blocking; EAGAIN or
        // EINTR loops back with only the time that remains. A result of 0 means the peer closed in
        // order and is returned as 0, the same as a time-out.
        const ssize_t received = ::recv(fd_, buffer, size, MSG_DONTWAIT);
        if (received >= 0) return static_cast<long>(received);
        if (errno == EAGAIN || errno == EINTR) continue;
        NoteSocketError(errno);
        return -1;
    }
}

// A length of 0 returns 0 before the socket is checked. A closed socket is recorded as ENOTCONN.
long CTcpSocket::SendRaw(const char* data, size_t length) {
    if (length == 0) return 0;
    const long sent = fd_ < 0 ? -1 : SendAll(fd_, data, length);
    if (sent < 0) {
        NoteSocketError(fd_ < 0 ? ENOTCONN : errno);
        SetError(kErrorSend, FormatText("Socket Error Sending %d", kErrorSend));
        return -1;
    }
    return sent;
}

// Dead when the peer closed in order (readable with nothing to read) or the connection
// is broken; unread data or nothing yet both count as alive.
bool CTcpSocket::IsAlive() const {
    // Polls with no wait; an interrupted poll counts as alive.
    if (fd_ < 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, 0) < 0) return errno == EINTR;
    if (entry.revents == 0) return true;
    char byte = 0;
    // Peeks at one byte so any unread data stays queued for the next receive.
    const ssize_t peeked = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) return true;
    if (peeked == 0) return false;
    return errno == EAGAIN || errno == EINTR || errno == EINPROGRESS;
}

// Returns 0 when the socket is closed or the ioctl fails, so callers cannot tell a failure from an
// empty queue.
size_t CTcpSocket::BytesAvailable() const {
    int count = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<size_t>(count);
}

// fd_ becomes -1, so a repeated Close, including the one in the destructor, does nothing.
void CTcpSocket::Close() {
    if (fd_ < 0) return;
    ShutdownAndClose(fd_);
    fd_ = -1;
}

}  // namespace halvex

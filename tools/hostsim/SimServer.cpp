/*
 * Serves TLS on one socket per listening address and one pooled thread per accepted connection.
 * Start builds each listener's context and socket, skipping refused addresses, then starts the
 * accept thread, which polls every listener plus a wake descriptor. Each accepted descriptor is
 * recorded in open_ under lock_ and handed to the pool, where Serve does the handshake, parses
 * requests, asks simulator_.Handle and carries out the returned action. Stop sets stopping_, wakes
 * and joins the accept thread, shuts down every open socket so blocked reads return, then stops
 * the pool and closes the listeners; listeners_ must not change once the accept thread runs.
 */
#include "SimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Socket.h"

namespace halvex::hostsim {

namespace {

// One TLS record carries at most 16 KiB of plaintext, so a single read can take a whole record.
constexpr size_t kReadChunk = 16 * 1024;
constexpr int kBacklog = 128;

// IPv4 only; SO_REUSEADDR lets a restarted simulator bind the port while old connections linger.
// On any failure the socket is closed and -1 comes back with the reason in error.
int Listen(const std::string& address, int port, std::string& error) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        error = "Not an IPv4 address: " + address;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, kBacklog) != 0) {
        error = "Cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Loops until every byte is written; any non-positive return from SSL_write ends it with false.
bool WriteAll(SSL* ssl, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A refused address gets no socket, so connections to it are refused. On a failure the listeners
// already built stay in listeners_ for Stop to close, and the accept thread is never started.
bool CSimServer::Start(std::string& error) {
    for (const std::string& address : options_.listen) {
        const HostBehaviour& behaviour = options_.For(address);
        if (behaviour.refuse) continue;
        Listener listener;
        listener.address = address;
        listener.ctx = authority_.NewServerContext(address, behaviour.cert, error);
        if (!listener.ctx) return false;
        listener.fd = Listen(address, options_.port, error);
        if (listener.fd < 0) return false;
        listeners_.push_back(std::move(listener));
    }
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void CSimServer::Stop() {
    stopping_.Set();
    wake_.Wake();
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only shutdown, not close: each descriptor still belongs to its connection thread, which
        // closes it through Close once its blocked SSL call returns.
        for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    connections_.Stop();  // every connection, shut down, ends at once
    for (Listener& listener : listeners_) {
        if (listener.fd >= 0) ::close(listener.fd);
        listener.fd = -1;
    }
}

// fds[i] matches listeners_[i] and the wake descriptor is last; a poll error other than EINTR ends
// the loop.
void CSimServer::AcceptLoop() {
    pthread_setname_np(pthread_self(), "sim-accept");
    std::vector<pollfd> fds;
    for (const Listener& listener : listeners_) fds.push_back({listener.fd, POLLIN, 0});
    fds.push_back({wake_.Fd(), POLLIN, 0});
    while (!stopping_.IsSet()) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        for (size_t i = 0; i < listeners_.size(); ++i) {
            if (fds[i].revents & POLLIN) Accept(listeners_[i]);
        }
    }
}

// A failed accept is ignored; Nagle is turned off so small replies leave at once. The first
// connection's id is 1.
void CSimServer::Accept(const Listener& listener) {
    const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    SetNoDelay(fd);
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_.insert(fd);
        id = ++nextId_;
    }
    // Every connection has a thread of its own (up to the limit), so a held one delays nobody.
    const bool served = connections_.Run([this, &listener, fd, id] {
        Serve(listener, fd, id);
        Close(fd);
    });
    // A job the pool does not take must still be forgotten and closed here.
    if (!served) Close(fd);
}

// Erasing and closing under the same lock keeps Stop from shutting down a descriptor number that a
// later accept has reused.
void CSimServer::Close(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    open_.erase(fd);
    ::close(fd);
}

// A zero wait returns true at once without touching stopping_.
bool CSimServer::Pause(uint32_t ms) { return ms == 0 || !stopping_.Wait(ms); }

// The buffer may already hold the next request after one is consumed, so parsing is tried first
// and SSL_read only runs while the request is incomplete. A failed handshake skips the loop and
// the final close_notify.
void CSimServer::Serve(const Listener& listener, int fd, uint64_t id) {
    SetSocketTimeouts(fd, static_cast<int>(options_.idleMs));
    SSL* ssl = SSL_new(listener.ctx.get());
    if (!ssl) return;
    SSL_set_fd(ssl, fd);
    ConnectionState state{id, listener.address, 0};
    bool clean = SSL_accept(ssl) == 1;
    std::string buffer;
    char chunk[kReadChunk];
    while (clean && !stopping_.IsSet()) {
        HttpRequest request;
        size_t consumed = 0;
        HttpReadState read = ReadHttpRequest(buffer, request, consumed);
        // Starts at 1 so an Invalid parse that needed no read is not taken for a peer's orderly
        // close.
        int n = 1;
        while (read == HttpReadState::Incomplete && n > 0) {
            n = SSL_read(ssl, chunk, sizeof chunk);
            if (n > 0) {
                buffer.append(chunk, static_cast<size_t>(n));
                read = ReadHttpRequest(buffer, request, consumed);
            }
        }
        if (read != HttpReadState::Complete) {
            // Only a peer that said goodbye properly gets a goodbye back.
            clean = n <= 0 && SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
            break;
        }
        buffer.erase(0, consumed);
        // state lives as long as the connection and is passed to every Handle call on it.
        const SimAction action = simulator_.Handle(state, request);
        if (action.drop) {
            clean = false;
            break;
        }
        if (action.silent) {
            // The connection is held for up to holdMs, then ended without any reply or
            // close_notify.
            WaitReadable(fd, static_cast<int>(options_.holdMs));
            clean = false;
            break;
        }
        // The delay comes before the write; a stop during the delay ends the connection
        // unanswered.
        if (!Pause(action.delayMs) || !WriteAll(ssl, action.bytes)) {
            clean = false;
            break;
        }
        // clean stays true here, so close_notify is sent after this last answer.
        if (action.closeAfter) break;
    }
    if (clean) SSL_shutdown(ssl);
    SSL_free(ssl);
}

}  // namespace halvex::hostsim

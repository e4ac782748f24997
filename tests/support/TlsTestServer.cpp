/*
 * A TLS test server on loopback: the constructor loads certificate and key, binds an ephemeral
 * port and starts one thread that accepts connections one at a time and hands each to the test's
 * handler. Inside a handler, TlsServerConnection reads from the socket, but after the handshake it
 * keeps TLS output in a memory BIO. FlushRecords then moves that output to the socket whole or cut
 * short, so tests can split or truncate records. current_ holds the fd being served so the
 * destructor can shut it down and unblock a handler.
 */
#include "support/TlsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <stdexcept>

#include "base/TextFormat.h"

namespace halvex::test {

// The connection does not own fd; Run shuts it down and closes it after the handler returns.
TlsServerConnection::TlsServerConnection(int fd, SSL_CTX* context) : fd_(fd), ssl_(SSL_new(context)) {
    SSL_set_fd(ssl_, fd_);
}

TlsServerConnection::~TlsServerConnection() { SSL_free(ssl_); }

// The handshake runs straight on the socket; afterwards records collect in memory so a
// test decides how they leave.
bool TlsServerConnection::Handshake() {
    // Until the write BIO is swapped, SSL_accept writes straight to the socket. set0 hands the
    // memory BIO to ssl_, so SSL_free releases it.
    if (SSL_accept(ssl_) != 1) return false;
    outgoing_ = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl_, outgoing_);
    return true;
}

std::string TlsServerConnection::ReadRequest() {
    std::string request;
    char buffer[4096];
    for (;;) {
        // Reading continues until the whole head plus Content-Length body bytes are in; without
        // the header the request ends at the blank line. Example: the blank line found at index
        // 116 with Content-Length 30 needs 116 + 4 + 30 = 150 bytes.
        const size_t head = request.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t length = request.find("Content-Length: ");
            // 16 is the length of "Content-Length: "; stoul stops at the CR after the digits. The
            // match is case-sensitive.
            const size_t body = length == std::string::npos ? 0 : std::stoul(request.substr(length + 16));
            if (request.size() >= head + 4 + body) return request;
        }
        const int got = SSL_read(ssl_, buffer, sizeof buffer);
        if (got <= 0) return {};
        request.append(buffer, static_cast<size_t>(got));
        // Any records OpenSSL writes while reading would otherwise stay in the memory BIO.
        FlushRecords();
    }
}

void TlsServerConnection::FlushRecords(size_t limit) {
    if (outgoing_ == nullptr) return;
    char* data = nullptr;
    const long pending = BIO_get_mem_data(outgoing_, &data);
    // With a limit, only the first limit bytes go out and the reset drops the rest, so the client
    // receives a cut record.
    if (pending > 0) SendRaw(std::string(data, std::min(static_cast<size_t>(pending), limit)));
    (void)BIO_reset(outgoing_);
}

void TlsServerConnection::Send(const std::string& text) {
    SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
    FlushRecords();
}

// Example: 10 bytes with recordSize 4 become three Send calls, and so three records, of 4, 4 and 2
// bytes.
void TlsServerConnection::SendInRecords(const std::string& text, size_t recordSize) {
    for (size_t at = 0; at < text.size(); at += recordSize) Send(text.substr(at, recordSize));
}

void TlsServerConnection::SendHalfRecord(const std::string& text) {
    SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
    char* data = nullptr;
    // Every earlier send flushed and reset the BIO, so it now holds only this write's record. Half
    // its length, rounded down, is sent.
    FlushRecords(static_cast<size_t>(BIO_get_mem_data(outgoing_, &data)) / 2);
}

void TlsServerConnection::SendCloseNotify() {
    // A single SSL_shutdown call sends close_notify and does not wait for the client's.
    SSL_shutdown(ssl_);
    FlushRecords();
}

void TlsServerConnection::SendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t result = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A failed or zero-byte send ends the loop and leaves the remaining bytes unsent.
        if (result <= 0) return;
        sent += static_cast<size_t>(result);
    }
}

TlsTestServer::TlsTestServer(const std::string& certFile, const std::string& keyFile, Handler handler)
    : context_(SSL_CTX_new(TLS_server_method())), handler_(std::move(handler)) {
    // The handshake writes straight to the socket; a client that has gone must not end
    // the test program.
    ::signal(SIGPIPE, SIG_IGN);
    if (SSL_CTX_use_certificate_chain_file(context_, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("test server certificate");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address has port 0, so the kernel picks a free port; getsockname reads back the
    // port that was actually bound.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test server socket");
    port_ = ntohs(address.sin_port);
    // The thread starts last, after every member Run reads has been set.
    thread_ = std::thread([this] { Run(); });
}

TlsTestServer::~TlsTestServer() {
    // Shutting down the listening socket makes a blocked accept4 fail, and Run then sees
    // stopping_. Shutting down the current connection makes a handler blocked in SSL_read get 0.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    const int current = current_.load();
    if (current >= 0) ::shutdown(current, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
    SSL_CTX_free(context_);
}

void TlsTestServer::Run() {
    while (!stopping_) {
        // Clients are served strictly one after another; later ones wait in the backlog of 16
        // until the handler returns.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        // Tickets and reply leave at once instead of waiting for the client's delayed ack.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        current_ = fd;
        ++connections_;
        {
            // The inner scope frees the SSL object before the socket is shut down and closed.
            TlsServerConnection connection(fd, context_);
            handler_(connection);
        }
        current_ = -1;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

// The status line carries "OK" for any status. Content-Length counts body bytes, so a 12-byte body
// gives Content-Length: 12.
std::string HttpReply(const std::string& body, const std::string& extraHead, int status) {
    return FormatText("HTTP/1.1 %d OK\r\n", status) + "Content-Type: text/xml\r\n" + extraHead +
           FormatText("Content-Length: %d\r\n\r\n", static_cast<int>(body.size())) + body;
}

// The DID is fixed and lines end in CR LF with tab indents. inner goes in unchanged after the
// ReturnCode line, so its own line ends are kept as given.
std::string DatawireDocument(const std::string& statusCode, const std::string& returnCode, const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Response Version=\"3\">\r\n\t<RespClientID>\r\n"
           "\t\t<DID>00011122233344455566</DID>\r\n\t</RespClientID>\r\n\t<Status StatusCode=\"" +
           statusCode + "\"></Status>\r\n\t<TransactionResponse>\r\n\t\t<ReturnCode>" + returnCode +
           "</ReturnCode>\r\n" + inner + "\t</TransactionResponse>\r\n</Response>\r\n";
}

}  // namespace halvex::test

#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace halvex::test {

// One accepted connection of the test server, as its handler sees it: the raw socket,
// the TLS handshake when the handler wants it, then records written one by one (whole,
// cut, or in pieces) so tests can shape exactly what reaches the client.
class TlsServerConnection {
public:
    TlsServerConnection(int fd, SSL_CTX* context);
    ~TlsServerConnection();

    int Fd() const { return fd_; }
    bool Handshake();
    // One HTTP request (head and Content-Length body); empty when the client closed.
    std::string ReadRequest();
    // Each call is one TLS record (up to 16384 bytes each).
    void Send(const std::string& text);
    // The text cut into records of recordSize bytes, each sent on its own.
    void SendInRecords(const std::string& text, size_t recordSize);
    // Only the first half of the record that carries the text.
    void SendHalfRecord(const std::string& text);
    void SendCloseNotify();
    // Bytes as they are, outside TLS.
    void SendRaw(const std::string& bytes);

private:
    void FlushRecords(size_t limit = SIZE_MAX);

    int fd_;
    SSL* ssl_;
    BIO* outgoing_ = nullptr;
};

// A TLS server on 127.0.0.1 with a certificate and key from files; each connection is
// handed to the handler in turn on the server's own thread. Stops and joins on
// destruction.
class TlsTestServer {
public:
    using Handler = std::function<void(TlsServerConnection&)>;

    TlsTestServer(const std::string& certFile, const std::string& keyFile, Handler handler);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    int Port() const { return port_; }
    int Connections() const { return connections_.load(); }

private:
    void Run();

    SSL_CTX* context_;
    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> current_{-1};
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A complete HTTP reply with a Content-Length (and extra head lines, each ending CR LF).
std::string HttpReply(const std::string& body, const std::string& extraHead = "", int status = 200);

// A Datawire reply document: Status with StatusCode, ReturnCode, then extra elements.
std::string DatawireDocument(const std::string& statusCode, const std::string& returnCode, const std::string& inner);

}  // namespace halvex::test

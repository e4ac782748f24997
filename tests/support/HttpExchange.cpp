/*
 * Sends a raw request over one loopback TCP connection and reads until the server closes, an error
 * occurs, or 10 s pass with no new bytes. It then splits the text into status, head and body. A
 * failed connect, or an answer that is not a complete HTTP/1.1 head, leaves the answer empty with
 * status 0.
 */
#include "support/HttpExchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace halvex::test {

namespace {

// This limit applies to each wait for more bytes, not to the whole exchange: every poll starts the
// 10 s over.
constexpr int kAnswerWaitMs = 10000;

}  // namespace

HttpAnswer HttpExchange(int port, const std::string& request) {
    HttpAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        // When sending fails, whatever answer the server already gave is still read.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string text;
    char buffer[4096];
    pollfd wait{fd, POLLIN, 0};
    while (::poll(&wait, 1, kAnswerWaitMs) == 1) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t headersEnd = text.find("\r\n\r\n");
    // The text must start with "HTTP/1.1 " and hold the blank line that ends the head. Otherwise
    // the empty answer is returned.
    if (text.rfind("HTTP/1.1 ", 0) != 0 || headersEnd == std::string::npos) return answer;
    // Offset 9 is the length of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
    answer.status = std::atoi(text.c_str() + 9);
    answer.headers = text.substr(0, headersEnd);
    // The body is everything after the blank line; Content-Length is not consulted.
    answer.body = text.substr(headersEnd + 4);
    return answer;
}

HttpAnswer HttpGet(int port, const std::string& path) {
    return HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

}  // namespace halvex::test

/*
 * The plain session behaviour: Attach stores what the listener hands over, and Run and Refuse
 * answer on that socket, so Attach must come first. Run takes one request line, drains anything
 * else waiting, then sends a fixed success line; Refuse waits for one read and answers with a
 * fixed over-limit line.
 */
#include "clients/WSSession.h"

#include <sys/socket.h>

#include <cstring>
#include <string>

#include "platform/Socket.h"

namespace halvex {

namespace {
constexpr const char* kConnectSuccessful = "Connect Successful ... Now Disconnecting.";
constexpr const char* kTooManyConnections = "Too Many Connections, Please Try Later.";
constexpr int kLineLimit = 99;
constexpr int kRefuseReadLimit = 255;
}  // namespace

void WSSession::Attach(int socket, const sockaddr_in& clientAddress, int listeningSocket, WSServer& server) {
    socket_ = socket;
    clientAddress_ = clientAddress;
    listeningSocket_ = listeningSocket;
    server_ = &server;
}

void WSSession::Run() {
    // One line ending in CR LF, then whatever else is waiting, then the fixed answer.
    std::string line;
    char c = 0;
    // Reads byte by byte so nothing past the CR LF is consumed here; at 99 characters the line
    // ends even without CR LF.
    while (line.size() < kLineLimit && ::recv(socket_, &c, 1, 0) == 1) {
        line += c;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) break;
    }
    // Empty only when the first recv failed or the client closed: no answer is sent.
    if (line.empty()) return;
    char discard[256];
    while (WaitReadable(socket_, 0) == 1 && ::recv(socket_, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
    SendAll(socket_, kConnectSuccessful, std::strlen(kConnectSuccessful));
}

void WSSession::Refuse() {
    char received[kRefuseReadLimit];
    // A client that closes or fails before sending anything gets no refusal line.
    if (::recv(socket_, received, sizeof received, 0) > 0)
        SendAll(socket_, kTooManyConnections, std::strlen(kTooManyConnections));
}

}  // namespace halvex

#pragma once

#include <netinet/in.h>

namespace halvex {

class WSServer;

// One accepted connection as the listener hands it over: the socket, the client's
// address, the listening socket and the owning server. The client session derives from
// it and replaces Run and Refuse; the plain forms here answer with a fixed line. Created
// by WSServer::CreateSession, used and destroyed on its connection thread only.
class WSSession {
public:
    virtual ~WSSession() = default;

    // Serves a connection within the limit.
    virtual void Run();
    // Answers a connection over the limit.
    virtual void Refuse();

    void Attach(int socket, const sockaddr_in& clientAddress, int listeningSocket, WSServer& server);

protected:
    int socket_ = -1;
    sockaddr_in clientAddress_{};
    int listeningSocket_ = -1;
    WSServer* server_ = nullptr;
    bool nonBlocking_ = false;
};

}  // namespace halvex

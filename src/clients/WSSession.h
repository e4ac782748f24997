#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace halvex {

class WSServer;

// One accepted connection as the listener hands it over: the socket, the client's
// address, the listening socket and the owning server. The client session derives from
// it and replaces Login, Run and Refuse; the plain forms here have no login and answer
// with a fixed line. Created by WSServer::CreateSession, used and destroyed on its
// connection thread only.
class WSSession {
public:
    virtual ~WSSession() = default;

    // The login; false when the connection ends there. Until it returns the connection
    // counts among those in their login, not toward the connection limit.
    virtual bool Login() { return true; }
    // Serves a logged-in connection within the limit.
    virtual void Run();
    // Answers a logged-in connection over the limit.
    virtual void Refuse();

    void Attach(int socket, const sockaddr_in& clientAddress, int listeningSocket, WSServer& server);
    const sockaddr_in& ClientAddress() const { return clientAddress_; }

protected:
    int socket_ = -1;
    sockaddr_in clientAddress_{};
    int listeningSocket_ = -1;
    WSServer* server_ = nullptr;
    bool nonBlocking_ = false;

private:
    friend class WSServer;
    bool counted_ = false;  // holds one of the server's connection slots
    uint64_t loginTicket_ = 0;  // among those in their login until the whole login arrived
};

}  // namespace halvex

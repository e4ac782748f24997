#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvex {

class CEvent;

// A plain IPv4 TCP client with a bounded connect, receives that wait on the socket and on
// the shutdown event together, and the last error as a code and a text. Base of the
// Datawire channel. Owned by the thread that made it; not thread-safe.
class CTcpSocket {
public:
    static constexpr int32_t kInitialError = 9999;

    CTcpSocket();
    virtual ~CTcpSocket();
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Name lookup (first IPv4 address), then a connect that waits at most timeoutMs.
    bool ConnectTcp(const std::string& hostName, int port, uint32_t timeoutMs);

    // Waits until bytes arrive, at most timeoutMs, then receives once. The byte count; 0
    // on time-out, orderly close or a set shutdown event; -1 on a socket error (its
    // number in LastSocketError).
    long ReceiveWithTimeout(char* buffer, size_t size, uint32_t timeoutMs);

    // Sends every byte. The count sent, 0 for nothing to send, -1 on error.
    long SendRaw(const char* data, size_t length);

    bool IsAlive() const;
    size_t BytesAvailable() const;
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // A set shutdown event ends every receive wait. The event must outlive the socket.
    void SetShutdownEvent(CEvent* shutdown) { shutdown_ = shutdown; }

    int32_t GetErrorCode() const { return errorCode_; }
    const std::string& GetErrorText() const { return errorText_; }
    // The shown number of the last failed socket call (see SocketErrors.h).
    int32_t LastSocketError() const { return lastSocketError_; }

protected:
    void SetError(int32_t code, std::string text);
    // Fails the last socket call with this errno.
    void NoteSocketError(int errnoValue);

private:
    bool FailConnect(int32_t code, std::string text);
    bool WaitForConnect(uint32_t timeoutMs);

    int fd_ = -1;
    int32_t errorCode_ = kInitialError;
    std::string errorText_;
    int32_t lastSocketError_ = 0;
    CEvent* shutdown_ = nullptr;
};

}  // namespace halvex

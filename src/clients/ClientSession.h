#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "clients/LoginCheck.h"
#include "clients/WSSession.h"
#include "core/RequestIntake.h"
#include "core/ServerContext.h"

namespace halvex {

// One point-of-sale connection: the greeting with its challenge and public key, the
// login, then the request loop that cuts frames at ETX, hands them to request intake and
// delivers finished responses as soon as the queue reports them. Ends on disconnection,
// an hour without a request, or shutdown. Created by the listener per connection and
// used on that connection's thread only.
class CClientSession final : public WSSession, private IClientLink {
public:
    static constexpr size_t kFrameLimit = 32767;
    static constexpr size_t kReadSize = 1023;
    static constexpr size_t kLoginLimit = size_t{64} * 1024;
    static constexpr uint32_t kLoginTimeoutMs = 30000;
    static constexpr uint32_t kIdleMs = 3600 * 1000;

    explicit CClientSession(CServerContext& context);

    // Greeting and login; a failed login is answered here.
    bool Login() override;
    void Run() override;
    void Refuse() override;

    int SendToClient(const std::string& frame) override;
    int SendWarningToClient(std::string frame);
    void SendDisconnecting();
    bool IsConnected();
    // Waits up to waitSeconds for data; 0 when none came, else one receive's result.
    int Receive(char* buffer, size_t size, int waitSeconds);

private:
    bool IsServerShuttingDown() const override;
    std::string BuildBatchSummary(CTransaction& transaction) override;
    void SendGreeting(LoginChallenge& challenge);
    // 2022: the answer to every login and request while a critical stop is recorded.
    void SendCriticalStop();
    LoginVerdict ReadLogin(const LoginChallenge& challenge);
    void AnswerFailedLogin(LoginResult result);
    void SendCommand(int code, char status, const std::string& text);
    void SendGoingOffline();
    // False when the loop ended because the server is shutting down.
    bool ServeRequests(CRequestIntake& intake);
    // False when the connection is to be closed (too many refused or undecryptable frames).
    bool TakeBytes(CRequestIntake& intake, const char* bytes, size_t count, uint32_t& lastRequest);
    // Counts what became of a frame; false when the connection is to be closed.
    bool CountOutcome(FrameOutcome outcome);
    // The client has gone: its pending answers are waited for without holding a slot.
    void DrainAfterClientLeft(CRequestIntake& intake);

    CServerContext& context_;
    std::string label_;  // "ip:socket": the client address of this session's transactions
    std::string logLabel_;  // "ip:port (socket N)": the same client in log lines
    // The client's address while its lines are ones it can repeat at will (until it sends
    // its first request): they are summarised by address. Empty from then on.
    std::string repeatableFrom_;
    std::string proofHex_;  // of the accepted login
    std::string frame_;  // the frame being collected, at most kFrameLimit bytes
    int rejectedInARow_ = 0;
    int keyFailures_ = 0;  // requests of this connection that could not be decrypted
};

}  // namespace halvex

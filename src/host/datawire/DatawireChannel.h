#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/datawire/DatawireOptions.h"
#include "host/datawire/DatawireReply.h"
#include "host/tls/SecurityProvider.h"
#include "host/tls/TcpSocket.h"

namespace halvex {

// One TLS connection to one Datawire host and the envelope exchanges on it: connect with
// handshake and optional server-certificate check, requests built byte for byte, one TLS
// record per request, replies collected within their time budget and evaluated. The TLS
// engine runs over memory buffers, so every wait is a poll of this socket (and of the
// shutdown event) and every time-out is the channel's own. Made and used by one thread
// (an authorisation, a discovery or ping, a settlement); the provider must outlive it.
// Its port, time-out, certificate check and request identification come from its options.
class CDatawireChannel : public CTcpSocket {
public:
    // The largest message one TLS record carries.
    static constexpr size_t kMaxMessageSize = 16384;
    static constexpr uint32_t kReplyBudgetMs = 35000;
    // The shortest handshake budget, however short the connect time-out.
    static constexpr uint32_t kLeastHandshakeMs = 1000;
    // A reply larger than this is refused (the host's documents are a few kilobytes).
    static constexpr size_t kMaxReplySize = 65536;

    // Results of ReceiveAndDecrypt.
    enum ReceiveResult : int {
        kReceiveOk = 0,
        kReceiveTransportFailure = 2,
        kReceiveTimeout = 3,
        kReceiveSessionEnded = 4,
        kReceiveRenegotiationFailed = 5,
        kReceiveDecryptFailed = 6,
    };

    CDatawireChannel(CSecurityProvider& provider, DatawireOptions options);
    ~CDatawireChannel() override;

    void SetHost(const std::string& name) { host_ = name; }
    const std::string& GetHost() const { return host_; }
    const DatawireOptions& Options() const { return options_; }

    // Transport.
    bool Connect();
    bool VerifyServerCertificate();
    bool SendEncrypted(const char* data, size_t length);
    int ReceiveAndDecrypt(size_t& addedBytes, uint32_t timeoutMs);
    void ShutdownTls();
    void Disconnect();
    bool IsConnected() const { return connected_; }
    // Whether the last handshake resumed an earlier session.
    bool SessionResumed() const;

    // Builders: each replaces the pending request; none sends anything.
    void BuildTransaction(const std::string& payload, const std::string& clientRef);
    void BuildInitiateSession(const std::string& payload, const std::string& clientRef);
    void BuildSessionTransaction(const std::string& payload, const std::string& clientRef);
    void BuildTerminateSession(const std::string& clientRef);
    void BuildPing(const std::string& clientRef);
    void BuildDiscoveryRequest();

    // Exchanges: send the pending request, collect the reply, evaluate it.
    ExchangeResult ExchangeTransaction();
    ExchangeResult ExchangeSession(bool captureSessionContext);
    ExchangeResult ExchangeTerminate();
    ExchangeResult ExchangePing(int32_t& transactionTimeMs);
    ExchangeResult ExchangeDiscovery(std::string& url1, std::string& url2, std::string& url3, std::string& url4);

    // The reply collection within budgetMs: its length, 0 on time-out or a session end
    // without data, -1 on any other failure.
    long ReceiveHttpResponse(uint32_t budgetMs = kReplyBudgetMs);

    const std::string& GetPendingRequest() const { return pendingRequest_; }
    const std::string& GetResponse() const { return response_; }
    const std::string& GetPayload() const { return reply_.payload; }
    const std::string& GetSessionContext() const { return reply_.sessionContext; }
    bool IsDatawireError() const { return reply_.datawireError; }
    bool IsServerClosing() const { return serverClosing_; }
    // Whether the pending request may have reached the host although no answer to it was
    // read: it went out, and its reply failed (time-out, a cut by the shutdown event, a
    // close or reset, an HTTP error, an unreadable or empty reply, a Datawire code of
    // IsInDoubtDatawireCode). A parsed answer settles it; a new request or connection starts
    // settled, and an attempt that fails otherwise leaves an earlier attempt's verdict.
    bool IsReplyInDoubt() const { return replyInDoubt_; }

private:
    bool Handshake(bool checkName, uint32_t budgetMs);
    bool StartHandshake(bool checkName);
    bool SendPendingTls(int32_t failureCode, const char* failureFormat);
    bool HoldsPartialRecord() const;
    void KeepSessions();
    void FreeConnection();
    long FailReply(int32_t code);
    void SetPendingRequest(std::string request);
    void SetPendingPost(const std::string& clientRef, const std::string& requestBlock);
    ExchangeResult Exchange(ReplyKind kind, ReplyFindings& findings);

    CSecurityProvider& provider_;
    const DatawireOptions options_;
    std::string host_;
    SSL* ssl_ = nullptr;  // the context; valid while not null
    BIO* network_ = nullptr;  // records from the host, fed to the engine
    BIO* outgoing_ = nullptr;  // records the engine wrote, to be sent
    bool connected_ = false;
    bool accepted_ = false;  // connected and, when asked for, the certificate passed
    bool broken_ = false;  // a fatal TLS error: no close-notify may follow
    std::string sessionKey_;
    SessionTickets tickets_;  // sessions the host sent on this connection, until it ends
    std::vector<char> readBuffer_;

    std::string pendingRequest_;
    std::string response_;
    DatawireReplyState reply_;
    bool serverClosing_ = false;
    bool replyInDoubt_ = false;
};

}  // namespace halvex

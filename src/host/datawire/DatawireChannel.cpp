#include "host/datawire/DatawireChannel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "base/ServerMetrics.h"
#include "base/TextFormat.h"
#include "base/log/LogWriter.h"
#include "host/datawire/DatawireEnvelope.h"
#include "host/datawire/DatawireErrors.h"
#include "host/tls/CertificateErrors.h"
#include "platform/Tick.h"

namespace halvex {

namespace {

constexpr size_t kReadBufferSize = 65536;
constexpr uint32_t kHandshakeReadMs = 10000;

constexpr int32_t kErrorSend = 3003;
constexpr int32_t kErrorReceive = 3007;
constexpr int32_t kErrorNoRecord = 3010;
constexpr int32_t kErrorEncrypt = 3012;
constexpr int32_t kErrorHandshake = 3102;
constexpr int32_t kErrorHandshakeTransport = 3103;
constexpr int32_t kErrorShutdown = 3106;
constexpr int32_t kErrorTooLarge = 3107;

bool IsAddressLiteral(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The number an error text shows for a failed TLS call: OpenSSL's packed error code
// when it left one, else the call's own result.
int TlsStatus(int sslError) {
    const unsigned long queued = ERR_peek_last_error();
    ERR_clear_error();
    return queued != 0 ? static_cast<int>(queued) : sslError;
}

}  // namespace

CDatawireChannel::CDatawireChannel(CSecurityProvider& provider, DatawireOptions options)
    : provider_(provider), options_(std::move(options)), readBuffer_(kReadBufferSize) {}

CDatawireChannel::~CDatawireChannel() { Disconnect(); }

bool CDatawireChannel::Connect() {
    const int seconds = std::max(0, options_.connectTimeoutSeconds);
    const uint32_t budgetMs = static_cast<uint32_t>(seconds) * 1000;
    const bool verify = options_.verifyCertificate;
    replyInDoubt_ = false;  // nothing has gone out on the new connection
    if (!ConnectTcp(host_, options_.port, budgetMs)) return false;
    // A host that answers the handshake byte by byte must not hold the thread for longer
    // than a connect may take.
    const bool shaken = Handshake(verify, std::clamp(budgetMs, kLeastHandshakeMs, kReplyBudgetMs));
    if (CServerMetrics* metrics = provider_.Metrics())
        metrics->CountHandshake(!shaken ? kHandshakeFailed : SessionResumed() ? kHandshakeResumed : kHandshakeFull);
    if (!shaken) {
        Disconnect();
        return false;
    }
    connected_ = true;
    if (verify && !VerifyServerCertificate()) {
        provider_.ForgetSessions(sessionKey_);
        Disconnect();
        CLogWriter::Instance().Log("VerifyServerCertificate - Failed - [%d]%s ", GetErrorCode(),
                                   GetErrorText().c_str());
        return false;
    }
    accepted_ = true;
    return true;
}

// A new TLS connection over memory buffers, with the host as server name (names only)
// and, when the certificate is to be checked, as the name it must carry.
bool CDatawireChannel::StartHandshake(bool checkName) {
    FreeConnection();
    ERR_clear_error();
    ssl_ = provider_.NewConnection(&tickets_);
    if (ssl_ == nullptr) {
        SetError(kErrorHandshake, FormatText("InitializeSecurityContext Failed (A) - Status = %d", TlsStatus(0)));
        return false;
    }
    network_ = BIO_new(BIO_s_mem());
    outgoing_ = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(network_, -1);  // empty means "more to come", never end of stream
    SSL_set_bio(ssl_, network_, outgoing_);
    SSL_set_connect_state(ssl_);
    const bool literal = IsAddressLiteral(host_);
    if (!literal) SSL_set_tlsext_host_name(ssl_, host_.c_str());
    if (checkName) {
        X509_VERIFY_PARAM* check = SSL_get0_param(ssl_);
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (literal)
            X509_VERIFY_PARAM_set1_ip_asc(check, host_.c_str());
        else
            X509_VERIFY_PARAM_set1_host(check, host_.c_str(), host_.size());
    }
    // Sessions made with and without the name check are kept apart.
    sessionKey_ = host_ + ":" + std::to_string(options_.port) + (checkName ? ":checked" : "");
    if (SSL_SESSION* earlier = provider_.TakeSession(sessionKey_)) {
        SSL_set_session(ssl_, earlier);
        SSL_SESSION_free(earlier);
    }

    const int first = SSL_do_handshake(ssl_);
    const int outcome = SSL_get_error(ssl_, first);
    if (outcome != SSL_ERROR_WANT_READ) {
        broken_ = true;
        SetError(kErrorHandshake, FormatText("InitializeSecurityContext Failed (A) - Status = %d", TlsStatus(outcome)));
        return false;
    }
    return SendPendingTls(kErrorHandshakeTransport, "Socket Error %d sending to server (A)");
}

// Each read waits at most 10 s, and all of them together at most budgetMs; a budget spent
// ends the handshake as a read that timed out does.
bool CDatawireChannel::Handshake(bool checkName, uint32_t budgetMs) {
    const uint32_t start = TickCountNow();
    if (!StartHandshake(checkName)) return false;
    for (;;) {
        const uint32_t left = TickRemaining(start, budgetMs);
        const long received =
            left == 0 ? 0
                      : ReceiveWithTimeout(readBuffer_.data(), readBuffer_.size(), std::min(kHandshakeReadMs, left));
        if (received < 0) {
            SetError(LastSocketError(), FormatText("Socket Error %d receiving from server", LastSocketError()));
            return false;
        }
        if (received == 0) {
            SetError(kErrorHandshakeTransport, "Server disconnected unexpectedly.");
            return false;
        }
        BIO_write(network_, readBuffer_.data(), static_cast<int>(received));
        ERR_clear_error();
        const int step = SSL_do_handshake(ssl_);
        const int outcome = SSL_get_error(ssl_, step);
        // The last flight of a finished handshake waits in the buffer for the first request,
        // so both leave in one segment; any other flight goes out now, an alert included.
        if (step == 1) return true;
        if (!SendPendingTls(kErrorHandshakeTransport, "Socket Error %d sending to Server(B)")) return false;
        if (outcome == SSL_ERROR_WANT_READ) continue;
        broken_ = true;
        SetError(kErrorHandshake, FormatText("InitializeSecurityContext Failed(B) - Status = %d", TlsStatus(outcome)));
        return false;
    }
}

bool CDatawireChannel::SendPendingTls(int32_t failureCode, const char* failureFormat) {
    char* data = nullptr;
    const long pending = BIO_get_mem_data(outgoing_, &data);
    if (pending <= 0) return true;
    const long sent = SendRaw(data, static_cast<size_t>(pending));
    (void)BIO_reset(outgoing_);
    if (sent < 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        SetError(failureCode, FormatText(failureFormat, LastSocketError()));
#pragma GCC diagnostic pop
        return false;
    }
    return true;
}

bool CDatawireChannel::VerifyServerCertificate() {
    if (host_.empty()) {
        SetError(kCertificateCheckFailed,
                 "VerifyServerCertificate Failed (A) - The target principal name is incorrect.");
        return false;
    }
    if (ssl_ == nullptr || SSL_get0_peer_certificate(ssl_) == nullptr) {
        SetError(kCertificateCheckFailed, FormatText("VerifyServerCertificate Failed (C) - Status = %d", TlsStatus(0)));
        return false;
    }
    // The chain, the server-authentication purpose and the name were checked during the
    // handshake (a resumed session carries the result of its first handshake).
    const long result = SSL_get_verify_result(ssl_);
    if (result == X509_V_OK) return true;
    const CertificateError error = MapVerifyResult(result);
    const int shown = error.code == kCertificateCheckFailed ? static_cast<int>(result) : error.code;
    SetError(error.code,
             FormatText("VerifyCertificateChain Failed (F) - Error = %d more: %s", shown, error.translation));
    return false;
}

bool CDatawireChannel::SendEncrypted(const char* data, size_t length) {
    if (length > kMaxMessageSize) {
        SetError(kErrorTooLarge, "Message too large to Send!.");
        return false;
    }
    ERR_clear_error();
    size_t written = 0;
    if (ssl_ == nullptr || SSL_write_ex(ssl_, data, length, &written) != 1) {
        const int outcome = ssl_ == nullptr ? SSL_ERROR_SSL : SSL_get_error(ssl_, 0);
        broken_ = broken_ || outcome == SSL_ERROR_SSL || outcome == SSL_ERROR_SYSCALL;
        SetError(kErrorEncrypt,
                 FormatText("Error 0x%x Encrypting Message.", static_cast<unsigned>(TlsStatus(outcome))));
        return false;
    }
    return SendPendingTls(kErrorSend, "Socket Error %d sending to Host");
}

// Bytes of a record that has not arrived whole, in the engine or still to be fed to it.
bool CDatawireChannel::HoldsPartialRecord() const {
    return ssl_ != nullptr && (SSL_has_pending(ssl_) == 1 || BIO_ctrl_pending(network_) > 0);
}

int CDatawireChannel::ReceiveAndDecrypt(size_t& addedBytes, uint32_t timeoutMs) {
    addedBytes = 0;
    if (ssl_ == nullptr) {
        SetError(kErrorReceive, "Host unexpectedly disconnected.(ReceiveAndDecrypt)");
        return kReceiveTransportFailure;
    }
    bool readDue = false;  // bytes left over from the last call are decrypted first
    for (;;) {
        if (readDue) {
            const long received = ReceiveWithTimeout(readBuffer_.data(), readBuffer_.size(), timeoutMs);
            if (received < 0) {
                SetError(kErrorReceive, FormatText("Socket Error %d reading data from Host", LastSocketError()));
                return kReceiveTransportFailure;
            }
            if (received == 0) {
                if (HoldsPartialRecord()) {
                    SetError(kErrorReceive, "Host unexpectedly disconnected.(ReceiveAndDecrypt)");
                    return kReceiveTransportFailure;
                }
                SetError(kErrorNoRecord, "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)");
                return kReceiveTimeout;
            }
            BIO_write(network_, readBuffer_.data(), static_cast<int>(received));
        }
        int outcome = SSL_ERROR_NONE;
        for (;;) {
            ERR_clear_error();
            size_t got = 0;
            if (SSL_read_ex(ssl_, readBuffer_.data(), readBuffer_.size(), &got) != 1) {
                outcome = SSL_get_error(ssl_, 0);
                break;
            }
            response_.append(readBuffer_.data(), got);
            addedBytes += got;
        }
        // A renegotiation or key update the host asked for leaves an answer to send.
        if (!SendPendingTls(kErrorSend, "Socket Error %d sending to Host")) {
            SetError(GetErrorCode(), "Error occured during Renegotiate attempt requested by Host.");
            return kReceiveRenegotiationFailed;
        }
        switch (outcome) {
            case SSL_ERROR_WANT_READ:
                // A reply past the size limit is handed up at once, to be refused there.
                if (addedBytes > 0 && (!HoldsPartialRecord() || response_.size() > kMaxReplySize)) return kReceiveOk;
                readDue = true;
                continue;
            case SSL_ERROR_ZERO_RETURN:
                SetError(GetErrorCode(), "Host Signaled End of Session. (ReceiveAndDecrypt)");
                return kReceiveSessionEnded;
            default:
                broken_ = true;
                SetError(GetErrorCode(), FormatText("Error 0x%x returned by DecryptMessage.",
                                                    static_cast<unsigned>(TlsStatus(outcome))));
                return kReceiveDecryptFailed;
        }
    }
}

void CDatawireChannel::ShutdownTls() {
    if (ssl_ == nullptr || broken_ || SSL_in_init(ssl_)) return;
    ERR_clear_error();
    if (SSL_shutdown(ssl_) < 0) {
        ERR_clear_error();
        SetError(kErrorShutdown, GetErrorText());
        return;
    }
    // The close-notify goes out if it can; a send error ends the shutdown quietly.
    const int32_t code = GetErrorCode();
    const std::string text = GetErrorText();
    SendPendingTls(kErrorSend, "Socket Error %d sending to Host");
    SetError(code, text);
}

void CDatawireChannel::Disconnect() {
    if (connected_) {
        if (accepted_) KeepSessions();
        ShutdownTls();
        connected_ = false;
        accepted_ = false;
    }
    FreeConnection();
    Close();
}

void CDatawireChannel::KeepSessions() {
    // A TLS 1.2 session that was resumed brings no new one: it may serve again. A TLS 1.3
    // ticket serves once; the host sends new ones.
    SSL_SESSION* current = SSL_get0_session(ssl_);
    if (tickets_.empty() && SSL_version(ssl_) < TLS1_3_VERSION && current != nullptr &&
        SSL_SESSION_up_ref(current) == 1)
        tickets_.push_back(current);
    provider_.RememberSessions(sessionKey_, tickets_);
}

void CDatawireChannel::FreeConnection() {
    if (ssl_ != nullptr) SSL_free(ssl_);  // frees both memory buffers with it
    for (SSL_SESSION* unused : tickets_) SSL_SESSION_free(unused);
    tickets_.clear();
    ssl_ = nullptr;
    network_ = outgoing_ = nullptr;
    broken_ = false;
}

bool CDatawireChannel::SessionResumed() const { return ssl_ != nullptr && SSL_session_reused(ssl_) == 1; }

void CDatawireChannel::BuildTransaction(const std::string& payload, const std::string& clientRef) {
    SetPendingPost(clientRef, XmlRequestBlock("Transaction", {{"ServiceID", kDatawireServiceId},
                                                              {"Payload", PayloadEscape(payload)}}));
}

void CDatawireChannel::BuildInitiateSession(const std::string& payload, const std::string& clientRef) {
    SetPendingPost(clientRef, XmlRequestBlock("InitiateSession", {{"ServiceID", kDatawireServiceId},
                                                                  {"Payload", PayloadEscape(payload)}}));
}

void CDatawireChannel::BuildSessionTransaction(const std::string& payload, const std::string& clientRef) {
    SetPendingPost(clientRef, XmlRequestBlock("SessionTransaction", {{"SessionContext", reply_.sessionContext},
                                                                     {"Payload", PayloadEscape(payload)}}));
}

void CDatawireChannel::BuildTerminateSession(const std::string& clientRef) {
    SetPendingPost(clientRef,
                   XmlRequestBlock("TerminateSession", {{"SessionContext", reply_.sessionContext}, {"Payload", ""}}));
}

void CDatawireChannel::BuildPing(const std::string& clientRef) {
    SetPendingPost(clientRef, XmlRequestBlock("Ping", {{"ServiceID", kDatawireServiceId}}));
}

void CDatawireChannel::BuildDiscoveryRequest() { SetPendingRequest(BuildDatawireDiscoveryGet(host_)); }

// The reply to a POST is checked against the identification the request went out with.
void CDatawireChannel::SetPendingPost(const std::string& clientRef, const std::string& requestBlock) {
    reply_.request = RequestClientId(options_, clientRef);
    SetPendingRequest(BuildDatawirePost(host_, reply_.request, requestBlock));
}

void CDatawireChannel::SetPendingRequest(std::string request) {
    pendingRequest_ = std::move(request);
    replyInDoubt_ = false;
}

long CDatawireChannel::FailReply(int32_t code) {
    SetError(code, code == kErrorNoRecord ? "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)"
                                          : DatawireErrorText(code));
    return code == kErrorNoRecord ? 0 : -1;
}

// One budget for the whole reply, however many reads it takes. A reply that is still
// incomplete when the budget is spent fails as a time-out; one that grows past the size
// limit fails at once.
long CDatawireChannel::ReceiveHttpResponse(uint32_t budgetMs) {
    response_.clear();
    const uint32_t start = TickCountNow();
    for (;;) {
        const uint32_t elapsed = TickElapsed(start, TickCountNow());
        if (elapsed >= budgetMs) return FailReply(kErrorNoRecord);
        size_t added = 0;
        const int result = ReceiveAndDecrypt(added, budgetMs - elapsed);
        if (response_.size() > kMaxReplySize) return FailReply(kDatawireOverflowOnResponse);
        if (result == kReceiveOk) {
            const ReplyCheck check = CheckMessage(response_);
            serverClosing_ = check.serverClosing;
            if (check.declaredLength > static_cast<int64_t>(kMaxReplySize))
                return FailReply(kDatawireOverflowOnResponse);
            if (check.complete) return static_cast<long>(response_.size());
            continue;
        }
        if (result == kReceiveSessionEnded) {
            // The reply so far is all there is (a reply without Content-Length ends so),
            // whether its last bytes came with this read or an earlier one.
            if (response_.empty()) return 0;
            CLogWriter::Instance().Log(
                "Data Being Returned With SSL_CONTEXT_EXPIRED!!! - running Check Message Anyway!!!");
            serverClosing_ = CheckMessage(response_).serverClosing;
            return static_cast<long>(response_.size());
        }
        return result == kReceiveTimeout ? 0 : -1;
    }
}

// A request that failed to leave whole cannot be read by the host; once it left, only a
// parsed answer or a Datawire code saying it went no further tells what became of it.
ExchangeResult CDatawireChannel::Exchange(ReplyKind kind, ReplyFindings& findings) {
    if (!SendEncrypted(pendingRequest_.data(), pendingRequest_.size())) return {false, 0};
    if (ReceiveHttpResponse() < 1) {
        replyInDoubt_ = true;
        return {false, 0};
    }
    reply_.errorCode = GetErrorCode();
    reply_.errorText = GetErrorText();
    const ExchangeResult result = EvaluateReply(kind, response_, reply_, findings);
    SetError(reply_.errorCode, reply_.errorText);
    if (result.ok)
        replyInDoubt_ = false;
    else if (result.code == 0 || IsInDoubtDatawireCode(result.code))
        replyInDoubt_ = true;
    return result;
}

ExchangeResult CDatawireChannel::ExchangeTransaction() {
    reply_.payload.clear();
    ReplyFindings findings;
    const uint32_t start = TickCountNow();
    const ExchangeResult result = Exchange(ReplyKind::Transaction, findings);
    CServerMetrics* metrics = provider_.Metrics();
    if (result.ok && metrics != nullptr) metrics->ObserveRoundTrip(kRouteIp, TickElapsed(start, TickCountNow()));
    return result;
}

ExchangeResult CDatawireChannel::ExchangeSession(bool captureSessionContext) {
    reply_.payload.clear();
    if (captureSessionContext) reply_.sessionContext.clear();
    ReplyFindings findings;
    return Exchange(captureSessionContext ? ReplyKind::SessionCapture : ReplyKind::Session, findings);
}

ExchangeResult CDatawireChannel::ExchangeTerminate() {
    ReplyFindings findings;
    return Exchange(ReplyKind::Terminate, findings);
}

ExchangeResult CDatawireChannel::ExchangePing(int32_t& transactionTimeMs) {
    ReplyFindings findings;
    const ExchangeResult result = Exchange(ReplyKind::Ping, findings);
    transactionTimeMs = findings.transactionTimeMs;
    return result;
}

ExchangeResult CDatawireChannel::ExchangeDiscovery(std::string& url1, std::string& url2, std::string& url3,
                                                   std::string& url4) {
    ReplyFindings findings;
    const ExchangeResult result = Exchange(ReplyKind::Discovery, findings);
    std::string* outputs[] = {&url1, &url2, &url3, &url4};
    for (size_t i = 0; i < findings.hosts.size(); ++i) *outputs[i] = findings.hosts[i];
    return result;
}

}  // namespace halvex

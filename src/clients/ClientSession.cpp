#include "clients/ClientSession.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/ControlMarks.h"
#include "base/CriticalStop.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "batch/BatchSummary.h"
#include "clients/WSServer.h"
#include "core/CmdResponse.h"
#include "core/ReturnCodes.h"
#include "platform/Socket.h"
#include "platform/Tick.h"
#include "security/CryptoService.h"
#include "security/Hex.h"

namespace halvex {

namespace {

constexpr const char* kGreeting = "CONNECTED to QPX_IP! -- Password ?";
constexpr const char* kGoingOffline = "System going off line - please try again later...";
constexpr const char* kLoginVerified = "Login Verified.";
constexpr const char* kMaxConnectionsText = "REFUSED - Max Connections (Failed)";
constexpr const char* kDisconnectingText = "****Disconnecting****";

struct FailedLoginAnswer {
    LoginResult result;
    int code;
    const char* text;
};

constexpr FailedLoginAnswer kFailedLogins[] = {
    {kLoginTimedOut, 2002, "Login Failed! -- Disconnecting."},
    {kLoginPasswordFailed, 2009, "Password Failed!(Client/Server) -- Disconnecting."},
    {kLoginChallengeFailed, 2010, "Password Failed!(Challenge/Response) -- Disconnecting."},
    {kLoginNeedsUpgrade, 2020, "Requires ZAVOrevodI Upgrade to 3.xx or Above. - Failed! -- Disconnecting."},
};

enum SessionCode : int {
    kCodeGreeting = 0,
    kCodeLoginVerified = 2000,
    kCodeGoingOffline = 2003,
    kCodeDisconnecting = 2004,
    kCodeMaxConnections = 2006,
};

}  // namespace

CClientSession::CClientSession(CServerContext& context) : context_(context) {}

bool CClientSession::IsServerShuttingDown() const { return server_->IsShuttingDown(); }

std::string CClientSession::BuildBatchSummary(CTransaction& transaction) {
    return BuildBatchSummaryResponse(transaction, context_.crypto, context_.parameters);
}

void CClientSession::SendCommand(int code, char status, const std::string& text) {
    SendToClient(ClearCommandFrame(code, status, text, ""));
}

void CClientSession::SendGoingOffline() { SendCommand(kCodeGoingOffline, 'E', kGoingOffline); }

int CClientSession::SendToClient(const std::string& frame) {
    const long sent = SendAll(socket_, frame.data(), frame.size());
    if (sent < 0)
        CLogWriter::Instance().LogRepeatable(repeatableFrom_, "[%s] sent to %s ** FAILED ** ", frame.c_str(),
                                             logLabel_.c_str());
    else
        CLogWriter::Instance().LogRepeatable(repeatableFrom_, "[%s] sent to %s", frame.c_str(), logLabel_.c_str());
    return static_cast<int>(sent);
}

int CClientSession::SendWarningToClient(std::string frame) {
    for (size_t at = frame.find("Error"); at != std::string::npos; at = frame.find("Error", at + 7))
        frame.replace(at, 5, "Warning");
    return SendToClient(frame);
}

void CClientSession::SendDisconnecting() { SendCommand(kCodeDisconnecting, 'E', kDisconnectingText); }

bool CClientSession::IsConnected() {
    const int readable = WaitReadable(socket_, 0);
    if (readable < 0 && (errno == ENOTSOCK || errno == ENETDOWN)) return false;
    char byte = 0;
    nonBlocking_ = true;
    const ssize_t peeked = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    nonBlocking_ = false;
    if (peeked < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS;
    return !(readable == 1 && peeked == 0);
}

int CClientSession::Receive(char* buffer, size_t size, int waitSeconds) {
    const int ready = WaitReadable(socket_, waitSeconds * 1000);
    if (ready <= 0) return ready;
    return static_cast<int>(::recv(socket_, buffer, size, 0));
}

void CClientSession::SendGreeting(LoginChallenge& challenge) {
    challenge.fill(0);
    if (!context_.crypto.GenerateRandom(challenge.size(), challenge.data()))
        CLogWriter::Instance().Log("Random Buffer Generator Failed!!!");
    const std::string greeting = std::string(kGreeting) + context_.crypto.GetPublicKeyText() + kRs +
                                 BytesToHex(challenge.data(), challenge.size()) + kUs;
    SendCommand(kCodeGreeting, 'S', greeting);
}

LoginVerdict CClientSession::ReadLogin(const LoginChallenge& challenge) {
    std::string login;
    char buffer[kReadSize];
    const uint32_t started = context_.clock.TickCount();
    while (IsConnected()) {
        if (TickElapsed(started, context_.clock.TickCount()) >= kLoginTimeoutMs) break;
        const int received = Receive(buffer, sizeof buffer, 1);
        if (received > 0) login.append(buffer, static_cast<size_t>(received));
        const size_t etx = login.find(kEtx);
        if (etx != std::string::npos) {
            // Closed to make room for a newer connection while the login was on its way.
            if (!server_->LoginArrived(*this)) return {kLoginTimedOut, ""};
            login.resize(etx + 1);  // bytes after the login's ETX are not for us
            return CheckLogin(login, challenge, context_.crypto, context_.parameters.Get());
        }
        // Every pass without a whole login looks for a stop, so a client trickling bytes
        // cannot hold the stop sequence.
        if (server_->IsShuttingDown()) {
            SendGoingOffline();
            return {kLoginShuttingDown, ""};
        }
        if (login.size() > kLoginLimit) break;  // a login is a few hundred bytes
    }
    return {kLoginTimedOut, ""};
}

void CClientSession::AnswerFailedLogin(LoginResult result) {
    for (const FailedLoginAnswer& answer : kFailedLogins) {
        if (answer.result != result) continue;
        const std::string frame = ClearCommandFrame(answer.code, 'E', answer.text, "");
        if (result == kLoginTimedOut)
            SendWarningToClient(frame);
        else
            SendToClient(frame);
    }
}

bool CClientSession::Login() {
    char label[64];
    std::snprintf(label, sizeof label, "%s:%04d", DottedAddress(clientAddress_).c_str(), socket_);
    label_ = label;
    // The log shows ip:port as a reader expects it, the socket number labelled beside it.
    std::snprintf(label, sizeof label, "%s:%u (socket %d)", DottedAddress(clientAddress_).c_str(),
                  static_cast<unsigned>(ntohs(clientAddress_.sin_port)), socket_);
    logLabel_ = label;
    repeatableFrom_ = DottedAddress(clientAddress_);
    if (server_->IsShuttingDown()) {
        SendGoingOffline();
        return false;
    }
    CLogWriter::Instance().LogRepeatable(repeatableFrom_, "Socket Connect from %s", logLabel_.c_str());

    LoginChallenge challenge{};
    SendGreeting(challenge);
    const LoginVerdict verdict = ReadLogin(challenge);
    proofHex_ = verdict.proofHex;
    if (verdict.result == kLoginAccepted) return true;
    AnswerFailedLogin(verdict.result);
    return false;
}

void CClientSession::SendCriticalStop() {
    SendCommand(kRcCriticalStop, 'E', AnswerForReturnCode(kRcCriticalStop, std::string()).text);
}

void CClientSession::Refuse() { SendCommand(kCodeMaxConnections, 'E', kMaxConnectionsText); }

void CClientSession::Run() {
    if (context_.criticalStop.IsCriticalStop()) {
        SendCriticalStop();
        return;
    }
    CRequestIntake intake(context_, *this, label_);
    if (!intake.IsReady()) {
        // Out of descriptors: this connection ends, the others go on being served.
        CLogWriter::Instance().LogRepeatable(repeatableFrom_,
                                             "Connection %s closed: no descriptor left for its requests (errno %d)",
                                             logLabel_.c_str(), intake.ReadyError());
        return;
    }
    SendCommand(kCodeLoginVerified, 'S', std::string(kLoginVerified) + kRs + proofHex_ + kUs);
    // A shutdown has already said "going off line"; anything else ends with a goodbye.
    if (ServeRequests(intake) && IsConnected()) SendDisconnecting();
}

bool CClientSession::TakeBytes(CRequestIntake& intake, const char* bytes, size_t count, uint32_t& lastRequest) {
    for (size_t i = 0; i < count; ++i) {
        // An ETX ends the frame; a full buffer ends it too, and that byte is dropped.
        if (bytes[i] != kEtx && frame_.size() < kFrameLimit) {
            frame_ += bytes[i];
            continue;
        }
        // This address used up its budget (on any connection): nothing more is answered.
        if (server_->IsBarred(*this)) return false;
        lastRequest = context_.clock.TickCount();  // the idle hour runs from the request's arrival
        repeatableFrom_.clear();  // every line of a lane's requests and answers is kept
        // A stop recorded while the lane is logged in stops its selling too.
        if (context_.criticalStop.IsCriticalStop()) {
            frame_.clear();
            SendCriticalStop();
            continue;
        }
        const FrameOutcome outcome = intake.ProcessClientRequest(frame_);
        frame_.clear();
        if (!CountOutcome(outcome)) return false;
    }
    return true;
}

// Every refused frame costs an answer and log lines: a client that sends nothing else is
// not served on.
bool CClientSession::CountOutcome(FrameOutcome outcome) {
    rejectedInARow_ = outcome == FrameOutcome::kTaken ? 0 : rejectedInARow_ + 1;
    if (outcome == FrameOutcome::kUndecryptable) {
        // Each answer to a forged key block is a probe of the exchange key.
        ++keyFailures_;
        if (server_->ChargeFailure(*this)) return false;
        if (keyFailures_ >= context_.settings.maxKeyFailures) {
            CLogWriter::Instance().Log("Connection %s closed: %d requests that could not be decrypted.",
                                       logLabel_.c_str(), keyFailures_);
            return false;
        }
    }
    if (rejectedInARow_ < context_.settings.maxRejectedFrames) return true;
    CLogWriter::Instance().Log("Connection %s closed: %d refused frames in a row.", logLabel_.c_str(), rejectedInARow_);
    return false;
}

void CClientSession::DrainAfterClientLeft(CRequestIntake& intake) {
    if (intake.HasPending()) {
        server_->StopCounting(*this);
        CLogWriter::Instance().Log("Client %s has gone: its pending answers are drained outside the connection limit.",
                                   logLabel_.c_str());
    }
    intake.DrainPending();
}

// Waits on the socket, on this session's queue entries and on the server's shutdown
// together, so a finished response leaves at once and a stop is seen at once; the
// one-second limit bounds how late the idle time-out is noticed.
bool CClientSession::ServeRequests(CRequestIntake& intake) {
    frame_.reserve(kFrameLimit);
    uint32_t lastRequest = context_.clock.TickCount();
    char buffer[kReadSize];
    const int shuttingDownFd = server_->ShuttingDownFd();

    for (;;) {
        pollfd waits[3] = {{socket_, POLLIN, 0}, {intake.ResultsFd(), POLLIN, 0}, {shuttingDownFd, POLLIN, 0}};
        const int ready = ::poll(waits, 3, 1000);
        if (ready > 0 && (waits[1].revents & POLLIN) != 0) {
            intake.AcknowledgeResults();
            intake.DeliverResponses();
            intake.ReleaseDelivered();
        }
        if (ready > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t received = ::recv(socket_, buffer, sizeof buffer, 0);
            if (received > 0 && !TakeBytes(intake, buffer, static_cast<size_t>(received), lastRequest)) {
                intake.DrainPending();
                break;
            }
            // A read that brought bytes proves the peer was there; a close behind them is
            // the next read's end of stream.
            if (received <= 0) {
                DrainAfterClientLeft(intake);
                break;
            }
        } else {
            intake.DeliverResponses();
            intake.ReleaseDelivered();
            // When poll reported only results, it also found the socket quiet: no close to look for.
            if (ready <= 0 && !IsConnected()) {
                DrainAfterClientLeft(intake);
                break;
            }
            if (TickElapsed(lastRequest, context_.clock.TickCount()) > kIdleMs) {
                intake.DrainPending();
                break;
            }
        }
        if (server_->IsShuttingDown()) {
            SendGoingOffline();
            return false;
        }
    }
    return true;
}

}  // namespace halvex

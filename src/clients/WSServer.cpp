#include "clients/WSServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "platform/Socket.h"

namespace halvex {

namespace {

// Holds the multi-lane connection limit (200): lanes that connect together all wait for
// their accept instead of having their connection attempts dropped by the kernel.
constexpr int kBacklog = 256;
constexpr int kMaxConnectionsLimit = 32000;
constexpr int kSocketTimeoutMs = 30000;
constexpr int kStopWaitMs = 5000;
constexpr auto kSecondLook = std::chrono::milliseconds(1000);
constexpr auto kOutOfResourcesPause = std::chrono::milliseconds(100);
constexpr const char* kOutOfResourcesText =
    " WSServer::AcceptConnections is out of descriptors or memory (errno %d): connections are closed at once "
    "until some are free.";
constexpr const char* kResourcesBackText =
    " WSServer::AcceptConnections has had descriptors and memory for a minute: %llu accepts had failed for want of "
    "them.";
// A shortage is over once accepts have gone this long without failing for want of resources.
constexpr uint32_t kShortageQuietMs = 60 * 1000;
constexpr const char* kBarredText =
    "WARNING: client address %s is refused for 60 minutes: more than %d requests that could not be decrypted "
    "within a minute.";
constexpr const char* kLoginCapText =
    " WSServer::AcceptConnections closes new connections at once: %d are in their login (%d from %s).";
constexpr const char* kMadeRoomText =
    " WSServer::AcceptConnections closes the oldest connection in its login from %s to make room: %d are in their "
    "login.";

// The accept errors after which the listener pauses and goes on instead of ending.
bool IsResourceShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

WSServer::WSServer(const CSettings& settings, const IClock& clock)
    : admission_(clock, settings.loginLimit, settings.loginLimitPerAddress,
                 [](int socket) { ::shutdown(socket, SHUT_RDWR); }),  // its thread sees the end and closes
      failures_(clock, settings.maxKeyFailuresPerAddress),
      maxKeyFailuresPerAddress_(settings.maxKeyFailuresPerAddress),
      shortage_(clock, kShortageQuietMs) {
    // The shutdown's descriptor is made now, while descriptors are plentiful: made by the
    // first session, it could be lost to a shortage, and every session would then miss
    // the stop until its next poll.
    shuttingDown_.ReadableFd();
}

WSServer::~WSServer() { Close(); }

int WSServer::Listen(int port) {
    listenError_ = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        listenError_ = errno;
        return kNoSocket;
    }
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        listenError_ = errno;
        ::close(fd);
        return kBindFailed;
    }
    if (::listen(fd, kBacklog) != 0) {
        listenError_ = errno;
        ::close(fd);
        return kListenFailed;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    listeningSocket_ = fd;
    listenPort_ = ntohs(address.sin_port);
    return kListenOk;
}

int WSServer::Start() {
    if (running_ || listeningSocket_ < 0) return 1;
    if (acceptThread_.joinable()) acceptThread_.join();  // an accept thread that ended by itself
    try {
        running_ = true;
        acceptEnded_.ResetEvent();
        acceptThread_ = std::thread([this] { AcceptConnections(); });
    } catch (const std::system_error&) {
        running_ = false;
        return 1;
    }
    return 0;
}

int WSServer::StopAccepting() {
    if (!running_) {
        if (acceptThread_.joinable()) acceptThread_.join();
        return 0;
    }
    running_ = false;
    stopRequested_ = true;
    ShutdownAndClose(ConnectTcp("127.0.0.1", listenPort_, kStopWaitMs));  // wakes the accept call

    const bool forced = !acceptEnded_.Wait(kStopWaitMs);
    if (forced) ::shutdown(listeningSocket_, SHUT_RDWR);  // makes accept fail at once
    acceptThread_.join();
    return forced ? 1 : 0;
}

int WSServer::SetMaxConnections(int count) {
    if (count < 1 || count > kMaxConnectionsLimit) return -1;
    maxConnections_ = count;
    return count;
}

int WSServer::GetConnectionCount() const {
    CMutexLock guard(lock_);
    return connectionCount_;
}

bool WSServer::WaitForNoConnections(uint32_t timeoutMs) {
    CMutexLock guard(lock_);
    return connectionEnded_.WaitFor(guard, std::chrono::milliseconds(timeoutMs),
                                    [this]() REQUIRES(lock_) { return connectionCount_ == 0; });
}

void WSServer::Close() {
    SetShuttingDown();
    StopAccepting();
    while (!WaitForNoConnections(kStopWaitMs)) {
    }
    JoinFinishedThreads();
    if (listeningSocket_ >= 0) ShutdownAndClose(listeningSocket_);
    listeningSocket_ = -1;
}

void WSServer::AcceptConnections() {
    pthread_setname_np(pthread_self(), "hx-accept");
    // Held for the moment when the process is out of descriptors (see RefuseConnection).
    int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (;;) {
        sockaddr_in clientAddress{};
        socklen_t length = sizeof clientAddress;
        const int socket =
            ::accept4(listeningSocket_, reinterpret_cast<sockaddr*>(&clientAddress), &length, SOCK_CLOEXEC);
        if (stopRequested_) {
            ShutdownAndClose(socket);  // the wake-up connection
            break;
        }
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (!IsResourceShortage(errno)) break;
            const int shortage = errno;
            const CFailureEpisode::Change change = shortage_.Fail();
            if (change.ended != 0) LogResourcesBack(change.ended);
            if (change.began) CLogWriter::Instance().Log(kOutOfResourcesText, shortage);
            if (shortage == EMFILE || shortage == ENFILE) RefuseConnection(spare);
            std::this_thread::sleep_for(kOutOfResourcesPause);  // descriptors free up as sessions end
            if (stopRequested_) break;  // its wake-up connection may have been the one refused
            continue;
        }
        if (const uint64_t failed = shortage_.Succeed(); failed != 0) LogResourcesBack(failed);
        JoinFinishedThreads();
        const CLoginAdmission::Ticket ticket =
            failures_.IsBarred(clientAddress.sin_addr.s_addr) ? 0 : AdmitToLogin(socket, clientAddress);
        if (ticket == 0) {
            ShutdownAndClose(socket);
            continue;
        }

        if (!StartConnectionThread(socket, clientAddress, ticket)) {
            admission_.Leave(ticket);
            ShutdownAndClose(socket);
        }
    }
    if (spare >= 0) ::close(spare);
    running_ = false;
    stopRequested_ = false;
    acceptEnded_.Set();
}

void WSServer::LogResourcesBack(uint64_t failedAccepts) {
    CLogWriter::Instance().Log(kResourcesBackText, static_cast<unsigned long long>(failedAccepts));
}

// Gives up the spare descriptor for a moment to take the waiting connection and close it:
// its lane sees a closed connection at once instead of waiting for a greeting.
void WSServer::RefuseConnection(int& spare) {
    if (spare < 0) spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // lost to another thread last time
    if (spare < 0) return;
    ::close(spare);
    const int socket = ::accept4(listeningSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) ShutdownAndClose(socket);
    spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool WSServer::StartConnectionThread(int socket, const sockaddr_in& clientAddress, CLoginAdmission::Ticket ticket) {
    CMutexLock guard(lock_);
    try {
        Connection& connection = connections_.emplace_front();
        connection.thread =
            std::thread([this, socket, clientAddress, ticket] { ServeConnection(socket, clientAddress, ticket); });
        connection.threadId = connection.thread.get_id();
        ++connectionCount_;
        return true;
    } catch (const std::system_error&) {
        connections_.pop_front();
        return false;
    }
}

CLoginAdmission::Ticket WSServer::AdmitToLogin(int socket, const sockaddr_in& clientAddress) {
    const CLoginAdmission::Verdict verdict = admission_.Admit(clientAddress.sin_addr.s_addr, socket);
    // A flood of connections must not flood the log too: these lines are summarised by address.
    if (verdict.madeRoom) {
        sockaddr_in closedFrom{};
        closedFrom.sin_addr.s_addr = verdict.closedFrom;
        const std::string closed = DottedAddress(closedFrom);
        CLogWriter::Instance().LogRepeatable(closed, kMadeRoomText, closed.c_str(), verdict.inLogin);
    } else if (verdict.ticket == 0) {
        const std::string refused = DottedAddress(clientAddress);
        CLogWriter::Instance().LogRepeatable(refused, kLoginCapText, verdict.inLogin, verdict.fromAddress,
                                             refused.c_str());
    }
    return verdict.ticket;
}

bool WSServer::LoginArrived(WSSession& session) {
    const CLoginAdmission::Ticket ticket = session.loginTicket_;
    session.loginTicket_ = 0;
    return ticket == 0 || admission_.Leave(ticket);
}

bool WSServer::AdmitLoggedIn(WSSession& session) {
    int prior = 0;
    bool admitted = TryCount(session, prior);
    // A single-lane site often reconnects right after its last connection ends.
    if (!admitted && maxConnections_ == 1) {
        std::this_thread::sleep_for(kSecondLook);
        admitted = TryCount(session, prior);
    }
    // Each login repeats it: a flood of logins is summarised by address.
    CLogWriter::Instance().LogRepeatable(
        DottedAddress(session.ClientAddress()),
        " WSServer::AcceptConnections Has Set Max Connection flag to %s with %d sockets prior to this connection.",
        admitted ? "FALSE " : "TRUE ", prior);
    return admitted;
}

// The look at the count and the count itself under one lock: two sessions logging in
// together never both take the last place.
bool WSServer::TryCount(WSSession& session, int& prior) {
    CMutexLock guard(lock_);
    prior = countedCount_;
    if (countedCount_ >= maxConnections_) return false;
    ++countedCount_;
    session.counted_ = true;
    return true;
}

bool WSServer::ChargeFailure(const WSSession& session) {
    const sockaddr_in& address = session.ClientAddress();
    if (failures_.Charge(address.sin_addr.s_addr))
        CLogWriter::Instance().Log(kBarredText, DottedAddress(address).c_str(), maxKeyFailuresPerAddress_);
    return IsBarred(session);
}

bool WSServer::IsBarred(const WSSession& session) {
    return failures_.IsBarred(session.ClientAddress().sin_addr.s_addr);
}

void WSServer::StopCounting(WSSession& session) {
    CMutexLock guard(lock_);
    if (!session.counted_) return;
    session.counted_ = false;
    --countedCount_;
}

void WSServer::ServeConnection(int socket, sockaddr_in clientAddress, CLoginAdmission::Ticket ticket) {
    pthread_setname_np(pthread_self(), "hx-session");
    std::unique_ptr<WSSession> session;
    try {
        session = CreateSession();
        if (session) {
            session->Attach(socket, clientAddress, listeningSocket_, *this);
            session->loginTicket_ = ticket;
            ticket = 0;  // the session's now
            SetSocketTimeouts(socket, kSocketTimeoutMs);
            SetNoDelay(socket);
            // A session whose login arrives is out of the crowd before the check; one closed
            // for room meanwhile ends here.
            const bool loggedIn = session->Login() && LoginArrived(*session);
            if (loggedIn) {
                if (AdmitLoggedIn(*session))
                    session->Run();
                else
                    session->Refuse();
            }
        }
    } catch (const std::exception& error) {
        // A connection that cannot get what it needs (memory, a thread) ends alone; the
        // listener and every other connection go on.
        CLogWriter::Instance().Log("Connection on socket %d closed: %s", socket, error.what());
    }
    admission_.Leave(ticket);  // no session took it
    if (session) {
        admission_.Leave(session->loginTicket_);  // the login never came
        StopCounting(*session);
    }
    ShutdownAndClose(socket);

    // Unregister: this thread's std::thread moves to the finished list for joining.
    CMutexLock guard(lock_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->threadId != std::this_thread::get_id()) continue;
        finished_.push_back(std::move(it->thread));
        connections_.erase(it);
        --connectionCount_;
        break;
    }
    connectionEnded_.NotifyAll();
}

void WSServer::JoinFinishedThreads() {
    std::vector<std::thread> finished;
    {
        CMutexLock guard(lock_);
        finished.swap(finished_);
    }
    for (std::thread& thread : finished) thread.join();
}

}  // namespace halvex

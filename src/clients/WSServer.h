#pragma once

#include <netinet/in.h>

#include <atomic>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "base/FailureEpisode.h"
#include "base/config/Settings.h"
#include "clients/AddressBudget.h"
#include "clients/LoginAdmission.h"
#include "clients/WSSession.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Mutex.h"

namespace halvex {

// The TCP listener: accepts connections on all local addresses, runs one thread per
// connection, counts the live ones and serves those over the limit with a refusal.
// A connection counts toward the limit only once it has logged in and while its client is
// there; those still in their login are capped in all and per client address (settings
// login_limit, login_limit_per_address, see CLoginAdmission): when all places are taken,
// the oldest connection in its login of the address with the most makes room. Failures a session charges to its client's address (requests that could not be
// decrypted) bar that address from new connections once it is over its budget
// (max_key_failures_per_address a minute). Sessions come from CreateSession, which a derived server implements. Control calls
// (Listen, Start, StopAccepting, SetMaxConnections, Close) come from the main thread;
// the count and the shutting-down flag may be read from any thread. The derived class
// must call Close in its destructor, before its own part is gone.
class WSServer {
public:
    enum ListenResult { kListenOk = 0, kNoSocketLibrary = 1, kNoSocket = 2, kBindFailed = 3, kListenFailed = 4 };

    // The settings give the login caps and the failure budget; the clock times the budgets.
    WSServer(const CSettings& settings, const IClock& clock);
    virtual ~WSServer();
    WSServer(const WSServer&) = delete;
    WSServer& operator=(const WSServer&) = delete;

    // Listens with backlog 256 on 0.0.0.0:port (port 0 picks a free port). 0 or a ListenResult.
    int Listen(int port);
    // The errno of the last Listen that failed; 0 after one that succeeded.
    int ListenError() const { return listenError_; }
    // Starts the accept thread: 0, or 1 when it already runs or cannot be started.
    int Start();
    // Ends the accept thread with a wake-up connection: 0, or 1 when it had to be forced.
    int StopAccepting();
    // 1..32000 is stored and returned; anything else returns -1 and keeps the limit.
    int SetMaxConnections(int count);
    int GetMaxConnections() const { return maxConnections_.load(); }
    // Live connections, in their login or not.
    int GetConnectionCount() const;
    int GetListenPort() const { return listenPort_; }

    // Charges a failure to the session's client address; past the budget the address is
    // barred (logged once). True while the address is barred. A session's own thread.
    bool ChargeFailure(const WSSession& session);
    bool IsBarred(const WSSession& session);

    // The session's whole login has arrived: it leaves those in their login and can no
    // longer be closed to make room. False when it was closed for room before. Its own thread.
    bool LoginArrived(WSSession& session);

    // A session whose client has gone (it may still be delivering answers) gives its slot
    // back, so clients that leave cannot hold the others out. Its own thread only.
    void StopCounting(WSSession& session);

    bool IsShuttingDown() const { return shuttingDown_.IsSet(); }
    void SetShuttingDown() { shuttingDown_.Set(); }
    // Polls readable once shutting down, so an idle session ends at once, not at its next pause.
    int ShuttingDownFd() { return shuttingDown_.ReadableFd(); }

    // Waits until no connection is left, or at most timeoutMs; true when none is left.
    bool WaitForNoConnections(uint32_t timeoutMs);

    // Sets shutting down, stops accepting, waits until no connection is left, joins
    // every connection thread and closes the listening socket.
    void Close();

protected:
    virtual std::unique_ptr<WSSession> CreateSession() = 0;

private:
    struct Connection {
        std::thread::id threadId;
        std::thread thread;
    };

    void AcceptConnections();
    void RefuseConnection(int& spare);
    void LogResourcesBack(uint64_t failedAccepts);
    // Counts a new connection among those in their login; 0 when there is no place for it.
    CLoginAdmission::Ticket AdmitToLogin(int socket, const sockaddr_in& clientAddress);
    // Decides for a logged-in session whether it is within the limit, and counts it if so.
    bool AdmitLoggedIn(WSSession& session);
    // Counts the session toward the limit unless the limit is reached; `prior` is the count
    // it found.
    bool TryCount(WSSession& session, int& prior);
    bool StartConnectionThread(int socket, const sockaddr_in& clientAddress, CLoginAdmission::Ticket ticket);
    void ServeConnection(int socket, sockaddr_in clientAddress, CLoginAdmission::Ticket ticket);
    void JoinFinishedThreads();

    int listeningSocket_ = -1;
    int listenPort_ = -1;
    int listenError_ = 0;  // main thread only, like the other control calls
    std::thread acceptThread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    CEvent shuttingDown_{CEvent::Reset::Manual};
    std::atomic<int> maxConnections_{20};
    CLoginAdmission admission_;
    CAddressBudget failures_;
    const int maxKeyFailuresPerAddress_;  // the budget of failures_, for its log line
    CFailureEpisode shortage_;  // accept thread only: accepts out of descriptors or memory
    CEvent acceptEnded_{CEvent::Reset::Manual};

    mutable CMutex lock_;  // guards the connections, the counts and finished_
    CCondition connectionEnded_;
    std::list<Connection> connections_ GUARDED_BY(lock_);  // newest first
    int connectionCount_ GUARDED_BY(lock_) = 0;
    int countedCount_ GUARDED_BY(lock_) = 0;  // logged in, client present: toward the limit
    std::vector<std::thread> finished_ GUARDED_BY(lock_);  // ended connection threads, not yet joined
};

}  // namespace halvex

#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/Mutex.h"

namespace halvex {

class CServerMetrics;

// The sessions (tickets) a host sent on one connection, held by the connection until it
// ends; each entry is a reference its holder frees or passes on.
using SessionTickets = std::vector<SSL_SESSION*>;

// The one TLS client context of the process: TLS 1.2 or newer, the system trust store
// plus the installation's trusted CA file, no client certificate, and the session cache
// that lets the next connection to a host resume instead of a full handshake (the host
// side opens one connection per authorisation). Built by main, reached through the server
// context, started once by the application before
// any channel exists and stopped after the last one is gone; the channels on every thread
// share it, the session cache under its own short lock.
class CSecurityProvider {
public:
    CSecurityProvider() = default;
    ~CSecurityProvider();
    CSecurityProvider(const CSecurityProvider&) = delete;
    CSecurityProvider& operator=(const CSecurityProvider&) = delete;

    // Creates the context; trustedCaFile (may be empty) is added to the system store.
    // False when the context cannot be made or the CA file cannot be loaded.
    bool Start(const std::string& trustedCaFile, bool resumeSessions = true);
    void Stop();
    bool IsStarted() const { return context_ != nullptr; }

    // A new connection object on the context, or null when not started. The sessions the
    // host sends on it are added to *tickets, which must outlive the connection object.
    SSL* NewConnection(SessionTickets* tickets) const;

    // Session resumption, per cache key (host, port and whether the server was verified,
    // so a session made without verification never stands in for a verified one). Each
    // session serves one connection only: a host may refuse a ticket shown twice, and a
    // reused ticket links the connections for anyone watching. Remember takes over the
    // references of an accepted connection's sessions (the newest kMaxSessionsPerKey are
    // kept); Take hands out the newest, a reference the caller frees, or null.
    static constexpr size_t kMaxSessionsPerKey = 64;
    void RememberSessions(const std::string& key, SessionTickets& sessions);
    SSL_SESSION* TakeSession(const std::string& key);
    void ForgetSessions(const std::string& key);

    // Where the channels on this context count their handshakes and exchange times; null
    // (the default) counts nothing. Set before the first channel, cleared after the last.
    void SetMetrics(CServerMetrics* metrics) { metrics_.store(metrics, std::memory_order_release); }
    CServerMetrics* Metrics() const { return metrics_.load(std::memory_order_acquire); }

private:
    void ClearSessions();

    SSL_CTX* context_ = nullptr;
    bool resumeSessions_ = true;
    mutable CMutex sessionsLock_;
    std::map<std::string, std::deque<SSL_SESSION*>> sessions_ GUARDED_BY(sessionsLock_);
    std::atomic<CServerMetrics*> metrics_{nullptr};
};

}  // namespace halvex

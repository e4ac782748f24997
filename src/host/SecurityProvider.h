#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace halvex {

class CServerMetrics;

// The one TLS client context of the process: TLS 1.2 or newer, the system trust store
// plus the installation's trusted CA file, no client certificate, and the session cache
// that lets the next connection to a host resume instead of a full handshake (the host
// side opens one connection per authorisation). Started once by the application before
// any channel exists and stopped after the last one is gone; the channels on every thread
// share it, the session cache under its own short lock.
class CSecurityProvider {
public:
    static CSecurityProvider& Instance();

    CSecurityProvider() = default;
    ~CSecurityProvider();
    CSecurityProvider(const CSecurityProvider&) = delete;
    CSecurityProvider& operator=(const CSecurityProvider&) = delete;

    // Creates the context; trustedCaFile (may be empty) is added to the system store.
    // False when the context cannot be made or the CA file cannot be loaded.
    bool Start(const std::string& trustedCaFile, bool resumeSessions = true);
    void Stop();
    bool IsStarted() const { return context_ != nullptr; }

    // A new connection object on the context, or null when not started.
    SSL* NewConnection() const;

    // Session resumption, per cache key (host, port and whether the server was verified,
    // so a session made without verification never stands in for a verified one).
    // Remember keeps the session of a connection whose server was accepted; Find gives a
    // reference the caller frees, or null.
    void RememberSession(const std::string& key, SSL_SESSION* session);
    SSL_SESSION* FindSession(const std::string& key) const;
    void ForgetSession(const std::string& key);
    bool ResumesSessions() const { return resumeSessions_; }

    // Where the channels on this context count their handshakes and exchange times; null
    // (the default) counts nothing. Set before the first channel, cleared after the last.
    void SetMetrics(CServerMetrics* metrics) { metrics_.store(metrics, std::memory_order_release); }
    CServerMetrics* Metrics() const { return metrics_.load(std::memory_order_acquire); }

private:
    void ClearSessions();

    SSL_CTX* context_ = nullptr;
    bool resumeSessions_ = true;
    mutable std::mutex sessionsLock_;
    std::map<std::string, SSL_SESSION*> sessions_;
    std::atomic<CServerMetrics*> metrics_{nullptr};
};

}  // namespace halvex

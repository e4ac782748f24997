/*
 * Holds one shared TLS client context and a per-key cache of sessions for resumption. Start builds
 * the context (TLS 1.2 minimum, system trust store plus an optional CA file), and NewConnection
 * makes connection objects on it. RememberSession, FindSession and ForgetSession manage session
 * references in sessions_ under sessionsLock_, and Stop or ClearSessions release them all.
 */
#include "host/SecurityProvider.h"

#include "base/log/LogWriter.h"

namespace halvex {

CSecurityProvider& CSecurityProvider::Instance() {
    // Built on the first call and destroyed at process exit, where the destructor's Stop frees
    // what is left.
    static CSecurityProvider provider;
    return provider;
}

CSecurityProvider::~CSecurityProvider() { Stop(); }

bool CSecurityProvider::Start(const std::string& trustedCaFile, bool resumeSessions) {
    // The old context and cached sessions are released before the new ones are built, so a failed
    // restart leaves the provider stopped.
    Stop();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return false;
    bool ready = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                 SSL_CTX_set_default_verify_paths(context) == 1;
    if (ready && !trustedCaFile.empty() &&
        SSL_CTX_load_verify_locations(context, trustedCaFile.c_str(), nullptr) != 1) {
        CLogWriter::Instance().Log("Trusted CA file '%s' could not be loaded.", trustedCaFile.c_str());
        ready = false;
    }
    if (!ready) {
        SSL_CTX_free(context);
        return false;
    }
    // The server certificate is judged after the handshake (VerifyServerCertificate),
    // so the handshake itself never fails on it.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    // Client caching with no internal store leaves sessions_ as the only place sessions are kept;
    // without resumption, caching and tickets are both turned off.
    SSL_CTX_set_session_cache_mode(context, resumeSessions ? SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE
                                                           : SSL_SESS_CACHE_OFF);
    if (!resumeSessions) SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    resumeSessions_ = resumeSessions;
    context_ = context;
    return true;
}

void CSecurityProvider::Stop() {
    ClearSessions();
    if (context_ != nullptr) SSL_CTX_free(context_);
    context_ = nullptr;
}

SSL* CSecurityProvider::NewConnection() const { return context_ == nullptr ? nullptr : SSL_new(context_); }

void CSecurityProvider::RememberSession(const std::string& key, SSL_SESSION* session) {
    if (!resumeSessions_ || session == nullptr || SSL_SESSION_is_resumable(session) != 1) return;
    // The map holds its own reference; the one it replaces is freed after the lock is released.
    SSL_SESSION_up_ref(session);
    SSL_SESSION* replaced = nullptr;
    {
        std::lock_guard<std::mutex> lock(sessionsLock_);
        SSL_SESSION*& slot = sessions_[key];
        replaced = slot;
        slot = session;
    }
    if (replaced != nullptr) SSL_SESSION_free(replaced);
}

SSL_SESSION* CSecurityProvider::FindSession(const std::string& key) const {
    std::lock_guard<std::mutex> lock(sessionsLock_);
    const auto found = sessions_.find(key);
    if (found == sessions_.end()) return nullptr;
    // The reference is taken under the lock, so a concurrent ForgetSession cannot free the session
    // before the caller holds it.
    SSL_SESSION_up_ref(found->second);
    return found->second;
}

void CSecurityProvider::ForgetSession(const std::string& key) {
    SSL_SESSION* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(sessionsLock_);
        const auto found = sessions_.find(key);
        if (found == sessions_.end()) return;
        dropped = found->second;
        sessions_.erase(found);
    }
    SSL_SESSION_free(dropped);
}

void CSecurityProvider::ClearSessions() {
    std::map<std::string, SSL_SESSION*> dropped;
    {
        std::lock_guard<std::mutex> lock(sessionsLock_);
        // Sessions are swapped out under the lock and freed outside it, keeping the lock short.
        dropped.swap(sessions_);
    }
    for (auto& entry : dropped) SSL_SESSION_free(entry.second);
}

}  // namespace halvex

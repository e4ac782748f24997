/*
 * Builds the process's TLS client context and keeps a per-key cache of sessions for resumption.
 * NewConnection attaches the caller's SessionTickets list as the connection's app data, and the
 * new-session callback collects every session the host sends into it. After the connection, the
 * caller hands that list to RememberSessions, which keeps the resumable sessions under the key and
 * frees the rest. TakeSession later removes one for a single new connection. The map is changed
 * only under sessionsLock_, and sessions are freed after the lock is released so the lock stays
 * short.
 */
#include "host/tls/SecurityProvider.h"

#include "base/log/LogWriter.h"

namespace halvex {

namespace {

// Every session the host sends (TLS 1.3 sends tickets after the handshake, often two)
// goes to the connection's list, which keeps the reference (the 1 says so).
int CollectSession(SSL* connection, SSL_SESSION* session) {
    // A connection made with a null list gets null here, and returning 0 leaves the session's
    // reference with OpenSSL instead of taking it.
    auto* tickets = static_cast<SessionTickets*>(SSL_get_app_data(connection));
    if (tickets == nullptr) return 0;
    tickets->push_back(session);
    return 1;
}

}  // namespace

// Stop frees every cached session and the context, so nothing remains held once the provider is
// destroyed.
CSecurityProvider::~CSecurityProvider() { Stop(); }

bool CSecurityProvider::Start(const std::string& trustedCaFile, bool resumeSessions) {
    // A second Start first drops the old context and every cached session.
    Stop();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return false;
    bool ready =
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 && SSL_CTX_set_default_verify_paths(context) == 1;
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
    // With resumption on, the client cache is enabled but OpenSSL's internal store is off, so
    // sessions reach this class only through CollectSession. With resumption off, the cache is off
    // and tickets are refused as well.
    SSL_CTX_set_session_cache_mode(
        context, resumeSessions ? SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE : SSL_SESS_CACHE_OFF);
    SSL_CTX_sess_set_new_cb(context, CollectSession);
    if (!resumeSessions) SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    // RememberSessions reads this flag to decide whether to keep anything at all.
    resumeSessions_ = resumeSessions;
    context_ = context;
    return true;
}

void CSecurityProvider::Stop() {
    ClearSessions();
    if (context_ != nullptr) SSL_CTX_free(context_);
    context_ = nullptr;
}

SSL* CSecurityProvider::NewConnection(SessionTickets* tickets) const {
    if (context_ == nullptr) return nullptr;
    SSL* connection = SSL_new(context_);
    if (connection != nullptr) SSL_set_app_data(connection, tickets);
    return connection;
}

// Takes over every reference in sessions whatever happens to it, and leaves the list empty.
// Example: with 64 kept and 2 new resumable sessions, the deque grows to 66, and the two oldest at
// the front are moved to dropped and freed.
void CSecurityProvider::RememberSessions(const std::string& key, SessionTickets& sessions) {
    SessionTickets dropped;
    {
        CMutexLock lock(sessionsLock_);
        // operator[] creates the key's entry even when every new session ends up dropped.
        std::deque<SSL_SESSION*>& kept = sessions_[key];
        for (SSL_SESSION* session : sessions) {
            if (resumeSessions_ && SSL_SESSION_is_resumable(session) == 1)
                kept.push_back(session);
            else
                dropped.push_back(session);
        }
        for (; kept.size() > kMaxSessionsPerKey; kept.pop_front()) dropped.push_back(kept.front());
    }
    sessions.clear();
    for (SSL_SESSION* session : dropped) SSL_SESSION_free(session);
}

// The newest is taken from the back and removed, so no session serves two connections. A key whose
// entry is present but empty gives null, the same as an unknown key.
SSL_SESSION* CSecurityProvider::TakeSession(const std::string& key) {
    CMutexLock lock(sessionsLock_);
    const auto found = sessions_.find(key);
    if (found == sessions_.end() || found->second.empty()) return nullptr;
    SSL_SESSION* newest = found->second.back();
    found->second.pop_back();
    return newest;
}

// The entry is swapped out and erased under the lock; its sessions are freed after the lock is
// released.
void CSecurityProvider::ForgetSessions(const std::string& key) {
    std::deque<SSL_SESSION*> dropped;
    {
        CMutexLock lock(sessionsLock_);
        const auto found = sessions_.find(key);
        if (found == sessions_.end()) return;
        dropped.swap(found->second);
        sessions_.erase(found);
    }
    for (SSL_SESSION* session : dropped) SSL_SESSION_free(session);
}

// Swaps out the whole map, so other threads see an empty cache at once while the old sessions are
// freed outside the lock.
void CSecurityProvider::ClearSessions() {
    std::map<std::string, std::deque<SSL_SESSION*>> dropped;
    {
        CMutexLock lock(sessionsLock_);
        dropped.swap(sessions_);
    }
    for (auto& entry : dropped)
        for (SSL_SESSION* session : entry.second) SSL_SESSION_free(session);
}

}  // namespace halvex

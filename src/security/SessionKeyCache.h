#pragma once

#include <deque>
#include <string>
#include <unordered_map>

#include "security/KeyBlob.h"

namespace halvex {

// The session keys of the last few key blobs, so that a request's answer (encrypted
// under the same blob as the request) costs no second RSA private-key operation. Keeps
// at most kCapacity keys, the oldest leaving first; every key leaving is wiped. Not
// thread-safe: used under the crypto service's lock.
class CSessionKeyCache {
public:
    static constexpr size_t kCapacity = 256;

    CSessionKeyCache() = default;
    ~CSessionKeyCache() { Clear(); }
    CSessionKeyCache(const CSessionKeyCache&) = delete;
    CSessionKeyCache& operator=(const CSessionKeyCache&) = delete;

    bool Find(const std::string& blob, CSessionKey& key) const;
    void Insert(const std::string& blob, const CSessionKey& key);
    void Clear();

private:
    std::unordered_map<std::string, CSessionKey> keys_;
    std::deque<std::string> order_;  // oldest first
};

}  // namespace halvex

#pragma once

#include <deque>
#include <string>
#include <unordered_map>

#include "security/KeyBlob.h"

namespace halvex {

// The session keys of requests between their decryption and their answer, so that the
// answer (encrypted under the same blob as the request) costs no second RSA private-key
// operation. A key enters when its request is decrypted and leaves, wiped, when the
// answer takes it or when its request ends without one (answered in clear, or its queue
// entry removed). At most kCapacity keys, the oldest leaving first (its answer then
// unwraps the blob again). Not thread-safe: used under the crypto service's lock.
class CSessionKeyCache {
public:
    static constexpr size_t kCapacity = 256;

    CSessionKeyCache() = default;
    ~CSessionKeyCache() { Clear(); }
    CSessionKeyCache(const CSessionKeyCache&) = delete;
    CSessionKeyCache& operator=(const CSessionKeyCache&) = delete;

    // Copies the key kept for blob; it stays kept.
    bool Find(const std::string& blob, CSessionKey& key) const;
    // Copies the key kept for blob and forgets it.
    bool Take(const std::string& blob, CSessionKey& key);
    void Insert(const std::string& blob, const CSessionKey& key);
    // Forgets the key kept for blob, if any.
    void Release(const std::string& blob);
    void Clear();
    size_t Size() const { return keys_.size(); }

private:
    std::unordered_map<std::string, CSessionKey> keys_;
    std::deque<std::string> order_;  // oldest first
};

}  // namespace halvex

#include "security/SessionKeyCache.h"

#include <openssl/crypto.h>

namespace halvex {

namespace {
void Wipe(CSessionKey& key) { OPENSSL_cleanse(key.bytes.data(), key.bytes.size()); }
}  // namespace

bool CSessionKeyCache::Find(const std::string& blob, CSessionKey& key) const {
    const auto found = keys_.find(blob);
    if (found == keys_.end()) return false;
    key = found->second;
    return true;
}

void CSessionKeyCache::Insert(const std::string& blob, const CSessionKey& key) {
    if (keys_.count(blob) != 0) return;
    if (order_.size() >= kCapacity) {
        const auto oldest = keys_.find(order_.front());
        Wipe(oldest->second);
        keys_.erase(oldest);
        order_.pop_front();
    }
    keys_.emplace(blob, key);
    order_.push_back(blob);
}

void CSessionKeyCache::Clear() {
    for (auto& [blob, key] : keys_) Wipe(key);
    keys_.clear();
    order_.clear();
}

}  // namespace halvex

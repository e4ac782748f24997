/*
 * Keeps session keys by blob in a map, with a deque recording insertion order for eviction.
 * Insert, Release and Clear change both together, so each blob in one is in the other. Release,
 * Clear and eviction wipe a key's bytes before dropping it.
 */
#include "security/SessionKeyCache.h"

#include <openssl/crypto.h>

#include <algorithm>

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

bool CSessionKeyCache::Take(const std::string& blob, CSessionKey& key) {
    if (!Find(blob, key)) return false;
    Release(blob);
    return true;
}

void CSessionKeyCache::Insert(const std::string& blob, const CSessionKey& key) {
    // A blob already kept keeps its first key and its place in the order.
    if (keys_.count(blob) != 0) return;
    if (order_.size() >= kCapacity) Release(std::string(order_.front()));  // a copy: Release erases it
    keys_.emplace(blob, key);
    order_.push_back(blob);
}

void CSessionKeyCache::Release(const std::string& blob) {
    const auto found = keys_.find(blob);
    if (found == keys_.end()) return;
    Wipe(found->second);
    keys_.erase(found);
    // The blob is always present in order_ while it is in keys_.
    order_.erase(std::find(order_.begin(), order_.end(), blob));
}

void CSessionKeyCache::Clear() {
    for (auto& [blob, key] : keys_) Wipe(key);
    keys_.clear();
    order_.clear();
}

}  // namespace halvex

/*
 * Hands out wrapping ids and keeps them in a list under one mutex, so Add, Remove and Count may
 * come from any thread.
 */
#include "core/InFlightList.h"

#include <algorithm>

namespace halvex {

uint32_t CInFlightList::Add() {
    CMutexLock guard(lock_);
    if (shutdown_.IsSet()) return 0;
    // 999999 is followed by 1, so 0 is never a real id and can signal refusal.
    lastId_ = lastId_ >= kLastId ? 1 : lastId_ + 1;
    ids_.push_back(lastId_);
    return lastId_;
}

bool CInFlightList::Remove(uint32_t id) {
    CMutexLock guard(lock_);
    const auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end()) return false;
    ids_.erase(it);
    return true;
}

int32_t CInFlightList::Count() const {
    CMutexLock guard(lock_);
    return static_cast<int32_t>(ids_.size());
}

void CInFlightList::Clear() {
    CMutexLock guard(lock_);
    ids_.clear();
}

}  // namespace halvex

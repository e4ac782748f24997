/*
 * Admits client ids against a cap that SetMaximum sets. Until it is called the cap is 0, and no
 * new id gets in.
 */
#include "core/LaneList.h"

#include <algorithm>

namespace halvex {

void CLaneList::SetMaximum(int maximum) {
    CMutexLock guard(lock_);
    maximum_ = maximum;
}

bool CLaneList::Admit(const std::string& clientId) {
    if (clientId.empty()) return true;
    CMutexLock guard(lock_);
    if (std::find(lanes_.begin(), lanes_.end(), clientId) != lanes_.end()) return true;
    if (static_cast<int>(lanes_.size()) >= maximum_) return false;
    lanes_.push_back(clientId);
    return true;
}

}  // namespace halvex

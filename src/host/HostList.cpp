/*
 * Holds up to four host names in the order given, behind one process-wide mutex, with a cursor
 * into the list. CurrentLocked and AdvanceLocked assume lock_ is already held; the public methods
 * take it.
 */
#include "host/HostList.h"

namespace halvex {

CHostList& CHostList::Instance() {
    static CHostList list;
    return list;
}

bool CHostList::SetHosts(const std::string& h1, const std::string& h2, const std::string& h3, const std::string& h4) {
    std::lock_guard<std::mutex> guard(lock_);
    hosts_.clear();
    for (const std::string* name : {&h1, &h2, &h3, &h4})
        if (!name->empty()) hosts_.push_back(*name);
    // kNowhere means "before the first host"; reading the current host turns it into 0.
    cursor_ = kNowhere;
    return !hosts_.empty();
}

bool CHostList::CurrentLocked(std::string& name) {
    if (hosts_.empty()) return false;
    if (cursor_ == kNowhere) cursor_ = 0;
    name = hosts_[cursor_];
    return true;
}

bool CHostList::AdvanceLocked() {
    if (hosts_.empty()) return false;
    // Past the last host the cursor returns to kNowhere, yet the call still returns true. With
    // hosts A and B, NextHost gives A, then B, then A again.
    if (cursor_ == kNowhere)
        cursor_ = 0;
    else if (++cursor_ >= hosts_.size())
        cursor_ = kNowhere;
    return true;
}

bool CHostList::GetCurrentHost(std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    return CurrentLocked(name);
}

bool CHostList::AdvanceHost() {
    std::lock_guard<std::mutex> guard(lock_);
    return AdvanceLocked();
}

bool CHostList::NextHost(std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    return AdvanceLocked() && CurrentLocked(name);
}

std::vector<std::string> CHostList::Hosts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hosts_;
}

}  // namespace halvex

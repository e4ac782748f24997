/*
 * Keeps the ordered host list, its cursor and the last ping of each name under one mutex. Each
 * public call takes the lock once and works through the Locked helpers, so NextHost can move the
 * cursor and read a name in a single critical section. Setting a new list resets the cursor and
 * drops the pings of names no longer listed; a discovery's pings recorded beforehand are kept for
 * the names it then lists.
 */
#include "host/datawire/HostList.h"

#include <algorithm>

namespace halvex {

namespace {

bool Listed(const std::vector<std::string>& hosts, const std::string& name) {
    return std::find(hosts.begin(), hosts.end(), name) != hosts.end();
}

}  // namespace

bool CHostList::SetHosts(const std::string& h1, const std::string& h2, const std::string& h3, const std::string& h4) {
    CMutexLock guard(lock_);
    hosts_.clear();
    // Empty names are skipped, so SetHosts("a", "", "b") stores a and then b.
    for (const std::string* name : {&h1, &h2, &h3, &h4})
        if (!name->empty()) hosts_.push_back(*name);
    cursor_ = kNowhere;
    DropUnlistedPings();
    return !hosts_.empty();
}

bool CHostList::CurrentLocked(std::string& name) {
    if (hosts_.empty()) return false;
    // Reading from nowhere leaves the cursor on the first host, so the status page then shows that
    // host as current.
    if (cursor_ == kNowhere) cursor_ = 0;
    name = hosts_[cursor_];
    return true;
}

bool CHostList::AdvanceLocked() {
    if (hosts_.empty()) return false;
    // With three hosts the cursor runs nowhere, 0, 1, 2, nowhere, 0, and so on.
    if (cursor_ == kNowhere)
        cursor_ = 0;
    else if (++cursor_ >= hosts_.size())
        cursor_ = kNowhere;
    return true;
}

bool CHostList::GetCurrentHost(std::string& name) {
    CMutexLock guard(lock_);
    return CurrentLocked(name);
}

bool CHostList::AdvanceHost() {
    CMutexLock guard(lock_);
    return AdvanceLocked();
}

bool CHostList::NextHost(std::string& name) {
    CMutexLock guard(lock_);
    // From the last host AdvanceLocked goes nowhere and CurrentLocked then moves to the first, so
    // with hosts a, b and the cursor on b, NextHost gives a.
    return AdvanceLocked() && CurrentLocked(name);
}

std::vector<std::string> CHostList::Hosts() const {
    CMutexLock guard(lock_);
    return hosts_;
}

void CHostList::DropUnlistedPings() {
    std::erase_if(pings_, [this](const auto& entry) REQUIRES(lock_) { return !Listed(hosts_, entry.first); });
}

// A discovery pings its hosts before it lists them, so a ping of an unlisted name is kept
// until the next list is set; only passes that list nothing could pile them up.
void CHostList::RecordPing(const std::string& name, int32_t ms) {
    CMutexLock guard(lock_);
    // Pruning happens only when a new name would pass eight entries; a name already present just
    // has its time replaced.
    if (pings_.size() >= 2 * kMostHosts && pings_.count(name) == 0) DropUnlistedPings();
    pings_[name] = ms;
}

std::vector<HostStatus> CHostList::Snapshot() const {
    CMutexLock guard(lock_);
    std::vector<HostStatus> list;
    for (size_t i = 0; i < hosts_.size(); ++i) {
        // The cursor index kNowhere matches no index, so a cursor that is nowhere marks no host as
        // current.
        HostStatus status{hosts_[i], false, -1, i == cursor_};
        const auto ping = pings_.find(hosts_[i]);
        if (ping != pings_.end()) {
            status.pinged = true;
            status.pingMs = ping->second;
        }
        list.push_back(std::move(status));
    }
    return list;
}

}  // namespace halvex

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Mutex.h"

namespace halvex {

// One listed host as the status page shows it.
struct HostStatus {
    std::string name;
    bool pinged = false;  // a ping was tried since the host was first heard of
    int32_t pingMs = -1;  // the last ping's time; -1 when it got no answer
    bool current = false;  // the cursor is on it
};

// The Datawire transaction hosts in the order to try them (at most four), with a cursor
// that is either on one host or nowhere. Filled by service discovery or with the built-in
// pair; every connect starts from the host the cursor shows. Every operation holds the
// list's lock for its whole run and copies names out. Thread-safe; one per server process,
// built by main and reached through the server context (tests make their own).
class CHostList {
public:
    static constexpr size_t kMostHosts = 4;

    CHostList() = default;
    CHostList(const CHostList&) = delete;
    CHostList& operator=(const CHostList&) = delete;

    // Replaces the list by the non-empty names in this order; the cursor goes nowhere.
    // True when at least one host is stored.
    bool SetHosts(const std::string& h1, const std::string& h2 = "", const std::string& h3 = "",
                  const std::string& h4 = "");
    // The cursor's host (a cursor that is nowhere moves to the first); false when empty.
    bool GetCurrentHost(std::string& name);
    // The cursor moves on: past the last it goes nowhere, from nowhere to the first.
    // False when empty.
    bool AdvanceHost();
    // AdvanceHost then GetCurrentHost under one lock, so the last host wraps to the first.
    bool NextHost(std::string& name);

    std::vector<std::string> Hosts() const;

    // The last ping of a host (-1: no answer), kept for the listed hosts.
    void RecordPing(const std::string& name, int32_t ms);
    // The listed hosts in order, with their last pings and the cursor, for reading only.
    std::vector<HostStatus> Snapshot() const;

private:
    static constexpr size_t kNowhere = static_cast<size_t>(-1);

    bool CurrentLocked(std::string& name) REQUIRES(lock_);
    bool AdvanceLocked() REQUIRES(lock_);
    void DropUnlistedPings() REQUIRES(lock_);

    mutable CMutex lock_;
    std::vector<std::string> hosts_ GUARDED_BY(lock_);
    size_t cursor_ GUARDED_BY(lock_) = kNowhere;
    std::map<std::string, int32_t> pings_ GUARDED_BY(lock_);  // bounded: names no longer listed are dropped
};

}  // namespace halvex

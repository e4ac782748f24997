#pragma once

#include <string>
#include <vector>

#include "platform/Mutex.h"

namespace halvex {

// The lanes (ClientID values) that have sent sale-type requests, capped by the number of
// lanes the merchant pays for. The list only grows while the process runs. Thread-safe
// (one short lock); one per server process, built by main and reached through the server
// context.
class CLaneList {
public:
    void SetMaximum(int maximum);

    // An empty id and a known id are admitted; a new id only while there is room.
    bool Admit(const std::string& clientId);

private:
    CMutex lock_;
    int maximum_ GUARDED_BY(lock_) = 0;
    std::vector<std::string> lanes_ GUARDED_BY(lock_);
};

}  // namespace halvex

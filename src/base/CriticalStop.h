#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace halvex {

// The critical stop: a failure that leaves the batch store for an operator to look at.
// Record writes the reason to CriticalInfo.Dat and raises the flag that refuses logins;
// the file then refuses every start until an operator removes it. One instance per server
// process, built by main at its start and reached through the server context (tests make
// their own with a manual clock). Record is serialised by its lock; IsCriticalStop may be
// read from any thread.
class CCriticalStop {
public:
    static constexpr const char* kFileName = "CriticalInfo.Dat";
    static constexpr uint32_t kRepeatWindowMs = 180000;

    explicit CCriticalStop(IClock& clock = SystemClock(), std::string path = kFileName);

    void Record(const std::string& reason);
    bool IsCriticalStop() const { return recorded_.load(); }
    // The start check on this instance's file (CheckCriticalStop): the file present
    // refuses the start and raises the flag, so a server whose start was refused shows
    // the stop; the file removed by an operator clears it, and lanes are served again.
    bool CheckAtStart();
    // Whether a stop stands: the flag, or the file an operator has not removed yet (a
    // start not yet tried, or refused before its critical stop check). Any thread.
    bool IsOnRecord() const;
    // The tick of the object's creation, where the three-minute window starts.
    uint32_t CreatedAt() const { return createdAt_; }

private:
    IClock& clock_;
    const std::string path_;
    const uint32_t createdAt_;
    CMutex lock_;
    std::atomic<bool> recorded_{false};
};

// The start check: false (after showing the stored reason) while the file exists. The
// server's start uses CCriticalStop::CheckAtStart, which also sets the flag from it.
bool CheckCriticalStop(const std::string& path = CCriticalStop::kFileName);

}  // namespace halvex

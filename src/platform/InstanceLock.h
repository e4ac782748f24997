#pragma once

#include <string>

namespace halvex {

// A process-wide named lock: a Unix socket bound in the abstract namespace under the
// name. The kernel releases it when the holder exits, however it exits. One per name;
// owned by the application object. Not thread-safe (used on the main thread only).
class CInstanceLock {
public:
    explicit CInstanceLock(std::string name);
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Takes the name; false when another holder has it (or no socket could be made).
    bool Acquire();
    void Release();
    bool IsHeld() const { return fd_ >= 0; }

    // True when some process holds the name now. Takes and drops it at once to find out.
    static bool IsTakenByOther(const std::string& name);

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace halvex

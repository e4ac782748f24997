#pragma once

#include <string>

#include "base/config/Settings.h"
#include "platform/InstanceLock.h"

namespace halvex {

// The process: single-instance rule per mode, the log directory, the process-wide
// services, and the start and end lines of the log. One instance, owned by main; all
// calls on the main thread.
class CServerApp {
public:
    CServerApp(bool serviceMode, const CSettings& settings);

    // Process start; false ends the process at once (the reason has been shown).
    bool InitInstance();
    // Process end: releases what InitInstance took and logs the shutdown line.
    void ExitInstance();

private:
    bool TakeInstanceLock();
    bool WorkingDirectoryIsWritable();
    void PrepareLogDirectory();
    bool InstallationNumberIsKept();
    void WarnAboutOpenSecretFiles();

    const bool serviceMode_;
    const CSettings settings_;
    CInstanceLock instanceLock_;
};

}  // namespace halvex

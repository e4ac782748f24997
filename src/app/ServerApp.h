#pragma once

#include <string>

#include "base/config/Settings.h"
#include "platform/InstanceLock.h"

namespace halvex {

class CCryptoService;
class CParameterStore;
class CSecurityProvider;

// The process: single-instance rule per mode, the log directory, the start and stop of
// the process's crypto and TLS services (main owns them and they outlive this object),
// the first read of the stored parameters, and the start and end lines of the log. One
// instance, owned by main; all calls on the main thread.
class CServerApp {
public:
    CServerApp(bool serviceMode, const CSettings& settings, CCryptoService& crypto, CSecurityProvider& tls,
               CParameterStore& parameters);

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
    CCryptoService& crypto_;
    CSecurityProvider& tls_;
    CParameterStore& parameters_;
    CInstanceLock instanceLock_;
};

}  // namespace halvex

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

    // Process start; false ends the process at once (the reason has been shown, logged
    // where the log can be written, and reported to the service manager).
    bool InitInstance();
    // After a failed InitInstance: the exit status (ExitCodes.h) and the reason on one line.
    int FailureExitCode() const { return failureExitCode_; }
    const std::string& FailureText() const { return failureText_; }
    // Process end: releases what InitInstance took and logs the shutdown line.
    void ExitInstance();

private:
    bool TakeInstanceLock();
    bool WorkingDirectoryIsWritable();
    void PrepareLogDirectory();
    bool InstallationNumberIsKept();
    void WarnAboutOpenSecretFiles();
    // Shows (and logs, when alsoLog) the reason a process start failed; returns false.
    bool Fail(int exitCode, const std::string& text, bool alsoLog);

    const bool serviceMode_;
    const CSettings settings_;
    CCryptoService& crypto_;
    CSecurityProvider& tls_;
    CParameterStore& parameters_;
    CInstanceLock instanceLock_;
    int failureExitCode_ = 0;
    std::string failureText_;
};

}  // namespace halvex

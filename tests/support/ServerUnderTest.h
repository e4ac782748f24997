#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempDir.h"

namespace halvex::test {

// A free TCP port on loopback, found by binding port 0.
int FreeLoopbackPort();

// halvex.conf for a server under test: its own port and instance name (so servers of tests
// running side by side never meet), a small exchange key (quick to make), and the built-in
// Datawire hosts on a loopback port where nobody listens. extraSettings: more lines.
std::string TestSettingsText(int port, const std::string& extraSettings = "");
void WriteTestSettings(const ScopedTempDir& directory, int port, const std::string& extraSettings = "");

// The real halvex-server in a working directory of its own: its own port, instance name
// and a small exchange key (quick to make), demo merchant parameters stored with
// --set-param, the built-in Datawire hosts (parameter 10 "Y") on a loopback port where
// nobody listens unless the test's settings name others. Stopped (SIGTERM) and cleaned up when the object goes.
class ServerUnderTest {
public:
    // extraParameters: "N=VALUE" beside the demo set; extraSettings: halvex.conf lines.
    explicit ServerUnderTest(const std::vector<std::string>& extraParameters = {},
                             const std::string& extraSettings = "");
    ~ServerUnderTest();

    // Starts in service mode and waits for the interfaces (of this start); false when they
    // did not start.
    bool Start();
    // SIGTERM and the exit status (-1 when it did not end in time).
    int Stop();
    // SIGKILL: a crash.
    void Kill();
    // The terminal database file the server made.
    std::string DatabaseFile() const;

    int Port() const { return port_; }
    // The running server's process id; -1 before Start.
    pid_t Pid() const { return process_ ? process_->Pid() : -1; }
    const ScopedTempDir& Directory() const { return dir_; }
    std::string Logs() const { return ReadLogs(dir_.Path()); }
    bool WaitForLog(const std::string& text, uint32_t timeoutMs = 10000) const {
        return WaitForLogText(dir_.Path(), text, timeoutMs);
    }
    int RunServerCommand(const std::vector<std::string>& arguments, std::string* output = nullptr,
                         std::string* errors = nullptr) const;

private:
    size_t StartCount() const;

    ScopedTempDir dir_;
    int port_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace halvex::test

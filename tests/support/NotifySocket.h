#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvex::test {

// A stand-in for the service manager's notify socket: a Unix datagram socket bound in a
// directory of the test's (open to every user, so a server running under another account
// can send). Sets NOTIFY_SOCKET (and WATCHDOG_USEC when asked) for the programs the test
// starts, and clears them again when it goes. One per test, on the test's thread.
class NotifySocket {
public:
    NotifySocket(const std::filesystem::path& directory, uint64_t watchdogUsec = 0);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& Path() const { return path_; }
    // Reads datagrams until a line equal to `line` arrives; false when none came within
    // timeoutMs. Every line read stays in Lines(), in order.
    bool WaitForLine(const std::string& line, uint32_t timeoutMs = 20000);
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    int fd_ = -1;
    std::string path_;
    std::vector<std::string> lines_;
};

class ChildProcess;

// Waits for READY=1 and a keep-alive, sends SIGHUP, waits for READY=1 again, sends SIGTERM
// and waits for STOPPING=1: false at the first message that did not come.
bool ReloadAndStop(NotifySocket& notify, const ChildProcess& server);

// Whether `expected` appear in `lines` in this order, each matched by its start.
bool LinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected);

}  // namespace halvex::test

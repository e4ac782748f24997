/*
 * Binds a Unix datagram socket in the test's directory and exports its path as NOTIFY_SOCKET. It
 * then collects the newline-separated messages that programs send to it. WaitForLine appends every
 * line it reads to lines_ across calls, so LinesInOrder can later check the whole history.
 * ReloadAndStop chains waits on that socket around SIGHUP and SIGTERM to the server.
 */
#include "support/NotifySocket.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/Process.h"

namespace halvex::test {

NotifySocket::NotifySocket(const std::filesystem::path& directory, uint64_t watchdogUsec)
    : path_((directory / "notify").string()) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path with room for a terminating zero. The address is zero-filled,
    // so copying only the characters leaves it terminated.
    if (fd_ < 0 || path_.size() >= sizeof address.sun_path) throw std::runtime_error("no notify socket");
    std::memcpy(address.sun_path, path_.c_str(), path_.size());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind " + path_);
    ::chmod(directory.c_str(), 0755);
    ::chmod(path_.c_str(), 0777);
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    // A watchdog of zero sets no WATCHDOG_USEC; otherwise the value is written as decimal
    // microseconds.
    if (watchdogUsec != 0) ::setenv("WATCHDOG_USEC", std::to_string(watchdogUsec).c_str(), 1);
}

NotifySocket::~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::close(fd_);
}

bool NotifySocket::WaitForLine(const std::string& line, uint32_t timeoutMs) {
    // The deadline is fixed once, so the whole call, however many datagrams arrive, ends within
    // timeoutMs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd wait{fd_, POLLIN, 0};
        // The remaining time is recomputed on every turn and passed to poll, so each wait shrinks
        // as the deadline nears.
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
        char datagram[4096];
        const ssize_t size = ::recv(fd_, datagram, sizeof datagram, 0);
        if (size <= 0) continue;
        std::istringstream text(std::string(datagram, static_cast<size_t>(size)));
        bool found = false;
        // One datagram may carry several lines, such as "READY=1\nSTATUS=up". All of them are
        // stored even after a match, before returning.
        for (std::string received; std::getline(text, received);) {
            lines_.push_back(received);
            found = found || received == line;
        }
        // Only lines read during this call can match. A READY=1 taken in by an earlier wait is not
        // found again, which is what lets ReloadAndStop wait for a second one.
        if (found) return true;
    }
}

bool ReloadAndStop(NotifySocket& notify, const ChildProcess& server) {
    if (!notify.WaitForLine("READY=1") || !notify.WaitForLine("WATCHDOG=1")) return false;
    server.Signal(SIGHUP);
    // This READY=1 must come in a datagram that arrives after the SIGHUP, so it marks the end of
    // the reload.
    if (!notify.WaitForLine("READY=1")) return false;
    server.Signal(SIGTERM);
    return notify.WaitForLine("STOPPING=1");
}

// A prefix subsequence check. For example, expected {"READY=1", "STOPPING"} matches lines
// {"READY=1", "STATUS=x", "STOPPING=1"}. Each line advances the match by at most one, and
// unmatched lines in between are skipped.
bool LinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    size_t next = 0;
    for (const std::string& line : lines)
        if (next < expected.size() && line.rfind(expected[next], 0) == 0) ++next;
    return next == expected.size();
}

}  // namespace halvex::test

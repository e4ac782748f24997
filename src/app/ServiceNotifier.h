#pragma once

#include <chrono>
#include <string>

namespace halvex {

// The service manager's notify protocol: readiness, status text, reload and stop, and the
// watchdog keep-alive. Without NOTIFY_SOCKET in the environment every call does nothing.
// One instance, owned by main; Status may be called from any thread (it is the start and
// stop sequences' progress hook), the rest from the main thread.
class CServiceNotifier {
public:
    CServiceNotifier();

    // Ready, with the status line that goes with it.
    void Ready(const std::string& status) const;
    void Reloading() const;
    void Stopping() const;
    // One line of status text; line breaks become blanks, as the protocol is line based.
    void Status(const std::string& text) const;
    // The keep-alive; send it only after a liveness check passed.
    void Watchdog() const;

    // How long the main loop may wait between keep-alives (half the watchdog interval),
    // or zero when the service manager runs no watchdog for this process.
    std::chrono::milliseconds KeepAlivePeriod() const { return keepAlivePeriod_; }

private:
    std::chrono::milliseconds keepAlivePeriod_{0};
};

}  // namespace halvex

/*
 * Forwards readiness, reload, stop, status and keep-alive messages to the service manager through
 * sd_notify, and reads the watchdog interval once, at construction.
 */
#include "app/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

#include "base/TextFormat.h"

namespace halvex {

CServiceNotifier::CServiceNotifier() {
    uint64_t watchdogUsec = 0;
    // Only a positive result means a watchdog applies to this process; an interval of 30000000 µs
    // then gives a period of 15000 ms, and otherwise the period stays zero.
    if (sd_watchdog_enabled(0, &watchdogUsec) > 0)
        keepAlivePeriod_ =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(watchdogUsec / 2));
}

namespace {

std::string StatusLine(const std::string& text) { return "STATUS=" + OneLine(text); }

}  // namespace

void CServiceNotifier::Ready(const std::string& status) const {
    sd_notify(0, ("READY=1\n" + StatusLine(status)).c_str());
}

void CServiceNotifier::Reloading() const { sd_notify(0, "RELOADING=1"); }

void CServiceNotifier::Stopping() const { sd_notify(0, "STOPPING=1"); }

void CServiceNotifier::Watchdog() const { sd_notify(0, "WATCHDOG=1"); }

void CServiceNotifier::Status(const std::string& text) const { sd_notify(0, StatusLine(text).c_str()); }

}  // namespace halvex

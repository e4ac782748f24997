/*
 * Builds the two title strings from the product name, the partner name and, when running, the
 * queued count, the connection count and the local time.
 */
#include "app/monitor/MonitorTitle.h"

#include <cstdio>

#include "base/ProductInfo.h"

namespace halvex {

std::string OfflineTitle(const std::string& partnerName) {
    return std::string(kProductName) + " " + partnerName + " OFFLINE       OFFLINE";
}

std::string RunningTitle(const std::string& partnerName, int queued, int connections, std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    char clock[16];
    // Formats the time as 14:05:09; the 16-byte buffer holds the eight characters and the
    // terminator.
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    const std::string name = std::string(kProductName) + " " + partnerName + " ";
    // Sized for the longest partner name the parameters allow and the widest counts.
    char title[512];
    std::snprintf(title, sizeof title, "  %s #Requests-> %d    #Sockets-> %d     %s%s", name.c_str(), queued,
                  connections, clock, "");
    return title;
}

}  // namespace halvex

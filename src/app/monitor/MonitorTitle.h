#pragma once

#include <ctime>
#include <string>

namespace halvex {

// The monitor's title line. Off-line while the interfaces start or are stopped; running
// (queued transactions, client connections, local time) while the listener runs.
std::string OfflineTitle(const std::string& partnerName);
std::string RunningTitle(const std::string& partnerName, int queued, int connections, std::time_t now);

}  // namespace halvex

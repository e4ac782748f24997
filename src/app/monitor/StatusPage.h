#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/monitor/BatchFacts.h"
#include "app/monitor/MonitorModel.h"
#include "host/datawire/HostList.h"

namespace halvex {

// The status page: one self-contained HTML document (no scripts, no outside assets) that
// reloads itself every few seconds. Every text from the model is escaped. Nothing on it is
// card data: the batch shows only its number, count and total.
std::string StatusPageHtml(const MonitorSnapshot& snapshot, const OpenBatchFacts& batch,
                           const std::vector<HostStatus>& hosts, std::time_t now);

// A host line: "name  41 ms", "name  no answer to ping" or "name  not pinged", and
// "  (in use)" after the host the cursor is on.
std::string HostLine(const HostStatus& host);

std::string HtmlEscape(const std::string& text);

}  // namespace halvex

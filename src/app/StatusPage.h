#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/MonitorModel.h"

namespace halvex {

// The status page: one self-contained HTML document (no scripts, no outside assets) that
// reloads itself every few seconds. Every text from the model is escaped.
std::string StatusPageHtml(const MonitorSnapshot& snapshot, const std::vector<std::string>& hosts, std::time_t now);

std::string HtmlEscape(const std::string& text);

}  // namespace halvex

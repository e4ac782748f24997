#pragma once

#include <string>
#include <vector>

#include "app/monitor/MonitorModel.h"

namespace halvex {

// What waits for an operator, as the terminal monitor, the status page and /healthz say
// it: a critical stop, a settlement in doubt and reversals the host has not answered yet,
// one line each, none when all is well.
// Pure functions; any thread.
std::vector<std::string> OperatorAlerts(const TitleFacts& facts);

// The alerts joined for /healthz; empty when there is none.
std::string HealthProblem(const TitleFacts& facts);

}  // namespace halvex

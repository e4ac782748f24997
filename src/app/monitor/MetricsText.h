#pragma once

#include <cstdint>
#include <string>

#include "app/monitor/MonitorModel.h"
#include "base/ServerMetrics.h"

namespace halvex {

// What the metrics page shows besides the counters and the title facts.
struct MetricsExtras {
    uint64_t logLines = 0;
    uint64_t droppedEvents = 0;
};

// The metrics in the Prometheus text exposition format (version 0.0.4): counters only
// for the series that have counted something, gauges from the title facts.
std::string MetricsText(const CServerMetrics& metrics, const TitleFacts& facts, const MetricsExtras& extras);

}  // namespace halvex

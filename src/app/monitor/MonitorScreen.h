#pragma once

#include <string>

#include "app/monitor/MonitorModel.h"

namespace halvex {

// Where the monitor shows itself: the full-screen terminal, plain lines, or nothing.
// Called on the monitor's view thread only.
class IMonitorScreen {
public:
    virtual ~IMonitorScreen() = default;
    // A traffic line as it arrives (with its time stamp).
    virtual void ShowTrafficLine(const std::string& line) = 0;
    // Everything, after a change and at every title refresh.
    virtual void Draw(const MonitorSnapshot& snapshot) = 0;
};

}  // namespace halvex

#pragma once

#include <cstdio>

#include "app/monitor/MonitorScreen.h"

namespace halvex {

// The interactive monitor when standard output is not a terminal: each traffic line as a
// plain line, nothing redrawn. Called on the view thread only; owned by the monitor.
class CPlainScreen final : public IMonitorScreen {
public:
    explicit CPlainScreen(std::FILE* output) : output_(output) {}
    void ShowTrafficLine(const std::string& line) override;
    void Draw(const MonitorSnapshot&) override {}

private:
    std::FILE* output_;
};

}  // namespace halvex

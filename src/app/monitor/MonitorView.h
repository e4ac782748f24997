#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "app/monitor/MonitorModel.h"
#include "app/monitor/MonitorScreen.h"
#include "base/MonitorEvents.h"
#include "base/ServerMetrics.h"
#include "platform/Clock.h"

namespace halvex {

// The monitor's view thread: the one reader of the workers' activity events. It turns
// each into a traffic line and a count, refreshes the title facts every 500 ms, and has
// the screen drawn. Workers never wait for it: they only push to the event queue. Owns
// its thread ("hx-monitor"); Start and Stop on the main thread, Redraw from any thread.
class CMonitorView {
public:
    static constexpr uint32_t kTitleRefreshMs = 500;
    using FactsSource = std::function<TitleFacts()>;

    CMonitorView(CMonitorEvents& events, CMonitorModel& model, CServerMetrics& metrics, const IClock& clock,
                 FactsSource facts);
    ~CMonitorView();
    CMonitorView(const CMonitorView&) = delete;
    CMonitorView& operator=(const CMonitorView&) = delete;

    // The screen to draw on (none: the model alone); set before Start.
    void SetScreen(IMonitorScreen* screen) { screen_ = screen; }
    bool Start();
    void Stop();
    // Has the screen drawn again soon (the model changed outside the view thread).
    void Redraw() { events_.Wake(); }

private:
    void Run();
    void RefreshFacts();

    CMonitorEvents& events_;
    CMonitorModel& model_;
    CServerMetrics& metrics_;
    const IClock& clock_;
    const FactsSource facts_;
    IMonitorScreen* screen_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace halvex

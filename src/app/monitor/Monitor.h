#pragma once

#include <memory>
#include <string>

#include "app/monitor/BatchFacts.h"
#include "app/monitor/MonitorModel.h"
#include "app/monitor/MonitorScreen.h"
#include "app/monitor/MonitorView.h"
#include "app/monitor/StatusServer.h"
#include "base/config/Settings.h"
#include "core/ServerContext.h"
#include "platform/Mutex.h"

namespace halvex {

class CQPXView;
class CTerminalMonitor;

// The monitor as a whole: the model, its view thread, the screen that suits the mode
// (full-screen terminal, plain lines, or none in service mode) and the status page. Lives
// from before the first start of the interfaces to after the last stop, so it shows both.
// Owned by main; Start, Stop and the Record calls on the main thread, Report from any.
class CMonitor {
public:
    CMonitor(CServerContext& context, const CQPXView& view);
    ~CMonitor();
    CMonitor(const CMonitor&) = delete;
    CMonitor& operator=(const CMonitor&) = delete;

    void Start(bool serviceMode, const CSettings& settings);
    // Restores the terminal, stops the status page and the view thread.
    void Stop();

    // Every progress line, notice and question, in every mode.
    void Report(const std::string& text);
    void RecordStart(bool started);
    void RecordStop();

private:
    TitleFacts Facts() const;
    void StartStatusPage(const CSettings& settings);

    CServerContext& context_;
    const CQPXView& view_;
    CMonitorModel model_;
    mutable CBatchFacts batch_;  // read by Facts, which the status page's threads call too
    CMonitorView monitorView_;
    std::unique_ptr<IMonitorScreen> plain_;
    std::unique_ptr<CTerminalMonitor> terminal_;
    CStatusServer status_;
    CMutex reportLock_;
    std::string lastReport_ GUARDED_BY(reportLock_);
};

}  // namespace halvex

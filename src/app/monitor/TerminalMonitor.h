#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/monitor/MonitorKeys.h"
#include "app/monitor/MonitorScreen.h"
#include "app/monitor/MonitorView.h"
#include "app/monitor/NoticeDialog.h"
#include "app/monitor/ResizeWatch.h"
#include "base/Notice.h"
#include "platform/Mutex.h"

namespace halvex {

// The full-screen terminal monitor (ncurses): the title line, the "Network Traffic" list,
// the progress line of the start and stop sequences, the key help line (q or F10 quits as
// Ctrl-C does, ? shows the keys), and the message box as a centred dialog answered by key. Draw runs on the view thread only; Present and ShowProgress on
// the asking thread, which hands its state to the view through the model. Open and Close
// on the main thread while the view thread is not running; the terminal is given back by
// Close, and at process exit if Close never came. A change of the terminal's size
// (SIGWINCH) has everything drawn again to the new size at once. Owned by the monitor.
class CTerminalMonitor final : public IMonitorScreen, public INoticePresenter {
public:
    CTerminalMonitor(CMonitorModel& model, CMonitorView& view, const IClock& clock);
    ~CTerminalMonitor() override;
    CTerminalMonitor(const CTerminalMonitor&) = delete;
    CTerminalMonitor& operator=(const CTerminalMonitor&) = delete;

    // Takes the terminal and becomes the notices' presenter; false when the terminal
    // cannot be driven (the monitor then prints plain lines).
    bool Open();
    void Close();

    void ShowTrafficLine(const std::string&) override {}
    void Draw(const MonitorSnapshot& snapshot) override;

    int Present(const std::string& text, const std::string& caption, int dialogType, uint32_t timeoutMs) override;
    void ShowProgress(const std::string& text) override;

private:
    void DrawDialog(const DialogState& dialog);
    void DrawHelp();
    // Takes the terminal's size as it is now (view thread).
    void FitToTerminal();

    CMonitorModel& model_;
    CMonitorView& view_;
    CDescriptorKeys keys_;
    CNoticeDialog dialog_;
    std::unique_ptr<CMonitorKeys> monitorKeys_;  // while the terminal is open
    CMutex askLock_;  // one question at a time
    CResizeWatch resizeWatch_;
    std::atomic<bool> resized_{false};
    bool open_ = false;
};

}  // namespace halvex

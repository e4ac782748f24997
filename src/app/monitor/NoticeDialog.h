#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/monitor/MonitorModel.h"
#include "platform/Clock.h"

namespace halvex {

// Where the dialog's keys come from: the terminal, or a test's script.
class IKeySource {
public:
    static constexpr int kNoKey = -1;  // the wait ran out
    static constexpr int kEndOfInput = -2;  // nobody can answer any more
    static constexpr int kInterrupted = -3;  // the operator asked the server to stop (Ctrl-C, SIGTERM)
    static constexpr uint32_t kForever = 0xFFFFFFFFu;
    virtual ~IKeySource() = default;
    // The next key within timeoutMs (kForever: no limit), kNoKey or kEndOfInput.
    virtual int WaitKey(uint32_t timeoutMs) = 0;
};

// Keys read from a descriptor (the terminal in character mode). A SIGINT or SIGTERM waiting
// for the main thread (which takes them, and cannot while it asks) ends a wait as
// kInterrupted; the signal stays pending for the main thread. Not thread-safe: one asker.
class CDescriptorKeys final : public IKeySource {
public:
    explicit CDescriptorKeys(int fd);
    ~CDescriptorKeys() override;
    CDescriptorKeys(const CDescriptorKeys&) = delete;
    CDescriptorKeys& operator=(const CDescriptorKeys&) = delete;
    int WaitKey(uint32_t timeoutMs) override;

private:
    int fd_;
    int stopSignals_;  // a signalfd only polled, never read (-1 when none could be made)
};

// The message box on the full-screen monitor, for one question: shows it in the model,
// counts down when the time-out is 2000 ms or more ("%d seconds until "OK" is
// automatically selected", redrawn every second), waits once for a shorter non-zero
// time-out, and for a key without one. Y answers Yes, N No, O OK, Enter or space the
// default button; the time running out answers the dialog type. The end of input (the
// terminal went away) and a stop asked for meanwhile (Ctrl-C) answer a question No and a
// notice OK.
// Runs on the asking thread; the model is shared with the view thread.
class CNoticeDialog {
public:
    static constexpr uint32_t kCountdownFromMs = 2000;

    CNoticeDialog(CMonitorModel& model, std::function<void()> redraw, IKeySource& keys, const IClock& clock)
        : model_(model), redraw_(std::move(redraw)), keys_(keys), clock_(clock) {}

    int Ask(const std::string& text, const std::string& caption, int dialogType, uint32_t timeoutMs);

private:
    int AnswerFor(int key, int dialogType) const;
    int Wait(int dialogType, uint32_t timeoutMs);

    CMonitorModel& model_;
    const std::function<void()> redraw_;
    IKeySource& keys_;
    const IClock& clock_;
};

}  // namespace halvex

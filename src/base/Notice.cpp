/*
 * Shows notices and questions either through a registered presenter or as plain terminal lines.
 * One locked Terminal record holds the presenter, the input, the output and the cancel event.
 * Every call first reports its text to the status reporter. On the plain path, Present prints the
 * text and a prompt, then ReadAnswerLine polls the input together with the cancel descriptor,
 * redrawing the countdown each second, and the line read is mapped to an answer. The terminal lock
 * stays held for the whole plain dialogue, so a second caller waits; a presenter is called with
 * the lock released.
 */
#include "base/Notice.h"
#include "base/NoticeCancel.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <utility>

#include "base/RunMode.h"
#include "base/log/LogWriter.h"
#include "platform/Event.h"
#include "platform/Mutex.h"

namespace halvex {

namespace {

// Timeouts of at least this many milliseconds show the countdown line; shorter ones wait without
// it.
constexpr uint32_t kCountdownFrom = 2000;

// Shared by every notice call; each field is read and written only under lock.
struct Terminal {
    CMutex lock;
    INoticePresenter* presenter GUARDED_BY(lock) = nullptr;
    int input GUARDED_BY(lock) = STDIN_FILENO;
    std::FILE* output GUARDED_BY(lock) = stderr;
    CEvent* cancel GUARDED_BY(lock) = nullptr;
};

Terminal& TheTerminal() {
    static Terminal terminal;
    return terminal;
}

const char* LabelOf(int answer) {
    switch (answer) {
        case kAnswerYes: return "Yes";
        case kAnswerNo: return "No";
        // kAnswerOk and any unknown value read as "OK".
        default: return "OK";
    }
}

enum class Reading { kLine, kTimedOut, kNoAnswer };

// Reads one line from the terminal within timeoutMs (0: no limit); the countdown line is
// redrawn each second meanwhile. The end of input and a stop request are no answer: a
// question is never taken as answered by a closed or absent terminal.
Reading ReadAnswerLine(Terminal& terminal, uint32_t timeoutMs, int defaultAnswer, std::string& line)
    REQUIRES(terminal.lock) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // This is -1 when no cancel event is set; poll ignores a negative descriptor, so only the
    // input is watched.
    const int cancelFd = terminal.cancel ? terminal.cancel->ReadableFd() : -1;
    for (;;) {
        int waitMs = -1;
        if (timeoutMs != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // The deadline passed without a line, and the caller keeps the default answer.
            if (left <= 0) return Reading::kTimedOut;
            if (timeoutMs >= kCountdownFrom) {
                std::fprintf(terminal.output, "\r%s ",
                             CountdownLine(static_cast<uint32_t>((left + 999) / 1000), defaultAnswer).c_str());
                std::fflush(terminal.output);
                // Waits only until the next whole second of time left, so the line redraws on
                // time: with 2300 ms left it waits 300 ms, and with 2000 ms left a full 1000.
                waitMs = static_cast<int>((left - 1) % 1000 + 1);
            } else {
                waitMs = static_cast<int>(left);
            }
        }
        pollfd fds[2] = {{terminal.input, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, waitMs);
        // A poll error, or any event on the cancel descriptor, is no answer even when input is
        // also ready.
        if (ready < 0 || fds[1].revents != 0) return Reading::kNoAnswer;
        // A wait that timed out loops to redraw the countdown or to notice the deadline.
        if (ready == 0) continue;
        char c = 0;
        line.clear();
        while (::read(terminal.input, &c, 1) == 1 && c != '\n') line += c;
        // Input that ended before anything was read is no answer; text cut short by the end of
        // input still counts as a line.
        return c == '\n' || !line.empty() ? Reading::kLine : Reading::kNoAnswer;
    }
}

int Present(const std::string& text, const std::string& caption, int dialogType, uint32_t timeoutMs) {
    Terminal& terminal = TheTerminal();
    CMutexLock guard(terminal.lock);
    if (INoticePresenter* presenter = terminal.presenter) {
        guard.Unlock();  // the presenter waits for the operator
        return presenter->Present(text, caption, dialogType, timeoutMs);
    }
    std::fprintf(terminal.output, "\n[%s] %s\n", caption.c_str(), text.c_str());
    // A notice needs only Enter; a question also takes y or n.
    if (dialogType == kAnswerOk)
        std::fprintf(terminal.output, "Press Enter for \"OK\".\n");
    else
        std::fprintf(terminal.output, "Answer y (Yes) or n (No); Enter takes \"%s\".\n", LabelOf(dialogType));
    std::fflush(terminal.output);

    // Starts at the default, which stands on a timeout, an empty line, or a reply not starting
    // with y or n.
    int answer = dialogType;
    std::string line;
    const Reading reading = ReadAnswerLine(terminal, timeoutMs, dialogType, line);
    // A notice stays kAnswerOk even when input ended or it was cancelled; only questions report
    // kAnswerNone.
    if (reading == Reading::kNoAnswer && dialogType != kAnswerOk) answer = kAnswerNone;
    if (reading == Reading::kLine && dialogType != kAnswerOk && !line.empty()) {
        // Only the first character counts, with case ignored: "Yes", "y" and "yep" all answer yes.
        const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
        if (first == 'y') answer = kAnswerYes;
        if (first == 'n') answer = kAnswerNo;
    }
    // Ends the countdown or answer line so later output starts on a fresh line.
    std::fprintf(terminal.output, "\n");
    std::fflush(terminal.output);
    return answer;
}

// Set on the main thread before any worker exists; only read afterwards.
std::function<void(const std::string&)>& StatusReporter() {
    static std::function<void(const std::string&)> reporter;
    return reporter;
}

void ReportStatus(const std::string& text) {
    // With no reporter set, nothing is reported.
    if (StatusReporter()) StatusReporter()(text);
}

}  // namespace

void NotifyUser(const std::string& text, const std::string& caption, bool alsoLog, bool silent, uint32_t timeoutMs) {
    ReportStatus(text);
    // Logged before the silent check, so silent notices still reach the log.
    if (alsoLog) CLogWriter::Instance().Log("%s", text.c_str());
    if (silent) return;
    Present(text, caption, kAnswerOk, timeoutMs);
}

int AskUser(const std::string& text, const std::string& caption, bool silent, int dialogType, uint32_t timeoutMs) {
    ReportStatus(text);
    // A silent question answers its default at once, seen only by the status reporter.
    if (silent) return dialogType;
    return Present(text, caption, dialogType, timeoutMs);
}

void ShowProgress(const std::string& text) {
    ReportStatus(text);
    // Service mode shows no progress line, though the status reporter above still gets it.
    if (IsServiceMode()) return;
    Terminal& terminal = TheTerminal();
    CMutexLock guard(terminal.lock);
    if (INoticePresenter* presenter = terminal.presenter) {
        // As in Present, the lock is released before the presenter runs.
        guard.Unlock();
        presenter->ShowProgress(text);
        return;
    }
    std::fprintf(terminal.output, "%s\n", text.c_str());
    std::fflush(terminal.output);
}

void SetNoticeCancel(CEvent* cancel) {
    Terminal& terminal = TheTerminal();
    CMutexLock guard(terminal.lock);
    terminal.cancel = cancel;
}

int NoticeCancelFd() {
    Terminal& terminal = TheTerminal();
    CMutexLock guard(terminal.lock);
    // The event is looked up under the lock on each call, so the result follows the latest
    // SetNoticeCancel.
    return terminal.cancel ? terminal.cancel->ReadableFd() : -1;
}

void SetNoticeTerminal(int inputFd, std::FILE* output) {
    Terminal& terminal = TheTerminal();
    CMutexLock guard(terminal.lock);
    terminal.input = inputFd;
    terminal.output = output;
}

std::string CountdownLine(uint32_t secondsLeft, int dialogType) {
    return std::to_string(secondsLeft) + " seconds until \"" + LabelOf(dialogType) + "\" is automatically selected";
}

void SetNoticePresenter(INoticePresenter* presenter) {
    Terminal& terminal = TheTerminal();
    CMutexLock guard(terminal.lock);
    terminal.presenter = presenter;
}

void SetStatusReporter(std::function<void(const std::string&)> report) { StatusReporter() = std::move(report); }

}  // namespace halvex

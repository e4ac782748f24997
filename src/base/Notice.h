#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace halvex {

class CEvent;

// The server's message box on the terminal: a notice or a question, with an optional
// countdown that answers with the default when it runs out. Silent calls show nothing
// and answer the default at once (service mode). Called from the main thread.

constexpr const char* kNoticeCaption = "FDMS (Dozazirir)";

// kAnswerNone: a question that nobody answered (input ended, or a stop was asked for).
enum NoticeAnswer : int { kAnswerNone = 0, kAnswerOk = 1, kAnswerYes = 6, kAnswerNo = 7 };

// Shows text (and copies it into the log when alsoLog is set). timeoutMs 0 waits for
// Enter; 2000 or more shows the countdown line.
void NotifyUser(const std::string& text, const std::string& caption, bool alsoLog, bool silent, uint32_t timeoutMs = 0);

// Asks a question of type kAnswerOk, kAnswerYes or kAnswerNo (the type is the default
// answer). Returns kAnswerOk, kAnswerYes or kAnswerNo; the default when a countdown ran
// out; kAnswerNone when the terminal's input ended or the cancel event was set first.
int AskUser(const std::string& text, const std::string& caption, bool silent, int dialogType, uint32_t timeoutMs = 0);

// "N seconds until "OK" is automatically selected": the countdown line of a dialog whose
// default answer (its type) is dialogType.
std::string CountdownLine(uint32_t secondsLeft, int dialogType);

// The progress line of the start and stop sequences; shown only when interactive.
void ShowProgress(const std::string& text);

// Where every progress line, notice and question is also reported, in every mode (the
// service manager's status line); none by default. Set before the interfaces start.
void SetStatusReporter(std::function<void(const std::string&)> report);

// A screen that shows the message box and the progress line itself (the full-screen
// terminal monitor). Present is called on the thread that asks and returns the answer.
class INoticePresenter {
public:
    virtual ~INoticePresenter() = default;
    virtual int Present(const std::string& text, const std::string& caption, int dialogType, uint32_t timeoutMs) = 0;
    virtual void ShowProgress(const std::string& text) = 0;
};

// Hands notices, questions and progress lines to a presenter instead of printing plain
// lines; nullptr goes back to plain lines. Set on the main thread while no notice is up.
void SetNoticePresenter(INoticePresenter* presenter);

// An event that ends every notice and question shown on the terminal at once (a stop
// asked for); nullptr for none. Set on the main thread while no notice is up.
void SetNoticeCancel(CEvent* cancel);

// Where the terminal dialogue reads and writes: standard input and error unless a test
// points them elsewhere.
void SetNoticeTerminal(int inputFd, std::FILE* output);

}  // namespace halvex

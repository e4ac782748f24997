#include "app/monitor/TerminalMonitor.h"

#include <curses.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/monitor/MonitorAlerts.h"

namespace halvex {

namespace {

constexpr const char* kListHeading = "Network Traffic";
constexpr size_t kCentredUpTo = 40;
constexpr int kDialogMinWidth = 50;
constexpr int kBottomRows = 3;  // the batch's counts, the progress line and the key help
constexpr const char* kKeyHelpLine = "q or F10 quits   ? help";
constexpr const char* kHelpCaption = "Keys";
const std::vector<std::string> kHelpLines = {
    "q or F10   stop the server and quit",
    "Ctrl-C     the same, also while a dialog is open",
    "?          show or hide these keys",
    "In a dialog: Y Yes, N No, O OK, Enter or space the default",
};

// Set while the terminal is ours, so that an exit without Close still gives it back.
std::atomic<bool> g_terminalTaken{false};

void RestoreTerminalAtExit() {
    if (g_terminalTaken.exchange(false)) endwin();
}

// The dialog text's lines (the texts use CR LF between lines).
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

void PutLine(int row, int column, const std::string& text, int width) {
    if (width > 0) mvaddnstr(row, column, text.c_str(), width);
}

// A framed box centred on the screen, `lines` plus `extraRows` high inside its frame, with
// the caption in its top edge; the caller draws into it and deletes it. Null when it
// cannot be made.
WINDOW* OpenBox(const std::string& caption, const std::vector<std::string>& lines, int extraRows, int& width) {
    size_t longest = caption.size() + 4;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    width = std::min(COLS, std::max(kDialogMinWidth, static_cast<int>(longest) + 4));
    const int height = static_cast<int>(lines.size()) + extraRows;
    const int top = std::max(0, (LINES - height) / 2);
    const int left = std::max(0, (COLS - width) / 2);
    // A window inside the screen's own: what is drawn here is refreshed with the rest.
    WINDOW* frame = derwin(stdscr, std::min(height, LINES), width, top, left);
    if (frame == nullptr) return nullptr;
    werase(frame);
    // Plain characters: the frame looks the same on every terminal and in a captured pane.
    wborder(frame, '|', '|', '-', '-', '+', '+', '+', '+');
    mvwaddnstr(frame, 0, 2, (" " + caption + " ").c_str(), width - 4);
    return frame;
}

// The bytes this terminal sends for F10 (empty when its description has none).
std::string F10Sequence() {
    const char* sequence = tigetstr("kf10");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): (char*)-1 is the terminfo library's "not a string".
    return sequence == nullptr || sequence == reinterpret_cast<const char*>(-1) ? std::string() : sequence;
}

}  // namespace

CTerminalMonitor::CTerminalMonitor(CMonitorModel& model, CMonitorView& view, const IClock& clock)
    : model_(model),
      view_(view),
      keys_(STDIN_FILENO),
      dialog_(
          model, [this] { view_.Redraw(); }, keys_, clock) {}

CTerminalMonitor::~CTerminalMonitor() { Close(); }

bool CTerminalMonitor::Open() {
    if (open_) return true;
    if (newterm(nullptr, stdout, stdin) == nullptr) return false;
    cbreak();
    noecho();
    nonl();
    curs_set(0);
    static const bool registered = std::atexit(RestoreTerminalAtExit) == 0;
    (void)registered;
    g_terminalTaken = true;
    open_ = true;
    SetNoticePresenter(this);
    resizeWatch_.Start([this] {
        resized_ = true;
        view_.Redraw();
    });
    // Quitting by key is a Ctrl-C: the main thread stops the interfaces and ends the program.
    monitorKeys_ = std::make_unique<CMonitorKeys>(
        STDIN_FILENO, F10Sequence(), [] { ::kill(::getpid(), SIGINT); },
        [this] {
            model_.ToggleHelp();
            view_.Redraw();
        });
    monitorKeys_->Start();
    return true;
}

void CTerminalMonitor::Close() {
    if (!open_) return;
    monitorKeys_.reset();
    resizeWatch_.Stop();
    SetNoticePresenter(nullptr);
    open_ = false;
    if (g_terminalTaken.exchange(false)) endwin();
}

void CTerminalMonitor::FitToTerminal() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
    resizeterm(size.ws_row, size.ws_col);
    clearok(curscr, TRUE);  // the terminal's old picture is no guide to what is on it now
}

void CTerminalMonitor::Draw(const MonitorSnapshot& snapshot) {
    if (resized_.exchange(false)) FitToTerminal();
    erase();
    const int width = COLS;
    attron(A_REVERSE);
    mvhline(0, 0, ' ', width);
    PutLine(0, 0, snapshot.title, width);
    attroff(A_REVERSE);
    attron(A_BOLD);
    PutLine(1, 0, kListHeading, width);
    attroff(A_BOLD);
    // Below the traffic, bottom up: the progress line, the batch's counts, and what waits
    // for an operator above them, in front of the traffic.
    const int fixedRows = 2 + kBottomRows;
    const std::vector<std::string> alerts = OperatorAlerts(snapshot.facts);
    const int alertRows = std::min(static_cast<int>(alerts.size()), std::max(0, LINES - fixedRows));
    const int listRows = std::max(0, LINES - fixedRows - alertRows);
    for (int row = 0; row < listRows && row < static_cast<int>(snapshot.traffic.size()); ++row)
        PutLine(2 + row, 0, snapshot.traffic[static_cast<size_t>(row)], width);
    attron(A_BOLD | A_REVERSE);
    for (int row = 0; row < alertRows; ++row)
        PutLine(LINES - kBottomRows - alertRows + row, 0, alerts[static_cast<size_t>(row)], width);
    attroff(A_BOLD | A_REVERSE);
    PutLine(LINES - 3, 0, BatchCountsLine(snapshot.facts), width);
    attron(A_DIM);
    PutLine(LINES - 2, 0, snapshot.progress.empty() ? snapshot.lastOutcome : snapshot.progress, width);
    attroff(A_DIM);
    PutLine(LINES - 1, 0, kKeyHelpLine, width);
    if (snapshot.helpShown) DrawHelp();
    if (snapshot.dialog.shown) DrawDialog(snapshot.dialog);
    refresh();
}

void CTerminalMonitor::DrawHelp() {
    int width = 0;
    WINDOW* frame = OpenBox(kHelpCaption, kHelpLines, 4, width);
    if (frame == nullptr) return;
    for (size_t i = 0; i < kHelpLines.size(); ++i)
        mvwaddnstr(frame, 2 + static_cast<int>(i), 2, kHelpLines[i].c_str(), width - 3);
    delwin(frame);
}

void CTerminalMonitor::DrawDialog(const DialogState& dialog) {
    const std::vector<std::string> lines = TextLines(dialog.text);
    int width = 0;
    WINDOW* frame = OpenBox(dialog.caption, lines, 6, width);
    if (frame == nullptr) return;
    const bool centred = dialog.text.size() <= kCentredUpTo;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int column = centred ? std::max(2, (width - static_cast<int>(lines[i].size())) / 2) : 2;
        mvwaddnstr(frame, 2 + static_cast<int>(i), column, lines[i].c_str(), width - column - 1);
    }
    const int row = 2 + static_cast<int>(lines.size());
    if (!dialog.countdown.empty())
        mvwaddnstr(frame, row, std::max(2, (width - static_cast<int>(dialog.countdown.size())) / 2),
                   dialog.countdown.c_str(), width - 3);
    const std::string buttons = dialog.dialogType == kAnswerOk ? "[ OK ]" : "[ Yes ]   [ No ]";
    const std::string defaultLabel = dialog.dialogType == kAnswerOk    ? "[ OK ]"
                                     : dialog.dialogType == kAnswerYes ? "[ Yes ]"
                                                                       : "[ No ]";
    const int buttonsAt = std::max(2, (width - static_cast<int>(buttons.size())) / 2);
    mvwaddnstr(frame, row + 1, buttonsAt, buttons.c_str(), width - buttonsAt - 1);
    wattron(frame, A_REVERSE);
    mvwaddnstr(frame, row + 1, buttonsAt + static_cast<int>(buttons.find(defaultLabel)), defaultLabel.c_str(),
               width - buttonsAt - 1);
    wattroff(frame, A_REVERSE);
    delwin(frame);
}

int CTerminalMonitor::Present(const std::string& text, const std::string& caption, int dialogType, uint32_t timeoutMs) {
    CMutexLock guard(askLock_);
    if (monitorKeys_) monitorKeys_->Pause();
    const int answer = dialog_.Ask(text, caption, dialogType, timeoutMs);
    if (monitorKeys_) monitorKeys_->Resume();
    return answer;
}

void CTerminalMonitor::ShowProgress(const std::string& text) {
    model_.SetProgress(text);
    view_.Redraw();
}

}  // namespace halvex

#include "app/monitor/NoticeDialog.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "base/Notice.h"
#include "base/NoticeCancel.h"
#include "platform/Tick.h"

namespace halvex {

namespace {

constexpr int kUnanswered = 0;

}  // namespace

CDescriptorKeys::CDescriptorKeys(int fd) : fd_(fd) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    stopSignals_ = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
}

CDescriptorKeys::~CDescriptorKeys() {
    if (stopSignals_ >= 0) ::close(stopSignals_);
}

int CDescriptorKeys::WaitKey(uint32_t timeoutMs) {
    // The server's signal thread takes a stop signal at once and sets the notices' cancel
    // event; the signal descriptor serves where no such thread runs.
    pollfd fds[3] = {{fd_, POLLIN, 0}, {stopSignals_, POLLIN, 0}, {NoticeCancelFd(), POLLIN, 0}};
    const int waitMs = timeoutMs == kForever ? -1 : static_cast<int>(timeoutMs);
    const int ready = ::poll(fds, 3, waitMs);
    if (ready == 0) return kNoKey;
    if (ready > 0 && ((fds[1].revents | fds[2].revents) & POLLIN) != 0) return kInterrupted;
    unsigned char key = 0;
    if (ready < 0 || ::read(fd_, &key, 1) != 1) return kEndOfInput;
    return key;
}

int CNoticeDialog::AnswerFor(int key, int dialogType) const {
    switch (key) {
        case 'y':
        case 'Y': return dialogType == kAnswerOk ? kUnanswered : kAnswerYes;
        case 'n':
        case 'N': return dialogType == kAnswerOk ? kUnanswered : kAnswerNo;
        case 'o':
        case 'O': return dialogType == kAnswerOk ? kAnswerOk : kUnanswered;
        case '\n':
        case '\r':
        case ' ': return dialogType;
        default: return kUnanswered;
    }
}

int CNoticeDialog::Ask(const std::string& text, const std::string& caption, int dialogType, uint32_t timeoutMs) {
    DialogState dialog;
    dialog.caption = caption;
    dialog.text = text;
    dialog.dialogType = dialogType;
    model_.ShowDialog(dialog);
    const int answer = Wait(dialogType, timeoutMs);
    model_.CloseDialog();
    redraw_();
    return answer;
}

int CNoticeDialog::Wait(int dialogType, uint32_t timeoutMs) {
    const uint32_t shownAt = clock_.TickCount();
    for (;;) {
        uint32_t waitMs = IKeySource::kForever;
        if (timeoutMs != 0) {
            const uint32_t elapsed = TickElapsed(shownAt, clock_.TickCount());
            if (elapsed >= timeoutMs) return dialogType;
            const uint32_t left = timeoutMs - elapsed;
            waitMs = left;
            if (timeoutMs >= kCountdownFromMs) {
                model_.SetCountdown(CountdownLine((left + 999) / 1000, dialogType));
                waitMs = (left - 1) % 1000 + 1;  // until the next whole second
            }
        }
        redraw_();
        const int key = keys_.WaitKey(waitMs);
        // Nobody is left to confirm anything (the terminal went away), or the operator wants
        // the server stopped: a question is answered No, as a service answers it, so that a
        // Retry question cannot loop without end.
        if (key == IKeySource::kEndOfInput || key == IKeySource::kInterrupted)
            return dialogType == kAnswerOk ? kAnswerOk : kAnswerNo;
        if (key == IKeySource::kNoKey) continue;
        const int answer = AnswerFor(key, dialogType);
        if (answer != kUnanswered) return answer;
    }
}

}  // namespace halvex

/*
 * Drives the terminal notice dialog with a scripted operator and a manual clock. Each case checks
 * the answer it returns, the countdown lines the monitor model shows while it waits, and that the
 * dialog is shown first and hidden last. Each table row gives a dialog type, a time-out and a key
 * script. The redraw callback snapshots the model after every change, so the test sees each state
 * in order. Two more tests check that a dialog without a time-out waits without limit for every
 * key, and that service mode skips the notice presenter.
 */
#include "app/monitor/NoticeDialog.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/Notice.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// The operator's keys as a script; a wait with no key left runs out at once and moves the
// clock by its length (a wait without limit then means end of input). Ctrl-C in the script
// stands for the interrupt signal.
class ScriptedKeys final : public IKeySource {
public:
    // Copies the script into a deque so keys are taken from the front, in script order.
    ScriptedKeys(CManualClock& clock, std::string keys) : clock_(clock), keys_(keys.begin(), keys.end()) {}
    int WaitKey(uint32_t timeoutMs) override {
        waits.push_back(timeoutMs);
        if (!keys_.empty()) {
            // The cast through unsigned char keeps bytes above 127 from turning into negative
            // ints.
            const int key = static_cast<unsigned char>(keys_.front());
            keys_.pop_front();
            return key == kCtrlC ? kInterrupted : key;
        }
        // With no keys left, an unlimited wait ends the input. A limited wait lets its full time
        // pass on the manual clock, so a countdown moves on without real sleeping.
        if (timeoutMs == kForever) return kEndOfInput;
        clock_.Advance(timeoutMs);
        return kNoKey;
    }
    // Every time-out asked for, in call order, so a test can check how the dialog waited.
    std::vector<uint32_t> waits;
    static constexpr int kCtrlC = 3;

private:
    CManualClock& clock_;
    std::deque<char> keys_;
};

struct DialogCase {
    const char* name;
    int dialogType;
    uint32_t timeoutMs;
    const char* keys;
    int answer;
    std::vector<std::string> countdowns;  // every countdown line shown, in order
};

// Countdown rows show one line per whole second left: 5000 ms gives five lines from 5 down to 1,
// 2000 ms gives two, and 1500 ms gives none. A key pressed during a countdown stops it after its
// first line. End of input and Ctrl-C (byte 3) never confirm a Yes default: a question gets No and
// a notice gets OK.
const DialogCase kDialogCases[] = {
    {"NoticeCountsDownFromFiveAndClosesItself",
     kAnswerOk,
     5000,
     "",
     kAnswerOk,
     {"5 seconds until \"OK\" is automatically selected", "4 seconds until \"OK\" is automatically selected",
      "3 seconds until \"OK\" is automatically selected", "2 seconds until \"OK\" is automatically selected",
      "1 seconds until \"OK\" is automatically selected"}},
    {"QuestionCountdownNamesTheDefault",
     kAnswerNo,
     2000,
     "",
     kAnswerNo,
     {"2 seconds until \"No\" is automatically selected", "1 seconds until \"No\" is automatically selected"}},
    {"ShortTimeOutHasNoCountdown", kAnswerYes, 1500, "", kAnswerYes, {}},
    {"YesKeyAnswersYes", kAnswerNo, 0, "y", kAnswerYes, {}},
    {"NoKeyAnswersNo", kAnswerYes, 0, "N", kAnswerNo, {}},
    {"EnterTakesTheDefaultButton", kAnswerYes, 0, "\r", kAnswerYes, {}},
    {"KeyBeforeTheCountdownEnds",
     kAnswerYes,
     5000,
     "n",
     kAnswerNo,
     {"5 seconds until \"Yes\" is automatically selected"}},
    {"NoticeIgnoresYesAndNo", kAnswerOk, 0, "ynxo", kAnswerOk, {}},
    {"EndOfInputAnswersNo", kAnswerNo, 0, "", kAnswerNo, {}},
    {"EndOfInputNeverConfirmsAYesDefault", kAnswerYes, 0, "", kAnswerNo, {}},
    {"EndOfInputClosesANotice", kAnswerOk, 0, "", kAnswerOk, {}},
    {"InterruptNeverConfirmsAYesDefault", kAnswerYes, 0, "\x03y", kAnswerNo, {}},
    {"InterruptEndsACountdown",
     kAnswerOk,
     5000,
     "\x03",
     kAnswerOk,
     {"5 seconds until \"OK\" is automatically selected"}},
};

class NoticeDialogTest : public testing::TestWithParam<DialogCase> {
protected:
    CManualClock clock_{0xFFFFF000u};  // the countdown runs across the tick's wrap
    CMonitorModel model_;
    std::vector<std::string> countdowns_;
    std::vector<bool> shown_;
    // Records the shown flag of every redraw. A countdown line is kept only when it differs from
    // the last one kept, because several redraws can carry the same text.
    void Redrawn() {
        const DialogState dialog = model_.Snapshot().dialog;
        shown_.push_back(dialog.shown);
        if (dialog.shown && !dialog.countdown.empty() &&
            (countdowns_.empty() || countdowns_.back() != dialog.countdown))
            countdowns_.push_back(dialog.countdown);
    }
};

TEST_P(NoticeDialogTest, AnswersAndCountsDown) {
    const DialogCase& c = GetParam();
    // The script and the dialog share one clock, so each wait moves the same clock the dialog
    // reads.
    ScriptedKeys keys(clock_, c.keys);
    CNoticeDialog dialog(
        model_, [this] { Redrawn(); }, keys, clock_);
    EXPECT_EQ(dialog.Ask("Host unreachable\r\n   Retry?", "FDMS (Dozazirir)", c.dialogType, c.timeoutMs), c.answer);
    EXPECT_EQ(countdowns_, c.countdowns);
    // The dialog must have been drawn at least once. The first redraw shows it and the last one
    // hides it.
    ASSERT_FALSE(shown_.empty());
    EXPECT_TRUE(shown_.front());
    EXPECT_FALSE(shown_.back()) << "the dialog closes";
    EXPECT_FALSE(model_.Snapshot().dialog.shown);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, NoticeDialogTest, testing::ValuesIn(kDialogCases), CaseName());

TEST(NoticeDialogWaitTest, WithoutTimeOutWaitsForTheOperatorOnly) {
    CManualClock clock;
    CMonitorModel model;
    ScriptedKeys keys(clock, "xy\r");
    CNoticeDialog dialog(
        model, [] {}, keys, clock);
    EXPECT_EQ(dialog.Ask("Configuration not Set!", "FDMS (Dozazirir)", kAnswerOk, 0), kAnswerOk);
    // One unlimited wait per key: a notice ignores x and y, Enter ends it, and no wait carries a
    // time-out.
    EXPECT_EQ(keys.waits, (std::vector<uint32_t>{IKeySource::kForever, IKeySource::kForever, IKeySource::kForever}));
}

// A presenter that records whether anybody asked it.
class CountingPresenter final : public INoticePresenter {
public:
    // Answers Yes whatever it is asked, so a Yes result proves the presenter was reached rather
    // than the default taken.
    int Present(const std::string&, const std::string&, int, uint32_t) override {
        ++presented;
        return kAnswerYes;
    }
    void ShowProgress(const std::string&) override { ++progress; }
    int presented = 0;
    int progress = 0;
};

TEST(NoticePresenterTest, ServiceModeAsksNobodyAndTakesTheDefault) {
    CountingPresenter presenter;
    SetNoticePresenter(&presenter);
    // With the third argument true, AskUser returns the given default without calling the
    // presenter, and the NotifyUser call below does not reach it either.
    EXPECT_EQ(AskUser("Retry?", kNoticeCaption, true, kAnswerNo), kAnswerNo);
    NotifyUser("quiet", kNoticeCaption, false, true, 5000);
    EXPECT_EQ(presenter.presented, 0);
    EXPECT_EQ(AskUser("Retry?", kNoticeCaption, false, kAnswerNo), kAnswerYes);
    EXPECT_EQ(presenter.presented, 1);
    // Clears the global presenter so no later code calls into this object once it is destroyed.
    SetNoticePresenter(nullptr);
}

}  // namespace
}  // namespace halvex::test

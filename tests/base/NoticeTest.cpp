#include "base/Notice.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/Event.h"

namespace halvex {
namespace {

// Drives the terminal dialogue through a pipe (the operator's keys) and a temporary file
// (the screen).
class NoticeTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(keys_), 0);
        screen_ = std::tmpfile();
        SetNoticeTerminal(keys_[0], screen_);
    }
    void TearDown() override {
        SetNoticeTerminal(STDIN_FILENO, stderr);
        ::close(keys_[0]);
        ::close(keys_[1]);
        std::fclose(screen_);
    }
    void Type(const std::string& text) {
        ASSERT_EQ(::write(keys_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string Screen() {
        std::fflush(screen_);
        std::rewind(screen_);
        std::string text;
        for (int c = std::fgetc(screen_); c != EOF; c = std::fgetc(screen_)) text += static_cast<char>(c);
        return text;
    }

    int keys_[2] = {-1, -1};
    std::FILE* screen_ = nullptr;
};

TEST_F(NoticeTest, SilentCallsShowNothingAndTakeTheDefault) {
    NotifyUser("quiet", kNoticeCaption, false, true);
    EXPECT_EQ(AskUser("Retry?", kNoticeCaption, true, kAnswerNo), kAnswerNo);
    EXPECT_EQ(AskUser("Retry?", kNoticeCaption, true, kAnswerYes), kAnswerYes);
    EXPECT_EQ(Screen(), "");
}

TEST_F(NoticeTest, TypedAnswerWins) {
    Type("n\n");
    EXPECT_EQ(AskUser("Host unreachable\r\n   Retry?", kNoticeCaption, false, kAnswerYes), kAnswerNo);
    EXPECT_NE(Screen().find("[FDMS (Dozazirir)] Host unreachable"), std::string::npos);
}

TEST_F(NoticeTest, CountdownEndsWithTheDefaultAnswer) {
    EXPECT_EQ(AskUser("Retry?", kNoticeCaption, false, kAnswerYes, 2000), kAnswerYes);
    const std::string screen = Screen();
    EXPECT_NE(screen.find("2 seconds until \"Yes\" is automatically selected"), std::string::npos) << screen;
    EXPECT_NE(screen.find("1 seconds until \"Yes\" is automatically selected"), std::string::npos) << screen;
}

TEST_F(NoticeTest, ShortTimeOutHasNoCountdownLine) {
    NotifyUser("Brief", kNoticeCaption, false, false, 50);
    EXPECT_EQ(Screen().find("automatically selected"), std::string::npos);
}

// A closed or absent terminal (nohup, cron, "< /dev/null") answers nothing: taking the
// default there let a start retry without end.
TEST_F(NoticeTest, EndOfInputIsNoAnswer) {
    ::close(keys_[1]);
    keys_[1] = ::open("/dev/null", O_WRONLY);
    EXPECT_EQ(AskUser("Retry?", kNoticeCaption, false, kAnswerYes), kAnswerNone);
    EXPECT_EQ(AskUser("Retry?", kNoticeCaption, false, kAnswerNo, 3000), kAnswerNone);
}

// A stop asked for ends a question and a notice that wait for the operator at once, even
// while the input stays open with nothing typed.
TEST_F(NoticeTest, CancelEventEndsTheWaitWithoutAnswer) {
    CEvent stop(CEvent::Reset::Manual);
    SetNoticeCancel(&stop);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.Set();
    });
    EXPECT_EQ(AskUser("Retry?", kNoticeCaption, false, kAnswerYes), kAnswerNone);
    NotifyUser("Press Enter", kNoticeCaption, false, false);  // returns: the event is set
    stopper.join();
    SetNoticeCancel(nullptr);
}

}  // namespace
}  // namespace halvex

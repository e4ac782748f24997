#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/TermiosLine.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// A pseudo-terminal: the line under test opens its terminal side by path, the test keeps
// the other side.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) path_ = ::ptsname(master_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
    }
    const std::string& Path() const { return path_; }
    int Master() const { return master_; }

    // The terminal side opened as a line with these settings; nullptr (and a failure) when not.
    std::unique_ptr<CTermiosLine> OpenLine(const SerialSettings& settings) const {
        std::string error;
        auto line = CTermiosLine::Open(path_, error);
        if (!line || !line->Configure(settings, error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return line;
    }

    // Reads what arrives within timeoutMs (until `size` bytes).
    std::string Read(size_t size, int timeoutMs) const {
        std::string got;
        pollfd entry{master_, POLLIN, 0};
        char buffer[256];
        while (got.size() < size && ::poll(&entry, 1, timeoutMs) == 1) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int master_ = -1;
    std::string path_;
};

// A pseudo-terminal keeps the speed, the stop bits and raw mode; it forces 8 bits without
// parity whatever it is asked for, there being no wire.
struct LineCase {
    const char* name;
    SerialSettings settings;
    speed_t speed;
    bool twoStopBits;
};

const LineCase kLineCases[] = {
    {"SevenEvenOne", {19200, 'E', 7, 1}, B19200, false},
    {"EightNoneTwo", {9600, 'N', 8, 2}, B9600, true},
    {"SevenOddOne", {115200, 'O', 7, 1}, B115200, false},
};

class TermiosLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(TermiosLineTest, LineSettingsReachTheDevice) {
    const LineCase& c = GetParam();
    PseudoTerminal terminal;
    auto line = terminal.OpenLine(c.settings);
    ASSERT_TRUE(line);
    termios applied{};
    ASSERT_EQ(::tcgetattr(line->Fd(), &applied), 0);
    EXPECT_EQ(::cfgetospeed(&applied), c.speed);
    EXPECT_EQ((applied.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO), 0u) << "raw mode";
}

INSTANTIATE_TEST_SUITE_P(Settings, TermiosLineTest, ::testing::ValuesIn(kLineCases), CaseName());

TEST(TermiosLineDataTest, BytesPassBothWaysUntranslated) {
    PseudoTerminal terminal;
    auto line = terminal.OpenLine(SerialSettings{});
    ASSERT_TRUE(line);

    const std::string out =
        "ATZ\r\x02"
        "E.1\x03";
    ASSERT_EQ(line->Write(out.data(), out.size()), static_cast<long>(out.size()));
    EXPECT_EQ(terminal.Read(out.size(), 2000), out);

    const std::string in = "OK\r\n";
    ASSERT_EQ(::write(terminal.Master(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
    pollfd entry{line->Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 2000), 1);
    EXPECT_EQ(line->Pending(), static_cast<long>(in.size()));
    char buffer[16];
    ASSERT_EQ(line->Read(buffer, sizeof buffer), static_cast<long>(in.size()));
    EXPECT_EQ(std::string(buffer, in.size()), in);
    EXPECT_EQ(line->Read(buffer, sizeof buffer), 0) << "nothing more waiting";
}

// A pseudo-terminal has no modem lines: their calls fail and say so instead of
// reporting lines that are not there.
TEST(TermiosLineDataTest, ModemLineCallsFailCleanlyWithoutModemLines) {
    PseudoTerminal terminal;
    auto line = terminal.OpenLine(SerialSettings{});
    ASSERT_TRUE(line);
    ModemLines lines;
    EXPECT_FALSE(line->ReadModemLines(lines));
    EXPECT_FALSE(line->SetDtr(false));
    EXPECT_FALSE(line->SetDtr(true));
}

TEST(TermiosLineDataTest, MissingDeviceIsNamedInTheError) {
    std::string error;
    EXPECT_FALSE(CTermiosLine::Open("/dev/halvex-no-such-tty", error));
    EXPECT_NE(error.find("/dev/halvex-no-such-tty"), std::string::npos);
}

}  // namespace
}  // namespace halvex::test

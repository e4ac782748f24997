/*
 * Tests the serial port class against a scripted serial server, and for hang-up against the
 * simulated modem server. The device name comes from a lambda handed to CSerialPort, so each port
 * reaches its test's own peer whatever port number it opens. The cases cover which line settings
 * open, modem-line state, reading lines and OK replies, and 0xFF escaping both ways. They also
 * cover the write size limit, bad input, the stop event and both hang-up paths.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "AuthorizationModel.h"
#include "ModemServer.h"
#include "RequestJournal.h"
#include "SettlementModel.h"
#include "host/dial/SerialPort.h"
#include "platform/Clock.h"
#include "platform/TelnetCodes.h"
#include "support/CaseName.h"
#include "support/SerialPeer.h"
#include "support/TempDir.h"

namespace halvex::test {
namespace {

// Carrier is not among these bits, so ports on this peer see carrier off.
constexpr uint8_t kCtsDsr = telnet::kStateCts | telnet::kStateDsr;

// The lambda ignores its port argument, so the number given to Open only matters to Open's own
// range check: 1 and 255 open, 0 and 256 fail.
CSerialPort PortOn(const std::string& device) {
    return CSerialPort([device](int) { return device; });
}

struct OpenCase {
    const char* name;
    int port;
    int baud;
    char parity;
    char dataBits;
    char stopBits;
    bool opens;
};

// The two opening rows are 19200 baud 7E1 on port 1, and 300 baud with lowercase 'n', 8 data bits
// and 2 stop bits on port 255; every failing row changes one setting of the first row to 57600
// baud, parity X, 9 data bits, 3 stop bits, or port 0 or 256.
const OpenCase kOpenCases[] = {
    {"DialSettings", 1, 19200, 'E', '7', '1', true},  {"LowerCaseParity", 255, 300, 'n', '8', '2', true},
    {"Baud57600", 1, 57600, 'E', '7', '1', false},    {"ParityX", 1, 19200, 'X', '7', '1', false},
    {"NineDataBits", 1, 19200, 'E', '9', '1', false}, {"StopBits3", 1, 19200, 'E', '7', '3', false},
    {"PortZero", 0, 19200, 'E', '7', '1', false},     {"Port256", 256, 19200, 'E', '7', '1', false},
};

class SerialPortOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SerialPortOpenTest, OnlyTheSupportedSettingsOpen) {
    const OpenCase& c = GetParam();
    SerialPeer peer(kCtsDsr);
    CSerialPort port = PortOn(peer.Device());
    EXPECT_EQ(port.Open(c.port, c.baud, c.parity, c.dataBits, c.stopBits), c.opens);
    EXPECT_EQ(port.IsOpen(), c.opens);
}

INSTANTIATE_TEST_SUITE_P(Settings, SerialPortOpenTest, ::testing::ValuesIn(kOpenCases), CaseName());

// Nothing is expected to listen on loopback port 1, so Open must fail and leave the port closed.
TEST(SerialPortDeviceTest, NoSerialServerMeansNoPort) {
    CSerialPort port = PortOn("rfc2217://127.0.0.1:1");
    EXPECT_FALSE(port.Open(1, 19200, 'E', '7', '1'));
    EXPECT_FALSE(port.IsOpen());
}

// A port open on the scripted serial server, which reports CTS and DSR.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(port_.Open(1, 19200, 'E', '7', '1')); }

    SerialPeer peer_{kCtsDsr};
    // Manual reset, so once set the event stays set and ends every later wait in the stop test,
    // not just the first.
    CEvent stop_{CEvent::Reset::Manual};
    CSerialPort port_ = PortOn(peer_.Device());
};

TEST_F(SerialPortTest, ModemLinesComeFromTheServersReport) {
    EXPECT_TRUE(port_.IsCtsOn());
    EXPECT_TRUE(port_.IsDsrOn());
    EXPECT_FALSE(port_.IsCarrierOn());
}

TEST_F(SerialPortTest, ReadLineSkipsEmptyLinesAndDropsLineEnds) {
    ASSERT_TRUE(peer_.Send("\r\n\r\nCONNECT 19200\r\n"));
    std::string line;
    // The two leading empty lines are skipped, and the first line returned is the CONNECT text
    // without its CR LF.
    EXPECT_EQ(port_.ReadLine(2000, line), CSerialPort::kDone);
    EXPECT_EQ(line, "CONNECT 19200");
}

struct OkCase {
    const char* name;
    std::string answer;
    int result;
};

// A verbal OK and the numeric result 0 both count; an OK cut short by a lone 0xFF and an ERROR
// reply never produce OK, so WaitForOk runs out its 300 ms.
const OkCase kOkCases[] = {
    {"Verbal", "\r\nOK\r\n", CSerialPort::kDone},
    {"Numeric", "0\r", CSerialPort::kDone},
    {"OkCutByAnIacHalf", std::string("O") + "\xFF", CSerialPort::kTimeout},
    {"Error", "\r\nERROR\r\n", CSerialPort::kTimeout},
};

class SerialPortOkTest : public SerialPortTest, public ::testing::WithParamInterface<OkCase> {};

TEST_P(SerialPortOkTest, WaitForOkKnowsBothResultForms) {
    ASSERT_TRUE(peer_.Send(GetParam().answer));
    EXPECT_EQ(port_.WaitForOk(300), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Answers, SerialPortOkTest, ::testing::ValuesIn(kOkCases), CaseName());

TEST_F(SerialPortTest, IacInDataIsDoubledOnTheWireAndUndoneOnArrival) {
    // The literal is split so that \xFF is not read together with the hex digit 'b' as one longer
    // escape.
    const std::string bytes =
        "a\xFF"
        "b";
    EXPECT_EQ(port_.WriteText(bytes, 2000), CSerialPort::kDone);
    EXPECT_TRUE(peer_.WaitForData(bytes, 2000)) << "the server would have taken a lone IAC as a command";
    ASSERT_TRUE(
        peer_.Send("x\xFF\xFF"
                   "y\r\n"));
    std::string line;
    EXPECT_EQ(port_.ReadLine(2000, line), CSerialPort::kDone);
    EXPECT_EQ(line,
              "x\xFF"
              "y");
}

TEST_F(SerialPortTest, AWriteTakesAtMost4095Bytes) {
    // 5000 bytes are offered but the peer must see exactly 4095: a wait for 4096 within 100 ms has
    // to fail.
    const std::string bytes(5000, 'w');
    EXPECT_EQ(port_.Write(bytes.data(), bytes.size(), 5000), CSerialPort::kDone);
    EXPECT_TRUE(peer_.WaitForData(std::string(4095, 'w'), 2000));
    EXPECT_FALSE(peer_.WaitForData(std::string(4096, 'w'), 100));
}

// Bad input from the line: endless bytes without a line end, unknown options and cut
// commands end in the stated time-outs with bounded lines.
TEST_F(SerialPortTest, EndlessBytesWithoutLineEndTimeOutWithABoundedLine) {
    // 64000 bytes with no line end; ReadLine must time out after 300 ms and keep no more than
    // kMaxLine of them.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(peer_.Send(std::string(1000, 'z')));
    std::string line;
    EXPECT_EQ(port_.ReadLine(300, line), CSerialPort::kTimeout);
    EXPECT_LE(line.size(), CSerialPort::kMaxLine);
}

TEST_F(SerialPortTest, UnknownOptionsAndSubnegotiationsAreSkipped) {
    ASSERT_TRUE(peer_.Send("\xFF\xFD\x18\xFF\xFA\x63junk\xFF\xF0\xFF\xFA\x2C\x6B"));
    // The two sends split the input in the middle of a command, so the parser's state has to carry
    // over between reads; only OK ends up in the line.
    ASSERT_TRUE(peer_.Send("\x30\xFF\xF0OK\r\n"));
    std::string line;
    EXPECT_EQ(port_.ReadLine(2000, line), CSerialPort::kDone);
    EXPECT_EQ(line, "OK");
    EXPECT_TRUE(port_.IsDsrOn()) << "an unknown report leaves the lines as they were";
}

TEST_F(SerialPortTest, StopEventEndsEveryWait) {
    port_.SetStopEvent(&stop_);
    // The event may be set before or after ReadLine starts waiting; either way it must return
    // kStopped long before its 60 s.
    std::thread stopper([this] { stop_.Set(); });
    std::string line;
    EXPECT_EQ(port_.ReadLine(60000, line), CSerialPort::kStopped);
    stopper.join();
    // The event stays set after the join, so each later call returns at once; WaitForCarrier
    // reports the stop as false.
    EXPECT_EQ(port_.WaitForOk(60000), CSerialPort::kStopped);
    EXPECT_EQ(port_.Wait(60000), CSerialPort::kStopped);
    EXPECT_FALSE(port_.WaitForCarrier(60000));
    EXPECT_EQ(port_.SendCommand("ATZ", true), CSerialPort::kStopped);
}

// The simulated modem with a call up; hang-up through DTR, or, when the modem ignores
// DTR, through the escape sequence and "ATH0".
struct HangUpCase {
    const char* name;
    bool ignoreDtr;
};

const HangUpCase kHangUpCases[] = {{"ThroughDtr", false}, {"ThroughEscapeAndAth0", true}};

class SerialPortHangUpTest : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(SerialPortHangUpTest, CallEndsAndTheModemConfirms) {
    ScopedWorkingDir dir;
    hostsim::ModemFaults faults;
    faults.ignoreDtr = GetParam().ignoreDtr;
    hostsim::CAuthorizationModel authorization(SystemClock());
    hostsim::CSettlementModel settlement;
    hostsim::CRequestJournal journal;
    std::string error;
    ASSERT_TRUE(journal.Open("journal.jsonl", error)) << error;
    hostsim::CModemServer modem(faults, authorization, settlement, journal);
    ASSERT_TRUE(modem.Start(0, error)) << error;

    CSerialPort port = PortOn("rfc2217://127.0.0.1:" + std::to_string(modem.Port()));
    port.SetHangUpTimes({300, 100, 2000});
    ASSERT_TRUE(port.Open(1, 19200, 'E', '7', '1'));
    ASSERT_EQ(port.SendCommand("ATDT5551234", true), CSerialPort::kDone);
    std::string line;
    ASSERT_EQ(port.ReadLine(2000, line), CSerialPort::kDone);
    EXPECT_EQ(line, "CONNECT 19200");
    ASSERT_TRUE(port.WaitForCarrier(2000));

    // Either path must drop carrier and make the modem count exactly one hang-up.
    EXPECT_TRUE(port.HangUp());
    EXPECT_FALSE(port.IsCarrierOn());
    EXPECT_EQ(modem.Hangups(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modems, SerialPortHangUpTest, ::testing::ValuesIn(kHangUpCases), CaseName());

}  // namespace
}  // namespace halvex::test

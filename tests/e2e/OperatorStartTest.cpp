/*
 * Runs the built server as a child process in a scratch directory and checks how its start behaves
 * when things go wrong. StartWithoutTerminalTest stores parameters with --set-param, starts the
 * server with no input or with a file of typed "y" answers, and counts the discovery errors in the
 * logs to see how many attempts were made and whether a signal cuts them short. ServiceFailureTest
 * runs one table row per way a start with /started_as_service fails: the row's arrange step
 * prepares settings, parameters, the port, the directory or a first instance, and then the test
 * drains a notify socket while the server runs. It then checks the single line on standard error,
 * a STATUS= line carrying the same reason, and the exit status.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/CaseName.h"
#include "support/NotifySocket.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

using test::BuiltProgram;
using test::ChildProcess;
using test::ReadLogs;
using test::RunProgram;
using test::WaitForLogText;

// The log prefix counted by the tests to tell how many discovery attempts failed.
constexpr const char* kDiscoveryError = "[ServiceDiscovery] FDMS/Datawire/Connect ERROR->";

// Overlapping hits are counted, because each search resumes one character past the previous hit:
// "aa" occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The server started as a new operator would start it by hand, with hosts that refuse
// every connection: parameter 10 "N" and the URLs 5 and 6 left "0", as in the README's
// first set-up. Its standard input is whatever the test gives (nohup and cron give none).
class StartWithoutTerminalTest : public testing::Test {
protected:
    // Each test gets a fresh directory whose settings use a free loopback port, and a separate run
    // of the server stores parameters 1, 2, 3 and 10 before the run under test starts.
    void SetUp() override {
        test::WriteTestSettings(dir_, test::FreeLoopbackPort());
        ASSERT_EQ(
            RunProgram(server_, {"--set-param", "1=123456789012345", "2=00000001", "3=DEMO1", "10=N"}, dir_.Path()), 0);
    }
    // The default /dev/null gives end of input on the first read, so no question the server asks
    // gets an answer.
    std::unique_ptr<ChildProcess> Start(const std::string& input = "/dev/null") {
        return std::make_unique<ChildProcess>(server_, std::vector<std::string>{}, dir_.Path(), input);
    }
    // A file of typed answers: every notice and question answered "y".
    std::string TypedYes() {
        // Forty lines are enough for several failed attempts with their notices and retry
        // questions, so the file does not run dry before the server's own bound of five.
        std::string answers;
        for (int i = 0; i < 40; ++i) answers += "y\n";
        test::WriteFile(dir_.File("answers.txt"), answers);
        return dir_.File("answers.txt");
    }

    const std::string server_ = BuiltProgram("halvex-server");
    test::ScopedTempDir dir_;
};

TEST_F(StartWithoutTerminalTest, EndOfInputAnswersNoQuestionAndTheStartIsGivenUpAtOnce) {
    auto server = Start();
    // First the server logs that it took no answer because input is not a terminal, then it gives
    // up the start; a single discovery error shows that there was no retry.
    ASSERT_TRUE(WaitForLogText(dir_.Path(), "no answer: standard input is not a terminal")) << ReadLogs(dir_.Path());
    ASSERT_TRUE(WaitForLogText(dir_.Path(), "Interfaces Stopped.")) << ReadLogs(dir_.Path());
    const std::string logs = ReadLogs(dir_.Path());
    EXPECT_EQ(Occurrences(logs, kDiscoveryError), 1u) << logs;
    EXPECT_TRUE(server->Running());  // idle, waiting for SIGHUP or a stop
    // The idle process must end with status 0 on SIGTERM.
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}

TEST_F(StartWithoutTerminalTest, TypedRetriesAreBoundedWithTheReason) {
    auto server = Start(TypedYes());
    // 30 s of waiting covers five attempts plus the pauses between them.
    ASSERT_TRUE(WaitForLogText(dir_.Path(), "Service discovery failed 5 times in a row", 30000))
        << ReadLogs(dir_.Path());
    EXPECT_EQ(Occurrences(ReadLogs(dir_.Path()), kDiscoveryError), 5u);
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0);
}

// The stop is taken in the pause between two passes, not after the start has run its course.
TEST_F(StartWithoutTerminalTest, StopDuringTheRetriesEndsTheProcess) {
    auto server = Start(TypedYes());
    // Polls every 10 ms, for about 10 s at most, until two errors are logged, so the signal
    // arrives after the retries have begun; fewer than five errors and no "failed 5 times" line
    // then prove the stop cut them short.
    for (int i = 0; i < 1000 && Occurrences(ReadLogs(dir_.Path()), kDiscoveryError) < 2; ++i) ::usleep(10000);
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
    const std::string logs = ReadLogs(dir_.Path());
    EXPECT_LT(Occurrences(logs, kDiscoveryError), 5u) << logs;
    EXPECT_EQ(logs.find("Service discovery failed 5 times"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Server Shutdown . . ."), std::string::npos) << logs;
}

// Each way a service start can fail tells why on standard error (one line), in the
// service manager's status line, and with its own exit status.
struct ServiceFailureCase {
    const char* name;
    // Prepares the fixture before the server under test starts, and before the notify socket
    // exists.
    std::function<void(class ServiceFailureTest&)> arrange;
    // The exit status the failing start must return; each row expects a different value.
    int status;
    const char* reason;  // a fragment of the stderr line and of a STATUS= line
};

class ServiceFailureTest : public testing::TestWithParam<ServiceFailureCase> {
public:
    void SetUp() override { test::WriteTestSettings(dir_, port_); }
    // The directory is made writable again in case CloseDirectory removed write access, and the
    // port held by TakeClientPort is released.
    void TearDown() override {
        ::chmod(dir_.Path().c_str(), 0700);
        if (blocker_ >= 0) ::close(blocker_);
    }

    // When discovery is wanted, parameter 10 is not stored, and the start goes on to discovery,
    // which fails in the DiscoveryFails row.
    void StoreParameters(bool discovery = false) {
        std::vector<std::string> arguments{"--set-param", "1=123456789012345", "2=00000001", "3=DEMO1"};
        if (!discovery) arguments.push_back("10=Y");
        ASSERT_EQ(RunProgram(server_, arguments, dir_.Path()), 0);
    }
    void Settings(const std::string& extra) { test::WriteTestSettings(dir_, port_, extra); }
    // Binds and listens on port_, the port written into the settings, so the server cannot listen
    // on it; the socket stays open until TearDown.
    void TakeClientPort() {
        blocker_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        ASSERT_EQ(::bind(blocker_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(blocker_, 1), 0);
    }
    // The first instance must be fully started in the same directory before the second one runs;
    // otherwise the second might not see it.
    void StartFirstInstance() {
        first_ = std::make_unique<ChildProcess>(server_, std::vector<std::string>{"--service"}, dir_.Path());
        ASSERT_TRUE(WaitForLogText(dir_.Path(), "Interfaces initialized successfully.")) << ReadLogs(dir_.Path());
    }
    // 0555 takes away write access for everyone, which is the cause of failure in
    // UnwritableWorkingDirectory.
    void CloseDirectory() { ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0); }

protected:
    const std::string server_ = BuiltProgram("halvex-server");
    test::ScopedTempDir dir_;
    test::ScopedTempDir notifyDir_;
    // Chosen once per fixture and shared by SetUp, Settings and TakeClientPort, so the held port
    // is the one the settings name.
    int port_ = test::FreeLoopbackPort();
    int blocker_ = -1;
    std::unique_ptr<ChildProcess> first_;
};

TEST_P(ServiceFailureTest, SaysWhyEverywhereTheOperatorLooks) {
    const ServiceFailureCase& row = GetParam();
    row.arrange(*this);
    // Made after the arrangement, so that a first instance reports to nobody.
    test::NotifySocket notify(notifyDir_.Path());
    const test::CommandLine command = test::WithoutPermissionOverride(server_, {"/started_as_service"});
    ChildProcess server(command.program, command.arguments, dir_.Path());
    // Read while it runs, as a service manager does: a full socket would hold its messages up.
    for (int i = 0; i < 600 && server.Running(); ++i) notify.WaitForLine("(read on)", 50);
    EXPECT_EQ(server.Wait(), row.status);
    ::chmod(dir_.Path().c_str(), 0700);
    const std::string errors = server.Errors();

    // Exactly one newline: the reason goes to standard error as a single line.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(row.reason), std::string::npos) << errors;
    notify.WaitForLine("(read on)", 100);  // what is still on its way
    const auto& lines = notify.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        // rfind with position 0 is a prefix test, so the line must begin with STATUS= and contain
        // the row's reason.
        return line.rfind("STATUS=", 0) == 0 && line.find(row.reason) != std::string::npos;
    })) << testing::PrintToString(lines);
    // A failed start alone must not have reported READY=1; when a first instance exists, it is
    // stopped here and must exit with 0.
    if (!first_) {
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "READY=1"), lines.end());
    } else {
        first_->Signal(SIGTERM);
        EXPECT_EQ(first_->Wait(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceFailureTest,
    testing::Values(ServiceFailureCase{"BadSettingsLine",
                                       [](ServiceFailureTest& fixture) { fixture.Settings("bogus = 1\n"); }, 78,
                                       "halvex.conf line"},
                    ServiceFailureCase{"MissingCaFile",
                                       [](ServiceFailureTest& fixture) {
                                           fixture.StoreParameters();
                                           fixture.Settings("trusted_ca_file = missing-ca.pem\n");
                                       },
                                       66, "missing-ca.pem cannot be loaded"},
                    ServiceFailureCase{"UnwritableWorkingDirectory",
                                       [](ServiceFailureTest& fixture) {
                                           fixture.StoreParameters();
                                           fixture.CloseDirectory();
                                       },
                                       73, "cannot be written (Permission denied)"},
                    ServiceFailureCase{"SecondInstance",
                                       [](ServiceFailureTest& fixture) {
                                           fixture.StoreParameters();
                                           fixture.StartFirstInstance();
                                       },
                                       75, "Only one instance of QPX Cardnet TCPIP may be run at a time!"},
                    ServiceFailureCase{"ClientPortInUse",
                                       [](ServiceFailureTest& fixture) {
                                           fixture.StoreParameters();
                                           fixture.TakeClientPort();
                                       },
                                       69, "cannot be listened on"},
                    ServiceFailureCase{"DiscoveryFails",
                                       [](ServiceFailureTest& fixture) { fixture.StoreParameters(true); }, 68,
                                       "service discovery failed"}),
    test::CaseName());

}  // namespace
}  // namespace halvex

/*
 * Drives the built halvex-server binary the way an operator or a service manager would. Short
 * commands run to completion through RunProgram, and long-running instances run through
 * ChildProcess and are ended by signals. SetUp writes fresh settings with a free loopback port
 * into each test's temporary directory. The server runs with that directory as its working
 * directory, where it keeps parameters, logs, keys and database. Tests wait for a log line before
 * signalling, then compare exit statuses and exact stderr text.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "base/ArchiveString.h"
#include "support/CaseName.h"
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

// Each test runs the real server in its own working directory under its own instance
// name and port, so tests running side by side never meet each other.
class ServerShellTest : public testing::Test {
protected:
    // The settings are written before every test body, so each run finds its port; tests that need
    // other settings write the file again.
    void SetUp() override { test::WriteTestSettings(dir_, test::FreeLoopbackPort()); }

    int Server(const std::vector<std::string>& arguments, std::string* output = nullptr,
               std::string* errors = nullptr) {
        // Runs the server to completion in the test directory and returns its exit status.
        return RunProgram(server_, arguments, dir_.Path(), output, errors);
    }

    void StoreDemoParameters() {
        std::string errors;
        // 22=01$02 stores two lane IDs, and 10=Y keeps the start from asking for URL parameters 5
        // and 6 (compare the check case with 10=N).
        ASSERT_EQ(
            Server({"--set-param", "1=123456789012345", "2=00000001", "3=DEMO1", "22=01$02", "10=Y"}, nullptr, &errors),
            0)
            << errors;
    }

    const std::string server_ = BuiltProgram("halvex-server");
    test::ScopedTempDir dir_;
};

TEST_F(ServerShellTest, ServiceStartsLogsAndStopsCleanlyOnTerm) {
    StoreDemoParameters();
    // As a service the server prints nothing to stdout or stderr, which the last check confirms.
    ChildProcess server(server_, {"/started_as_service"}, dir_.Path());
    // Waiting for this line before SIGTERM makes the stop meet a fully started server.
    ASSERT_TRUE(WaitForLogText(dir_.Path(), "Interfaces initialized successfully.")) << ReadLogs(dir_.Path());
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    const std::string logs = ReadLogs(dir_.Path());
    EXPECT_NE(logs.find("]Server Startup Halvex 5.21 5.21.0.1 (Ver=5)\n"), std::string::npos) << logs;
    // The interfaces must be logged as stopped before the shutdown line.
    EXPECT_LT(logs.find("Interfaces Stopped."), logs.find("Server Shutdown . . ."));
    EXPECT_EQ(server.Output() + server.Errors(), "");  // a service shows nothing
}

// Whatever the umask it starts with, the server makes its files and folders (parameters,
// logs, keys, database) readable by its own account only.
TEST_F(ServerShellTest, FilesAndFoldersItMakesAreClosedToOthers) {
    // Under 022, files would otherwise be readable by group and others, so any closed mode must
    // come from the server itself.
    const mode_t previous = ::umask(022);
    StoreDemoParameters();
    // The child takes the umask when it starts, so it is put back right after launching; umask is
    // per process and would otherwise reach later tests.
    ChildProcess server(server_, {"/started_as_service"}, dir_.Path());
    ::umask(previous);
    ASSERT_TRUE(WaitForLogText(dir_.Path(), "Interfaces initialized successfully.")) << ReadLogs(dir_.Path());
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);

    // Gathers the parameter file, each folder and every entry directly inside it, not deeper
    // levels.
    std::vector<std::filesystem::path> made{dir_.Path() / "MerchantParams.txt"};
    for (const char* folder : {"MOVAREL_LOGS", "MOVAREL_KEYS", "MOVAREL_DB"}) {
        made.push_back(dir_.Path() / folder);
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path() / folder))
            made.push_back(entry.path());
    }
    for (const auto& path : made) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Masking with 077 looks at group and other bits only; the owner's bits may be anything.
        EXPECT_EQ(info.st_mode & 077, 0u) << path << " has mode " << std::oct << (info.st_mode & 07777);
    }
}

TEST_F(ServerShellTest, HangUpRestartsTheInterfacesWithNewParameters) {
    ChildProcess server(server_, {"--service"}, dir_.Path());
    // With no parameters stored, the service logs the configuration notice and keeps running.
    ASSERT_TRUE(WaitForLogText(dir_.Path(), "Configuration not Set! - Use Setup | Merchant Parameters"));
    // Parameters are stored while the server runs; only SIGHUP makes it take them and start the
    // interfaces.
    StoreDemoParameters();
    server.Signal(SIGHUP);
    EXPECT_TRUE(WaitForLogText(dir_.Path(), "Interfaces initialized successfully.")) << ReadLogs(dir_.Path());
    // SIGINT ends it with status 0, as SIGTERM does.
    server.Signal(SIGINT);
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(ServerShellTest, SecondInstanceOfTheSameModeIsRefused) {
    StoreDemoParameters();
    ChildProcess first(server_, {"--service"}, dir_.Path());
    ASSERT_TRUE(WaitForLogText(dir_.Path(), "Interfaces initialized successfully."));

    std::string output, errors;
    // Both refusals exit 75; a service refusal is exactly one line prefixed with the program name.
    EXPECT_EQ(Server({"--service"}, &output, &errors), 75);
    // A service shows no notice, but says on one line why it ended.
    EXPECT_EQ(output + errors, "halvex-server: Only one instance of QPX Cardnet TCPIP may be run at a time!\n");

    // An interactive second instance gets the longer notice, which names the running instance's
    // mode.
    EXPECT_EQ(Server({}, &output, &errors), 75);
    EXPECT_NE(errors.find("Only one instance of QPX Cardnet TCPIP may be run at a time! The other instance is "
                          "running as a Service."),
              std::string::npos)
        << errors;
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
}

TEST_F(ServerShellTest, InteractiveInstanceMeetingAnotherGetsTheShortNotice) {
    StoreDemoParameters();
    ChildProcess first(server_, {}, dir_.Path());
    ASSERT_TRUE(WaitForLogText(dir_.Path(), "Interfaces initialized successfully."));
    std::string errors;
    // The newline right after the first sentence shows that no mode is named when the other
    // instance is interactive.
    EXPECT_EQ(Server({}, nullptr, &errors), 75);
    EXPECT_NE(errors.find("Only one instance of QPX Cardnet TCPIP may be run at a time!\n"), std::string::npos);
    EXPECT_EQ(Server({"--service"}, nullptr, &errors), 75);  // a service meeting an interactive one: no notice
    EXPECT_EQ(errors, "halvex-server: Only one instance of QPX Cardnet TCPIP may be run at a time!\n");
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
}

TEST_F(ServerShellTest, RecordedCriticalStopRefusesTheStartWithItsReason) {
    StoreDemoParameters();
    // CriticalInfo.Dat holds the reason as WriteArchiveString encodes it; the \r\n in the reason
    // is logged as it stands.
    test::WriteFile(dir_.File("CriticalInfo.Dat"), WriteArchiveString("Batch 7 could not be closed\r\nCall support"));
    ChildProcess server(server_, {"--service"}, dir_.Path());
    // The server logs the recorded reason and stays up, without starting its interfaces, until
    // signalled.
    ASSERT_TRUE(WaitForLogText(dir_.Path(), "Batch 7 could not be closed\r\nCall support"));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(ReadLogs(dir_.Path()).find("Interfaces initialized successfully."), std::string::npos);
}

TEST_F(ServerShellTest, BadSettingsStopTheStartNamingTheLine) {
    // The blank second line still counts, so the unknown key is reported on the third.
    test::WriteFile(dir_.File("halvex.conf"), "client_port = 9000\n\nlog_level = debug\n");
    std::string errors;
    // canonical resolves any symlinks in the temporary path, matching the path the server names.
    EXPECT_EQ(Server({"--service"}, nullptr, &errors), 78);
    EXPECT_EQ(errors, "halvex-server: " + std::filesystem::canonical(dir_.Path()).string() +
                          "/halvex.conf line 3: unknown key 'log_level'\n");
}

TEST_F(ServerShellTest, UnreadableTrustedCaFileStopsTheStartWithTheFatalNotice) {
    // The extra argument adds a trusted CA file that does not exist to the test settings.
    test::WriteTestSettings(dir_, test::FreeLoopbackPort(), "trusted_ca_file = missing-ca.pem\n");
    // Status 66, and no Server Startup line further down: the start fails before startup is
    // logged.
    EXPECT_EQ(Server({"--service"}), 66);
    const std::string logs = ReadLogs(dir_.Path());
    EXPECT_NE(logs.find("Trusted CA file 'missing-ca.pem' could not be loaded."), std::string::npos) << logs;
    EXPECT_NE(logs.find("Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!"),
              std::string::npos)
        << logs;
    EXPECT_EQ(logs.find("Server Startup"), std::string::npos);
}

TEST_F(ServerShellTest, UnwritableLogDirectoryLeavesTheServerRunning) {
    StoreDemoParameters();
    // A plain file under the log folder's name makes the folder impossible to create.
    test::WriteFile(dir_.File("MOVAREL_LOGS"), "a file where the directory belongs");
    ChildProcess server(server_, {}, dir_.Path());
    // Interactive: the notice reaches the terminal, and the server keeps running.
    for (int i = 0; i < 500 && server.Errors().find("logging disabled!") == std::string::npos; ++i) ::usleep(10000);
    EXPECT_NE(server.Errors().find("Unable to create Log Directory - logging disabled!"), std::string::npos);
    EXPECT_TRUE(server.Running());
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(ServerShellTest, ParameterCommands) {
    std::string output, errors;
    // A value that fails validation exits 2 and writes no parameter file at all.
    EXPECT_EQ(Server({"--set-param", "14=3"}, &output, &errors), 2);
    EXPECT_EQ(errors,
              "Parm#: 14 failed to Validate (3) [3] - 14 TRANSPORT METHOD: 0 (IP only), 1 (IP with dial backup) or "
              "2 (dial only)\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("MerchantParams.txt")));

    ASSERT_EQ(Server({"--set-param", "9=Pass.word", "8=Y", "22=01$02"}, &output, &errors), 0) << errors;
    // The new parameter file is owner read/write only, with no other permission bits.
    EXPECT_EQ(std::filesystem::status(dir_.File("MerchantParams.txt")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The password is stored in the file as given, yet --show-params leaves it out.
    EXPECT_NE(
        test::ReadFile(dir_.File("MerchantParams.txt")).find("No.9 KEVO CLIENT/SERVER PASSWORD.AN2.0.12.Pass.word\n"),
        std::string::npos);

    ASSERT_EQ(Server({"--show-params"}, &output, &errors), 0);
    EXPECT_EQ(output.find("Pass.word"), std::string::npos);
    EXPECT_NE(output.find("No.8 USE KEVO CLIENT/SERVER PASSWORD.YN1.0.0.Y\n"), std::string::npos);

    ASSERT_EQ(Server({"--set-lane", "02=Drive through"}, &output, &errors), 0) << errors;
    EXPECT_EQ(Server({"--set-lane", "07=Unknown"}, &output, &errors), 2);
    ASSERT_EQ(Server({"--show-lanes"}, &output, &errors), 0);
    // Each lane line is its two-digit ID padded to ten characters, then the description; 07 is not
    // among the stored lanes 01 and 02, so it is refused.
    EXPECT_EQ(output, "01        \n02        Drive through\n");
}

// Values no start could work with, and command lines that would do something else than
// asked, are refused with the reason and status 2, storing nothing.
struct RefusedCommandCase {
    // Becomes the instance's name through test::CaseName.
    const char* name;
    std::vector<std::string> arguments;
    // A fragment that must appear in stderr.
    const char* reason;
};

class RefusedCommandTest : public ServerShellTest, public testing::WithParamInterface<RefusedCommandCase> {};

TEST_P(RefusedCommandTest, ExitsTwoWithTheReason) {
    std::string output, errors;
    EXPECT_EQ(Server(GetParam().arguments, &output, &errors), 2) << output << errors;
    EXPECT_NE(errors.find(GetParam().reason), std::string::npos) << errors;
    // No refused command may leave a parameter file behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("MerchantParams.txt")));
}

// Each row runs in a fresh directory with settings but no stored parameters.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandTest,
    testing::Values(
        RefusedCommandCase{
            "NoLanes", {"--set-param", "20=0"}, "Parm#: 20 [0] is not usable - 20 NUMBER OF LANES: 1 to 99"},
        RefusedCommandCase{"WrongParameterCount", {"--set-param", "0=5"}, "Parm#: 0 [5] is not usable"},
        RefusedCommandCase{"NoConnectTimeout", {"--set-param", "18=0"}, "18 IP CONNECT TIMEOUT: 1 to 99 seconds"},
        RefusedCommandCase{
            "LaneIdTooLong", {"--set-param", "22=01$123456789"}, "Parm#: 22 [01$123456789] is not usable"},
        RefusedCommandCase{"SetParamWithoutValue", {"--set-param"}, "--set-param"},
        RefusedCommandCase{"TwoCommandsAtOnce", {"--show-params", "--check"}, "Give one of --check"}),
    test::CaseName());

// A root shell in the service's directory must not leave the parameters unreadable to the
// service's account: the command is refused, and the file stays as it was.
TEST_F(ServerShellTest, SetParamByAnotherUserThanTheOwnerIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    StoreDemoParameters();
    // Handing the file to another uid leaves the root caller not its owner.
    ASSERT_EQ(::chown(dir_.File("MerchantParams.txt").c_str(), 65534, 65534), 0);
    const std::string before = test::ReadFile(dir_.File("MerchantParams.txt"));
    std::string errors;
    // Refused with status 77, and the file's content stays byte for byte as before.
    EXPECT_EQ(Server({"--set-param", "3=OTHER"}, nullptr, &errors), 77);
    EXPECT_NE(errors.find("MerchantParams.txt belongs to "), std::string::npos) << errors;
    EXPECT_NE(errors.find("run this command as that user"), std::string::npos) << errors;
    EXPECT_EQ(test::ReadFile(dir_.File("MerchantParams.txt")), before);
}

// Commands reach the files of the directory -C names, and say where they wrote.
TEST_F(ServerShellTest, DirectoryOptionChangesIntoItFirst) {
    std::string output, errors;
    // RunProgram starts the server in /, so only -C can bring it to the test directory; the output
    // names the canonical path it wrote.
    ASSERT_EQ(
        RunProgram(server_, {"-C", dir_.Path().string(), "--set-param", "1=123456789012345"}, "/", &output, &errors), 0)
        << errors;
    EXPECT_NE(output.find(std::filesystem::canonical(dir_.Path()).string() + "/MerchantParams.txt"), std::string::npos)
        << output;
    // A -C target that does not exist exits 73 before the command runs.
    EXPECT_EQ(RunProgram(server_, {"-C", dir_.File("nowhere"), "--check"}, "/", &output, &errors), 73);
    EXPECT_NE(errors.find("cannot change into the working directory"), std::string::npos) << errors;
}

}  // namespace
}  // namespace halvex

/*
 * Checks the server's messages to a notification socket and its --check report. A NotifySocket in
 * the test directory collects the lines the server sends, and LinesInOrder checks their sequence;
 * a server with no socket must still run. InstallationCheckTest runs --check once for each
 * CheckCase row. Before the check it stores parameters, writes the row's file and calls the
 * optional arrangement, in that order. It then requires the row's status and report fragment, and
 * requires that --check created neither the key folder nor the database folder.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/ArchiveString.h"
#include "support/CaseName.h"
#include "support/NotifySocket.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

using test::BuiltProgram;
using test::ChildProcess;
using test::LinesInOrder;
using test::NotifySocket;
using test::ReloadAndStop;
using test::RunProgram;

class ServiceManagerTest : public testing::Test {
protected:
    // port_ is kept in the fixture so an arrangement can occupy the very port the settings name.
    void SetUp() override { test::WriteTestSettings(dir_, port_); }

    int Server(const std::vector<std::string>& arguments, std::string* output = nullptr) {
        return RunProgram(server_, arguments, dir_.Path(), output);
    }
    void StoreParameters() {
        // 10=Y keeps the start and --check from demanding URL parameters 5 and 6.
        ASSERT_EQ(Server({"--set-param", "1=123456789012345", "2=00000001", "3=DEMO1", "10=Y"}), 0);
    }

    const std::string server_ = BuiltProgram("halvex-server");
    const int port_ = test::FreeLoopbackPort();
    test::ScopedTempDir dir_;
};

TEST_F(ServiceManagerTest, ReportsReadyKeepAliveReloadAndStop) {
    StoreParameters();
    NotifySocket notify(dir_.Path(), 400000);
    ChildProcess server(server_, {"/started_as_service"}, dir_.Path());
    ASSERT_TRUE(ReloadAndStop(notify, server)) << testing::PrintToString(notify.Lines());
    // Waiting for the final status line means the whole stop sequence has been collected before it
    // is checked.
    ASSERT_TRUE(notify.WaitForLine("STATUS=Flushing ODBC Writes..."));
    EXPECT_EQ(server.Wait(), 0);
    // Status text interleaves with state changes: ready after the client interface starts, a
    // keepalive, a reload followed by a second ready, then stopping and the flush status.
    EXPECT_TRUE(LinesInOrder(notify.Lines(), {"STATUS=Initializing Client TCP/IP Interface....", "READY=1",
                                              "STATUS=Interfaces initialized successfully.", "WATCHDOG=1",
                                              "RELOADING=1", "STATUS=Stopping New Client Connections ...", "READY=1",
                                              "STOPPING=1", "STATUS=Flushing ODBC Writes..."}))
        << testing::PrintToString(notify.Lines());
}

TEST_F(ServiceManagerTest, RefusedStartReportsItsTextAndIsNeverReady) {
    NotifySocket notify(dir_.Path());
    ChildProcess server(server_, {"/started_as_service"}, dir_.Path());
    // With no parameters, the refusal goes out as STATUS together with the command that sets them.
    ASSERT_TRUE(notify.WaitForLine(
        "STATUS=Configuration not Set! - Use Setup | Merchant Parameters (set them with: halvex-server --set-param "
        "N=VALUE, see --help)"));
    server.Signal(SIGTERM);
    ASSERT_TRUE(notify.WaitForLine("STOPPING=1"));
    EXPECT_EQ(server.Wait(), 0);
    // With a single item, LinesInOrder is false only when READY=1 never came.
    EXPECT_FALSE(LinesInOrder(notify.Lines(), {"READY=1"})) << testing::PrintToString(notify.Lines());
}

TEST_F(ServiceManagerTest, WithoutNotifySocketTheServerSendsNothingAndRuns) {
    StoreParameters();
    ChildProcess server(server_, {"/started_as_service"}, dir_.Path());
    // Without a NotifySocket the test requires only that the server starts and stops as usual.
    ASSERT_TRUE(test::WaitForLogText(dir_.Path(), "Interfaces initialized successfully."));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

// Changes the working directory before the check; returns a descriptor to close after it
// (a socket that holds the client port), or -1.
using Arrangement = int (*)(const test::ScopedTempDir& directory, int clientPort);

struct CheckCase {
    const char* name;
    // When true, StoreParameters runs before any other step of the row.
    bool storeParameters;
    const char* file;  // written before the check (empty: none)
    std::string content;
    // The exit status --check must return.
    int status;
    const char* expected;  // a line fragment of the report
    std::vector<std::string> moreParameters = {};  // stored after the others
    // Runs after the file is written and last before --check; may change settings or permissions.
    Arrangement arrange = nullptr;
};

class InstallationCheckTest : public ServiceManagerTest, public testing::WithParamInterface<CheckCase> {
protected:
    // UnwritableWorkingDirectory leaves the directory at 0555; TearDown runs before the fixture's
    // ScopedTempDir is destroyed, so its mode is restored first.
    void TearDown() override { ::chmod(dir_.Path().c_str(), 0700); }
};

TEST_P(InstallationCheckTest, ReportsAndExits) {
    const CheckCase& row = GetParam();
    if (row.storeParameters) StoreParameters();
    if (!row.moreParameters.empty()) {
        std::vector<std::string> arguments{"--set-param"};
        arguments.insert(arguments.end(), row.moreParameters.begin(), row.moreParameters.end());
        ASSERT_EQ(Server(arguments), 0);
    }
    // An empty file name means no file is written.
    if (*row.file != '\0') test::WriteFile(dir_.File(row.file), row.content);
    // The held descriptor stays open until --check has run, so the port is busy for the whole
    // check.
    const int held = row.arrange ? row.arrange(dir_, port_) : -1;
    // As the service's account would run it: root's override of file permissions taken out.
    const test::CommandLine command = test::WithoutPermissionOverride(server_, {"--check"});
    std::string output;
    EXPECT_EQ(RunProgram(command.program, command.arguments, dir_.Path(), &output), row.status) << output;
    if (held >= 0) ::close(held);
    EXPECT_NE(output.find(row.expected), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "MOVAREL_KEYS")) << "--check created the key container";
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "MOVAREL_DB")) << "--check created the database";
}

// A stored line replaced by hand, as --set-param would refuse it.
void EditStoredParameter(const test::ScopedTempDir& directory, const std::string& line, const std::string& by) {
    // The line must be in the file; otherwise find gives npos and replace throws
    // std::out_of_range.
    std::string text = test::ReadFile(directory.File("MerchantParams.txt"));
    text.replace(text.find(line), line.size(), by);
    test::WriteFile(directory.File("MerchantParams.txt"), text);
}

int HoldPort(const test::ScopedTempDir&, int port) {
    // The zero-initialised address binds every local interface on the port and listens, so the
    // server's own listen fails with Address already in use.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A failed bind or listen is recorded as a test failure, and the descriptor is returned anyway
    // for closing.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) ADD_FAILURE();
    return fd;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationCheckTest,
    testing::Values(
        CheckCase{"ParametersSetFirstStart", true, "", "", 0, "MOVAREL_KEYS         ok      absent"},
        CheckCase{"ParametersNotSet", false, "", "", 2, "Configuration not Set! - Use Setup | Merchant Parameters"},
        CheckCase{"CriticalStopRecorded", true, "CriticalInfo.Dat", WriteArchiveString("batch close failed"), 2,
                  "critical stop recorded: batch close failed"},
        CheckCase{"BadSettings", true, "halvex.conf", "bogus = 1\n", 2, "halvex.conf line 1"},
        CheckCase{"RemoteSerialRefused", true, "halvex.conf", "serial_device_format = rfc2217://10.1.2.3:400%d\n", 2,
                  "halvex.conf line 1: serial_device_format reaches a serial server on another machine"},
        CheckCase{"RemoteSerialAllowed", true, "halvex.conf",
                  "serial_device_format = rfc2217://10.1.2.3:400%d\nallow_remote_serial = yes\n", 0,
                  "allow_remote_serial = yes: dial frames with card data in clear cross the network to 10.1.2.3"},
        // Warnings name what to fix without failing the check.
        CheckCase{"BuiltInTestKeysWarnOnly", true, "", "", 0, "WARN    the built-in test values of challenge_phrase_a"},
        CheckCase{"DiscoveryWithoutUrls", true, "", "", 2, "neither 5 PRIMARY URL nor 6 SECONDARY URL", {"10=N"}},
        CheckCase{"MerchantIdAllZeros", true, "", "", 2, "1 MERCHANT ID is all zeros", {"1=000000000000000"}},
        CheckCase{"NoLanes",
                  true,
                  "",
                  "",
                  2,
                  "20 NUMBER OF LANES: 1 to 99 lanes",
                  {},
                  [](const test::ScopedTempDir& d, int) {
                      // The stored lane count of 1 becomes 0, a value --set-param refuses.
                      EditStoredParameter(d, "NUMBER OF LANES.NS1.1.2.1", "NUMBER OF LANES.NS1.1.2.0");
                      return -1;
                  }},
        CheckCase{"LaneIdTooLong",
                  true,
                  "",
                  "",
                  2,
                  "Lane Id(s) are not formatted correctly",
                  {"22=01$02"},
                  [](const test::ScopedTempDir& d, int) {
                      // The stored IDs 01$02 are replaced by an ID too long, a value --set-param
                      // refuses.
                      EditStoredParameter(d, "LANE IDS.AN2.1.300.01$02", "LANE IDS.AN2.1.300.01$123456789");
                      return -1;
                  }},
        CheckCase{"ClientPortInUse", true, "", "", 2, "cannot be listened on (Address already in use)", {}, HoldPort},
        CheckCase{"UnreadableCaFile",
                  true,
                  "",
                  "",
                  2,
                  "missing-ca.pem cannot be read (No such file or directory)",
                  {},
                  [](const test::ScopedTempDir& d, int port) {
                      // Rewrites the settings with the same port plus a trusted CA file that does
                      // not exist.
                      test::WriteTestSettings(d, port, "trusted_ca_file = missing-ca.pem\n");
                      return -1;
                  }},
        CheckCase{"UnwritableWorkingDirectory",
                  true,
                  "",
                  "",
                  2,
                  "cannot be written (Permission denied)",
                  {},
                  [](const test::ScopedTempDir& d, int) {
                      ::chmod(d.Path().c_str(), 0555);
                      // 0555 takes away write permission; WithoutPermissionOverride keeps a root
                      // run from ignoring it.
                      return -1;
                  }}),
    test::CaseName());

}  // namespace
}  // namespace halvex

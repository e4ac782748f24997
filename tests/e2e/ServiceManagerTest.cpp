#include <gtest/gtest.h>

#include <signal.h>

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
    void SetUp() override { test::WriteTestSettings(dir_, test::FreeLoopbackPort()); }

    int Server(const std::vector<std::string>& arguments, std::string* output = nullptr) {
        return RunProgram(server_, arguments, dir_.Path(), output);
    }
    void StoreParameters() {
        ASSERT_EQ(Server({"--set-param", "1=123456789012345", "2=00000001", "3=DEMO1", "10=Y"}), 0);
    }

    const std::string server_ = BuiltProgram("halvex-server");
    test::ScopedTempDir dir_;
};

TEST_F(ServiceManagerTest, ReportsReadyKeepAliveReloadAndStop) {
    StoreParameters();
    NotifySocket notify(dir_.Path(), 400000);
    ChildProcess server(server_, {"/started_as_service"}, dir_.Path());
    ASSERT_TRUE(ReloadAndStop(notify, server)) << testing::PrintToString(notify.Lines());
    ASSERT_TRUE(notify.WaitForLine("STATUS=Flushing ODBC Writes..."));
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_TRUE(LinesInOrder(notify.Lines(), {"STATUS=Initializing Client TCP/IP Interface....", "READY=1",
                                              "STATUS=Interfaces initialized successfully.", "WATCHDOG=1",
                                              "RELOADING=1", "STATUS=Stopping New Client Connections ...", "READY=1",
                                              "STOPPING=1", "STATUS=Flushing ODBC Writes..."}))
        << testing::PrintToString(notify.Lines());
}

TEST_F(ServiceManagerTest, RefusedStartReportsItsTextAndIsNeverReady) {
    NotifySocket notify(dir_.Path());
    ChildProcess server(server_, {"/started_as_service"}, dir_.Path());
    ASSERT_TRUE(notify.WaitForLine("STATUS=Configuration not Set! - Use Setup | Merchant Parameters"));
    server.Signal(SIGTERM);
    ASSERT_TRUE(notify.WaitForLine("STOPPING=1"));
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_FALSE(LinesInOrder(notify.Lines(), {"READY=1"})) << testing::PrintToString(notify.Lines());
}

TEST_F(ServiceManagerTest, WithoutNotifySocketTheServerSendsNothingAndRuns) {
    StoreParameters();
    ChildProcess server(server_, {"/started_as_service"}, dir_.Path());
    ASSERT_TRUE(test::WaitForLogText(dir_.Path(), "Interfaces initialized successfully."));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

struct CheckCase {
    const char* name;
    bool storeParameters;
    const char* file;  // written before the check (empty: none)
    std::string content;
    int status;
    const char* expected;  // a line fragment of the report
};

class InstallationCheckTest : public ServiceManagerTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(InstallationCheckTest, ReportsAndExits) {
    const CheckCase& row = GetParam();
    if (row.storeParameters) StoreParameters();
    if (*row.file != '\0') test::WriteFile(dir_.File(row.file), row.content);
    std::string output;
    EXPECT_EQ(Server({"--check"}, &output), row.status) << output;
    EXPECT_NE(output.find(row.expected), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "MOVAREL_KEYS")) << "--check created the key container";
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "MOVAREL_DB")) << "--check created the database";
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
                  "allow_remote_serial = yes: dial frames with card data in clear cross the network to 10.1.2.3"}),
    test::CaseName());

}  // namespace
}  // namespace halvex

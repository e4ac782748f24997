#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/NotifySocket.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

using test::ChildProcess;
using test::NotifySocket;
using test::RunProgram;

const std::filesystem::path kDataDir = "/var/lib/halvex";

// The package built by scripts/package.sh (scripts/test.sh names it in HALVEX_PACKAGE_FILE).
std::string PackageFile() {
    const char* path = std::getenv("HALVEX_PACKAGE_FILE");
    return path ? path : "";
}

std::string Shell(const std::string& command, int* status = nullptr) {
    std::string output;
    const int result = RunProgram("/bin/sh", {"-c", command + " 2>&1"}, "/", &output);
    if (status) *status = result;
    return output;
}

class PackageTest : public testing::Test {
protected:
    void SetUp() override {
        if (PackageFile().empty()) GTEST_SKIP() << "HALVEX_PACKAGE_FILE is not set: scripts/test.sh builds the package";
        if (!std::filesystem::exists("/usr/bin/dpkg-deb")) GTEST_SKIP() << "dpkg is not available";
    }
};

TEST_F(PackageTest, HoldsTheProgramsUnitSettingsAndDependencies) {
    const std::string files = Shell("dpkg-deb -c " + PackageFile());
    for (const char* entry :
         {"-rwxr-xr-x root/root", "./usr/bin/halvex-server", "./usr/bin/halvex-pos", "./usr/bin/halvex-hostsim",
          "./lib/systemd/system/halvex.service", "./usr/share/doc/halvex/README.md"})
        EXPECT_NE(files.find(entry), std::string::npos) << entry << "\n" << files;
    EXPECT_NE(files.find("-rw------- root/root"), std::string::npos) << files;
    EXPECT_LT(files.find("-rw------- root/root"), files.find("./etc/halvex/halvex.conf")) << files;

    const std::string info = Shell("dpkg-deb -I " + PackageFile());
    for (const char* entry : {"Package: halvex", "Version: 5.21.0.1", "Architecture: amd64", "libssl3", "libsqlite3-0",
                              "libsystemd0", "adduser", "conffiles", "postinst", "postrm"})
        EXPECT_NE(info.find(entry), std::string::npos) << entry << "\n" << info;
    EXPECT_EQ(Shell("dpkg-deb --ctrl-tarfile " + PackageFile() + " | tar -xO ./conffiles"),
              "/etc/halvex/halvex.conf\n");
}

// Installs the package on this machine: root only, and never on a machine where
// another halvex package is installed (it would be replaced and removed).
class InstalledPackageTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        if (IsSkipped()) return;
        if (::geteuid() != 0) GTEST_SKIP() << "installing the package needs root";
        if (std::filesystem::exists("/run/systemd/system"))
            GTEST_SKIP() << "systemd runs this machine: the package would start a real service";
        int status = 0;
        Shell("dpkg-query -W halvex", &status);
        if (status == 0) GTEST_SKIP() << "a halvex package is installed already; left alone";
        const std::string installed = Shell("dpkg -i " + PackageFile(), &status);
        ASSERT_EQ(status, 0) << installed;
    }
    void TearDown() override {
        if (!IsSkipped()) Shell("dpkg --purge halvex");
    }
};

TEST_F(InstalledPackageTest, InstalledServerSpeaksToTheServiceManagerAndRemoveKeepsData) {
    const passwd* account = ::getpwnam("halvex");
    ASSERT_NE(account, nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(kDataDir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, account->pw_uid);
    EXPECT_TRUE(std::filesystem::is_symlink(kDataDir / "halvex.conf"));

    int status = 0;
    const std::string verify = Shell("systemd-analyze verify /lib/systemd/system/halvex.service", &status);
    EXPECT_EQ(status, 0) << verify;

    // The installed settings name a free port and an instance of the test's own.
    const int port = test::FreeLoopbackPort();
    test::WriteFile("/etc/halvex/halvex.conf", test::TestSettingsText(port));
    const std::string asHalvex = "cd /var/lib/halvex && setpriv --reuid=halvex --regid=halvex --init-groups ";
    ASSERT_EQ(Shell(asHalvex + "halvex-server --set-param 1=123456789012345 2=00000001 3=DEMO1 10=Y", &status),
              "Merchant parameters stored in MerchantParams.txt.\n");
    EXPECT_EQ(Shell(asHalvex + "halvex-server --check", &status).find("FAILED"), std::string::npos);
    EXPECT_EQ(status, 0);

    test::ScopedTempDir socketDir;
    NotifySocket notify(socketDir.Path(), 400000);
    ChildProcess server(
        "/usr/bin/setpriv",
        {"--reuid=halvex", "--regid=halvex", "--init-groups", "/usr/bin/halvex-server", "/started_as_service"},
        kDataDir);
    ASSERT_TRUE(test::ReloadAndStop(notify, server)) << testing::PrintToString(notify.Lines());
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_TRUE(test::LinesInOrder(notify.Lines(),
                                   {"READY=1", "STATUS=", "WATCHDOG=1", "RELOADING=1", "READY=1", "STOPPING=1"}))
        << testing::PrintToString(notify.Lines());

    ASSERT_EQ(Shell("dpkg -r halvex", &status).find("error"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(kDataDir / "MerchantParams.txt"));
    EXPECT_TRUE(std::filesystem::exists(kDataDir / "MOVAREL_DB"));
    Shell("dpkg --purge halvex");
    EXPECT_FALSE(std::filesystem::exists(kDataDir));
}

}  // namespace
}  // namespace halvex

/*
 * Checks the two Debian packages whose paths come from environment variables. Their file lists,
 * control data and man pages are read through dpkg-deb, man and lintian. InstalledPackageTest then
 * installs both packages with dpkg and runs the installed server under its own account.
 * PackageTest::SetUp skips every test when either path is empty or dpkg-deb is absent.
 * InstalledPackageTest adds further skips for non-root, a running systemd and an already installed
 * package, and it purges in TearDown only when the test was not skipped. Shell sends each command
 * through /bin/sh with stderr merged, so every assertion searches one combined text.
 */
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

// The data directory the maintainer scripts create for the service; the installed test checks its
// owner, mode and settings link, and that purge removes it.
const std::filesystem::path kDataDir = "/var/lib/halvex";

// The packages built by scripts/package.sh: scripts/test.sh names the server's in
// HALVEX_PACKAGE_FILE and the tools' in HALVEX_TOOLS_PACKAGE_FILE.
std::string PackageFile() {
    const char* path = std::getenv("HALVEX_PACKAGE_FILE");
    // An unset variable yields an empty string, which SetUp takes as the reason to skip.
    return path ? path : "";
}
std::string ToolsPackageFile() {
    const char* path = std::getenv("HALVEX_TOOLS_PACKAGE_FILE");
    return path ? path : "";
}

// Runs a shell command, its errors with its output. dpkg (with its man-db trigger) and
// lintian take tens of seconds on a busy machine: they get up to four minutes.
std::string Shell(const std::string& command, int* status = nullptr) {
    // Appending 2>&1 inside the shell command merges stderr into the captured output, so error
    // text shows in the returned string and in failure messages.
    ChildProcess shell("/bin/sh", {"-c", command + " 2>&1"}, "/");
    // 240000 ms is the four minutes; the status Wait returns is stored only when the caller passed
    // a pointer for it.
    const int result = shell.Wait(240000);
    if (status) *status = result;
    return shell.Output();
}

class PackageTest : public testing::Test {
protected:
    void SetUp() override {
        // Both files are required even by tests that look at one package, since every test shares
        // this fixture.
        if (PackageFile().empty() || ToolsPackageFile().empty())
            GTEST_SKIP() << "HALVEX_PACKAGE_FILE or HALVEX_TOOLS_PACKAGE_FILE is not set: scripts/test.sh builds them";
        if (!std::filesystem::exists("/usr/bin/dpkg-deb")) GTEST_SKIP() << "dpkg is not available";
    }
};

TEST_F(PackageTest, ServerPackageHoldsTheServerUnitsSettingsManPagesAndDependencies) {
    // dpkg-deb -c lists members like tar -tv, so mode, owner and path are substrings of one text;
    // each entry only has to occur somewhere in it.
    const std::string files = Shell("dpkg-deb -c " + PackageFile());
    for (const char* entry : {"-rwxr-xr-x root/root", "./usr/bin/halvex-server", "./lib/systemd/system/halvex.service",
                              "./lib/systemd/system/halvex@.service", "./usr/share/man/man8/halvex-server.8.gz",
                              "./usr/share/man/man5/halvex.conf.5.gz", "./usr/share/doc/halvex/README.md",
                              "./usr/share/doc/halvex/operations.md", "./usr/share/doc/halvex/copyright",
                              "./usr/share/doc/halvex/changelog.gz"})
        EXPECT_NE(files.find(entry), std::string::npos) << entry << "\n" << files;
    // The lane client and the simulator belong to the tools package only; the name matching
    // anywhere in the listing fails.
    for (const char* tool : {"halvex-pos", "halvex-hostsim"}) EXPECT_EQ(files.find(tool), std::string::npos) << files;
    // Never readable by others, not even before postinst gives the group to the service.
    EXPECT_NE(files.find("-rw-r----- root/root"), std::string::npos) << files;
    // Mode and owner precede the path on each listing line, so the first -rw-r----- root entry
    // must come before the settings file's path.
    EXPECT_LT(files.find("-rw-r----- root/root"), files.find("./etc/halvex/halvex.conf")) << files;

    // dpkg-deb -I prints the control fields and the names of the control members, which is why
    // conffiles, postinst, postrm and prerm are found here too.
    const std::string info = Shell("dpkg-deb -I " + PackageFile());
    // The newline after "Package: halvex" keeps "Package: halvex-tools" from matching.
    for (const char* entry :
         {"Package: halvex\n", "Version: 5.21.0.1", "Architecture: amd64", "libssl3", "libsqlite3-0", "libsystemd0",
          "adduser", "init-system-helpers", "conffiles", "postinst", "postrm", "prerm"})
        EXPECT_NE(info.find(entry), std::string::npos) << entry << "\n" << info;
    // Extracts only the conffiles member to stdout; exact equality means the settings file is the
    // sole conffile and nothing was written to stderr.
    EXPECT_EQ(Shell("dpkg-deb --ctrl-tarfile " + PackageFile() + " | tar -xO ./conffiles"),
              "/etc/halvex/halvex.conf\n");
}

TEST_F(PackageTest, ToolsPackageHoldsTheLaneClientAndTheSimulator) {
    const std::string files = Shell("dpkg-deb -c " + ToolsPackageFile());
    for (const char* entry : {"./usr/bin/halvex-pos", "./usr/bin/halvex-hostsim",
                              "./usr/share/man/man1/halvex-pos.1.gz", "./usr/share/man/man1/halvex-hostsim.1.gz",
                              "./usr/share/doc/halvex-tools/copyright", "./usr/share/doc/halvex-tools/changelog.gz"})
        EXPECT_NE(files.find(entry), std::string::npos) << entry << "\n" << files;
    // The server binary must not ship in the tools package; any occurrence of its name in the
    // listing fails.
    EXPECT_EQ(files.find("halvex-server"), std::string::npos) << files;
    const std::string info = Shell("dpkg-deb -I " + ToolsPackageFile());
    // "Source: halvex" ties the tools package to the server's source package, and the version must
    // match the server's.
    for (const char* entry : {"Package: halvex-tools\n", "Source: halvex", "Version: 5.21.0.1", "libssl3"})
        EXPECT_NE(info.find(entry), std::string::npos) << entry << "\n" << info;
}

// Every man page of both packages reads without a formatter warning.
TEST_F(PackageTest, ManPagesFormatCleanly) {
    test::ScopedTempDir unpacked;
    const std::string root = unpacked.Path().string();
    int status = 0;
    // && stops at the first failed extraction, so a nonzero status means one of the two archives
    // did not unpack into the shared tree.
    Shell("dpkg-deb -x " + PackageFile() + " " + root + " && dpkg-deb -x " + ToolsPackageFile() + " " + root, &status);
    ASSERT_EQ(status, 0);
    for (const char* page :
         {"man8/halvex-server.8.gz", "man5/halvex.conf.5.gz", "man1/halvex-pos.1.gz", "man1/halvex-hostsim.1.gz"}) {
        const std::string path = root + "/usr/share/man/" + page;
        std::string text, warnings;
        // man -l formats the file at the given path instead of searching the manual path;
        // --warnings makes the formatter report warnings, which land in the separate warnings
        // string.
        status = RunProgram("/usr/bin/man", {"--warnings", "-l", path}, "/", &text, &warnings);
        EXPECT_EQ(status, 0) << page << "\n" << warnings;
        EXPECT_EQ(warnings, "") << page;
        // A NAME heading in the text shows the page actually rendered, not only that man exited 0.
        EXPECT_NE(text.find("NAME"), std::string::npos) << page << "\n" << text;
    }
}

// Debian's own check of both packages: no error may be left (warnings are listed in the
// report of the build that added them).
TEST_F(PackageTest, LintianFindsNoErrors) {
    if (!std::filesystem::exists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed";
    int status = 0;
    const std::string report =
        Shell("lintian --fail-on error --allow-root " + PackageFile() + " " + ToolsPackageFile(), &status);
    EXPECT_EQ(status, 0) << report;
    // Prefixing a newline lets the search find an "E: " tag on the report's first line as well as
    // after any line break.
    EXPECT_EQ(("\n" + report).find("\nE: "), std::string::npos) << report;
}

// Installs both packages on this machine: root only, and never on a machine where
// another halvex package is installed (it would be replaced and removed).
class InstalledPackageTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function, so the skip has to be
        // checked again here before installing anything.
        if (IsSkipped()) return;
        if (::geteuid() != 0) GTEST_SKIP() << "installing the package needs root";
        // With systemd running, the package's scripts would start the service for real.
        if (std::filesystem::exists("/run/systemd/system"))
            GTEST_SKIP() << "systemd runs this machine: the package would start a real service";
        int status = 0;
        // dpkg-query -W exits 0 when dpkg knows the package, so an existing installation is never
        // replaced or purged.
        Shell("dpkg-query -W halvex", &status);
        if (status == 0) GTEST_SKIP() << "a halvex package is installed already; left alone";
        Shell("dpkg-query -W halvex-tools", &status);
        if (status == 0) GTEST_SKIP() << "a halvex-tools package is installed already; left alone";
        // A failed install ends the test here; TearDown still runs and purges whatever dpkg left.
        const std::string installed = Shell("dpkg -i " + PackageFile() + " " + ToolsPackageFile(), &status);
        ASSERT_EQ(status, 0) << installed;
    }
    void TearDown() override {
        // Tools and server are purged in one call; a skipped test installed nothing, so it purges
        // nothing.
        if (!IsSkipped()) Shell("dpkg --purge halvex-tools halvex");
    }
};

TEST_F(InstalledPackageTest, InstalledServerSpeaksToTheServiceManagerAndRemoveKeepsData) {
    const passwd* account = ::getpwnam("halvex");
    ASSERT_NE(account, nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(kDataDir.c_str(), &info), 0);
    // Only the permission bits are compared: the data directory must be open to its owner alone.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, account->pw_uid);
    // A symlink in the data directory leads to the settings, so a server run with that directory
    // as working directory reaches /etc/halvex/halvex.conf.
    EXPECT_TRUE(std::filesystem::is_symlink(kDataDir / "halvex.conf"));
    // Root writes the settings; the service's group may only read them.
    ASSERT_EQ(::stat("/etc/halvex/halvex.conf", &info), 0);
    // Mode 0640 owned by root with the service's group: root writes, the group reads, others get
    // nothing.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, account->pw_gid);

    int status = 0;
    // The instance is verified through its template, as systemd loads it.
    for (const char* unit : {"halvex.service", "halvex@merchant1.service"}) {
        // systemd-analyze verify checks each unit file without starting it; a nonzero status fails
        // with its report.
        const std::string verify = Shell(std::string("systemd-analyze verify /lib/systemd/system/") + unit, &status);
        EXPECT_EQ(status, 0) << unit << "\n" << verify;
    }
    // man -w prints the file man would show, proving the pages sit where man looks.
    EXPECT_EQ(Shell("man -w halvex-server", &status), "/usr/share/man/man8/halvex-server.8.gz\n");
    EXPECT_EQ(Shell("man -w 5 halvex.conf", &status), "/usr/share/man/man5/halvex.conf.5.gz\n");

    // The installed settings name a free port and an instance of the test's own.
    const int port = test::FreeLoopbackPort();
    // The installed conffile is overwritten with the test's settings, which name a free loopback
    // port.
    test::WriteFile("/etc/halvex/halvex.conf", test::TestSettingsText(port));
    // setpriv takes the service account's uid, gid and supplementary groups, so these commands
    // meet the permissions the service has, including group read on the 0640 settings.
    const std::string asHalvex = "cd /var/lib/halvex && setpriv --reuid=halvex --regid=halvex --init-groups ";
    // Exact equality also fails on any warning, since stderr is merged into the output.
    ASSERT_EQ(Shell(asHalvex + "halvex-server --set-param 1=123456789012345 2=00000001 3=DEMO1 10=Y", &status),
              "Merchant parameters stored in /var/lib/halvex/MerchantParams.txt; a running server takes them at SIGHUP.\n");
    // --check runs with the installed settings and the parameters just stored; the status tested
    // next is the one this call stored.
    EXPECT_EQ(Shell(asHalvex + "halvex-server --check", &status).find("FAILED"), std::string::npos);
    EXPECT_EQ(status, 0);

    test::ScopedTempDir socketDir;
    // Created before the server starts so that its messages are caught from the first.
    NotifySocket notify(socketDir.Path(), 400000);
    // /started_as_service runs the server as a service, here in the data directory under the
    // service account.
    ChildProcess server(
        "/usr/bin/setpriv",
        {"--reuid=halvex", "--regid=halvex", "--init-groups", "/usr/bin/halvex-server", "/started_as_service"},
        kDataDir);
    ASSERT_TRUE(test::ReloadAndStop(notify, server)) << testing::PrintToString(notify.Lines());
    EXPECT_EQ(server.Wait(), 0);
    // READY=1 appears twice: once after start and once after the reload completes.
    EXPECT_TRUE(test::LinesInOrder(notify.Lines(),
                                   {"READY=1", "STATUS=", "WATCHDOG=1", "RELOADING=1", "READY=1", "STOPPING=1"}))
        << testing::PrintToString(notify.Lines());

    // Remove, unlike purge, must keep the stored parameters and the database.
    ASSERT_EQ(Shell("dpkg -r halvex", &status).find("error"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(kDataDir / "MerchantParams.txt"));
    EXPECT_TRUE(std::filesystem::exists(kDataDir / "MOVAREL_DB"));
    Shell("dpkg --purge halvex");
    EXPECT_FALSE(std::filesystem::exists(kDataDir));
    // dpkg-statoverride --list exits nonzero when no override is recorded for the path.
    Shell("dpkg-statoverride --list /etc/halvex/halvex.conf", &status);
    EXPECT_NE(status, 0) << "the override outlived the purge";
}

}  // namespace
}  // namespace halvex

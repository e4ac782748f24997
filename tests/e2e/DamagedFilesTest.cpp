/*
 * Damages files that a server's first run left in its working directory and checks how the next
 * start refuses or recovers. The damage covers a missing installation number, an unreadable key
 * file, a damaged terminal database page and an unwritable directory. SetUp runs the server once,
 * and helpers give the key, installation and database paths, run SQL in the database, and run the
 * server as an account without root's permission override. Tests compare exit statuses 66 and 73
 * and messages in the logs or standard error. Some also check that the generic crypto-start
 * message is not what gets reported.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch/TerminalDatabase.h"
#include "batch/db/Database.h"
#include "batch/db/DbRow.h"
#include "security/KeyContainer.h"
#include "support/CaseName.h"
#include "support/Process.h"
#include "support/ServerUnderTest.h"
#include "support/TempDir.h"

namespace halvex {
namespace {

using test::RunProgram;

// The message that must not appear, because each failure should be reported by its own cause
// instead.
constexpr const char* kNoCrypto = "Could Not Start Crypto API";

// A server that has run once in its own working directory (keys, installation number and
// terminal database made), and is started again after a test damaged one of its files.
class DamagedFilesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start()) << server_.Logs();
        ASSERT_EQ(server_.Stop(), 0);
        // Removing the logs leaves only the next run's output for the tests to search.
        std::filesystem::remove_all(InDirectory("MOVAREL_LOGS"));
    }

    std::filesystem::path InDirectory(const std::string& relative) const {
        return server_.Directory().Path() / relative;
    }
    std::string KeyFile() const {
        return InDirectory(std::string(CKeyContainer::kDirectoryName) + "/" + CKeyContainer::kContainerName + ".pem");
    }
    std::string InstallationFile() const { return InDirectory("MOVAREL_KEYS/installation.id"); }
    std::string DatabaseFile() const { return InDirectory(TerminalDatabasePath()); }

    // The statement's result is not checked, so a failing SQL shows only in the later
    // expectations.
    void ExecuteInDatabase(const std::string& sql) const {
        mvCDatabase database;
        ASSERT_TRUE(database.Open(DatabaseFile()));
        database.ExecuteSQL(sql);
    }

    // The server run as an account without root's file permission override would run it.
    int RunWithoutPermissionOverride(const std::vector<std::string>& arguments, std::string* errors = nullptr) const {
        const test::CommandLine command =
            test::WithoutPermissionOverride(test::BuiltProgram("halvex-server"), arguments);
        // Runs in the server's directory and returns the exit status; errors, when given, receives
        // standard error.
        return RunProgram(command.program, command.arguments, server_.Directory().Path(), nullptr, errors);
    }

    test::ServerUnderTest server_;
};

// What the database holds when its installation number goes missing.
struct MissingNumberCase {
    const char* name;
    const char* sql;  // empty: nothing encrypted
    // True when the start must be refused because stored data depends on the missing number.
    bool refused;
};

// A value in eAccount or a salted Request counts as encrypted data. An empty eAccount with NULL
// eExpiration, or an empty database, does not.
const MissingNumberCase kMissingNumberCases[] = {
    {"EncryptedBatchItem", "INSERT INTO BATCH (eAccount) VALUES ('2EFA043D27C9EF26')", true},
    {"StoredReversal",
     "INSERT INTO STORE_AND_FORWARD (DateCreated, Status, Request) VALUES ('2026-12-14', 0, 'salt:2EFA043D27C9EF26')",
     true},
    {"BatchItemWithoutCardData", "INSERT INTO BATCH (eAccount, eExpiration) VALUES ('', NULL)", false},
    {"NothingStored", "", false},
};

class MissingInstallationNumberTest : public DamagedFilesTest, public testing::WithParamInterface<MissingNumberCase> {};

TEST_P(MissingInstallationNumberTest, IsMadeAnewOnlyWhileNothingIsEncryptedUnderIt) {
    if (*GetParam().sql != '\0') ExecuteInDatabase(GetParam().sql);
    std::filesystem::remove(InstallationFile());

    if (GetParam().refused) {
        std::string errors;
        // The start must exit with 66 and name both the file and the database, and no new number
        // may be made while data encrypted under the old one remains.
        EXPECT_EQ(server_.RunServerCommand({}, nullptr, &errors), 66);
        EXPECT_NE(errors.find("MOVAREL_KEYS/installation.id is missing, but the terminal database " +
                              TerminalDatabasePath() + " holds card data encrypted under it"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(errors.find(kNoCrypto), std::string::npos) << errors;
        EXPECT_FALSE(std::filesystem::exists(InstallationFile()));
    } else {
        // With nothing encrypted, the start succeeds and writes a new installation file.
        EXPECT_TRUE(server_.Start()) << server_.Logs();
        EXPECT_EQ(server_.Stop(), 0);
        EXPECT_TRUE(std::filesystem::exists(InstallationFile()));
    }
}

INSTANTIATE_TEST_SUITE_P(Database, MissingInstallationNumberTest, testing::ValuesIn(kMissingNumberCases),
                         test::CaseName());

TEST_F(DamagedFilesTest, UnreadableKeyFileRefusesTheStartNamingItAndIsKept) {
    const std::string key = test::ReadFile(KeyFile());
    // Mode 0 blocks reading only for an account without the override, hence the helper. The mode
    // is restored right after the run so the key can be read back below.
    ASSERT_EQ(::chmod(KeyFile().c_str(), 0), 0);
    EXPECT_EQ(RunWithoutPermissionOverride({"--service"}), 66);
    ::chmod(KeyFile().c_str(), 0600);

    const std::string logs = server_.Logs();
    EXPECT_NE(logs.find("MOVAREL_KEYS/" + std::string(CKeyContainer::kContainerName) +
                        ".pem cannot be read (Permission denied): the start is refused and nothing is replaced"),
              std::string::npos)
        << logs;
    EXPECT_EQ(logs.find("Deleted Keyset ..."), std::string::npos);
    // The key must be byte-for-byte unchanged, and no keyset deletion may be logged.
    EXPECT_EQ(test::ReadFile(KeyFile()), key);
}

// Overwrites the type byte of the first page of a table that the start never writes to:
// the file still opens and its scripts still run, only the structure check sees it.
void DamageTablePage(const std::string& databaseFile, const std::string& table) {
    int64_t rootPage = 0;
    int64_t pageSize = 0;
    {
        mvCDatabase database;
        ASSERT_TRUE(database.Open(databaseFile));
        mvDbRow row;
        database.Execute("SELECT rootpage FROM sqlite_master WHERE name = ?", {table});
        ASSERT_TRUE(database.Fetch(row));
        rootPage = std::stoll(DbValueToText(row.values.at(0)));
        database.Reset();
        database.ExecuteSQL("PRAGMA page_size", true);
        ASSERT_TRUE(database.Fetch(row));
        pageSize = std::stoll(DbValueToText(row.values.at(0)));
        database.Reset();
    }
    std::fstream file(databaseFile, std::ios::in | std::ios::out | std::ios::binary);
    // The root page number and page size come from the database itself, giving offset (rootPage -
    // 1) * pageSize; for example, root page 3 with 4096-byte pages writes at byte 8192.
    file.seekp((rootPage - 1) * pageSize);
    file.put('\x7F');
    ASSERT_TRUE(file.good());
}

TEST_F(DamagedFilesTest, DamagedDatabaseFileRefusesTheStartWithTheProblem) {
    DamageTablePage(DatabaseFile(), "DECLINE");
    // The refused start leaves the process waiting for a restart, as after any failed start.
    test::ChildProcess server(test::BuiltProgram("halvex-server"), {"--service"}, server_.Directory().Path());
    EXPECT_TRUE(server_.WaitForLog("\r\nFATAL ERROR!")) << server_.Logs();
    // After the fatal error appears in the log, SIGTERM must end the waiting process with status
    // 0.
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    const std::string logs = server_.Logs();
    EXPECT_NE(logs.find("DataWriter Failed Reason: "), std::string::npos) << logs;
    EXPECT_NE(logs.find("The database file is damaged: "), std::string::npos) << logs;
}

TEST_F(DamagedFilesTest, ReadOnlyWorkingDirectoryIsNamedInsteadOfTheCryptoService) {
    // Without the key directory, the start must create files, which mode 0555 on the working
    // directory then forbids.
    std::filesystem::remove_all(InDirectory("MOVAREL_KEYS"));
    const std::filesystem::path directory = server_.Directory().Path();
    ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
    std::string errors;
    const int status = RunWithoutPermissionOverride({}, &errors);
    ::chmod(directory.c_str(), 0700);
    // 73, with the canonical directory path in the message; the permissions are restored before
    // these checks.
    EXPECT_EQ(status, 73);
    EXPECT_NE(errors.find("The working directory " + std::filesystem::canonical(directory).string() +
                          " cannot be written (Permission denied)"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find(kNoCrypto), std::string::npos) << errors;
}

}  // namespace
}  // namespace halvex

/*
 * Tests how the crypto service starts against its key directory. It covers first creation with
 * owner-only modes, reuse on restart, and repair of damaged key files, which are moved aside under
 * a ".damaged-" name. It also covers refusal when a key file exists but cannot be read, and
 * refusal on a bad installation number. Most checks read the service log and use LoggedInOrder to
 * confirm the sequence of attempts. The unreadable-file cases run the service on a thread that has
 * dropped the permission override, so they behave the same when the tests run as root.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CryptoTestSupport.h"
#include "platform/Clock.h"
#include "security/CryptoService.h"
#include "security/KeyContainer.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// True when the lines appear in the log in this order.
::testing::AssertionResult LoggedInOrder(const std::string& log, const std::vector<std::string>& lines) {
    // Each search starts just past the previous match, so a line found earlier in the log does not
    // count.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find(line, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << line;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

class CryptoStartTest : public CryptoServiceFixture {};

TEST_F(CryptoStartTest, FirstStartCreatesAnOwnerOnlyContainerWithANewKey) {
    const auto service = Started();
    EXPECT_TRUE(
        LoggedInOrder(LogText(), {"Trying ::CtAcCt('A')", "Failed ('A') with [0x80090016] Keyset does not exist",
                                  "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler", "Trying ::CryptAcquireContext('B')",
                                  "Success on Trying ::CryptAcquireContext('B')", "Trying ::CtGtUKy('GA')",
                                  "Failed ('GA') with [0x8009000d] Key does not exist.", "Failure is NTE_NO_KEY",
                                  "Trying ::CryptGenKey('GB')", "Success on Trying CryptGenKey('GB')"}));
    // The directory must be 0700; the key file and installation id must be 0600.
    EXPECT_EQ(ModeOf(KeyDirectory()), 0700u);
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    EXPECT_EQ(ModeOf(KeyDirectory() + "/installation.id"), 0600u);

    // DC1, the 148-byte blob of a 1024-bit key as hex, DC2.
    const std::string text = service->GetPublicKeyText();
    // 298 characters: DC1, 296 hex characters for 148 bytes, then DC2.
    ASSERT_EQ(text.size(), 1u + 2 * 148 + 1);
    EXPECT_EQ(text.front(), '\x11');
    EXPECT_EQ(text.back(), '\x12');
    // The first 20 bytes of the blob are the same for every key, so they are compared as text.
    EXPECT_EQ(text.substr(1, 40), "0602000000A40000525341310004000001000100");
    // The first non-hex character after the DC1 must be the closing DC2.
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 1), text.size() - 1);
    // std::stoul throws on text with no leading digits, so this also requires the number to start
    // with digits.
    EXPECT_NE(std::stoul(service->InstallationNumber()), 0u);
}

TEST_F(CryptoStartTest, RestartKeepsThePublicKeyTextAndTheInstallationNumber) {
    std::string text, number;
    {
        const auto first = Started();
        text = first->GetPublicKeyText();
        number = first->InstallationNumber();
    }
    const auto second = Started();
    EXPECT_EQ(second->GetPublicKeyText(), text);
    EXPECT_EQ(second->InstallationNumber(), number);
    // The log holds both starts. After the first start's key generation, the second start's
    // acquire and key lookup succeed without making a new key.
    EXPECT_TRUE(LoggedInOrder(
        LogText(), {"Success on Trying CryptGenKey('GB')", "Trying ::CtAcCt('A')", "Success on Trying ::CtAcCt('A')",
                    "Trying ::CtGtUKy('GA')", "Success on Trying CtGtUKy('GA')"}));
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
}

// Ways a stored key file can be damaged; each takes the repair path.
struct KeyFileDamage {
    const char* name;
    void (*apply)(const std::string& keyFile);
};

const KeyFileDamage kDamages[] = {
    {"Garbage", [](const std::string& file) { WriteFile(file, "not a key at all"); }},
    {"Truncated",
     [](const std::string& file) {
         const std::string pem = ReadFile(file);
         WriteFile(file, pem.substr(0, pem.size() / 2));
     }},
    {"FlippedKeyBits",
     [](const std::string& file) {
         std::string pem = ReadFile(file);
         // Swaps the middle character between 'A' and 'B', changing exactly one character of the
         // stored text.
         pem[pem.size() / 2] = pem[pem.size() / 2] == 'A' ? 'B' : 'A';
         WriteFile(file, pem);
     }},
    {"Empty", [](const std::string& file) { WriteFile(file, ""); }},
};

// The files of the key directory that a repair moved aside.
std::vector<std::string> KeptAside(const std::string& keyFile) {
    std::vector<std::string> kept;
    // rfind at position 0 is a prefix test against the full key file path.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(keyFile).parent_path())) {
        if (entry.path().string().rfind(keyFile + ".damaged-", 0) == 0) kept.push_back(entry.path().string());
    }
    return kept;
}

class CryptoRepairTest : public CryptoServiceFixture, public ::testing::WithParamInterface<KeyFileDamage> {};

TEST_P(CryptoRepairTest, DamagedKeyFileIsKeptAsideAndReplacedAndThePublicKeyChanges) {
    InstallFixtureKey();
    std::string text, number;
    {
        const auto first = Started();
        text = first->GetPublicKeyText();
        number = first->InstallationNumber();
    }
    GetParam().apply(KeyFile());
    // The file is read before the next start, which moves it away.
    const std::string damaged = ReadFile(KeyFile());

    const auto repaired = Started();
    EXPECT_TRUE(LoggedInOrder(
        LogText(), {"Success on Trying CtGtUKy('GA')", "Trying ::CtAcCt('A')",
                    "Failed ('A') with [0x8009000b] Key not valid for use in specified state.",
                    "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler", "Trying ::CryptAcquireContext('B')",
                    "Failed ('B') with [0x8009000f] Object already exists.", "Trying ::CryptAcquireContext('C')",
                    "Success on Trying ::CryptAcquireContext('C')", "Deleted Keyset ...",
                    "The damaged key file was kept as " + KeyFile() + ".damaged-", "Trying ::CryptAcquireContext('D')",
                    "Success on Trying ::CryptAcquireContext('D')", "Trying ::CtGtUKy('GA')",
                    "Failed ('GA') with [0x8009000d] Key does not exist.", "Failure is NTE_NO_KEY",
                    "Trying ::CryptGenKey('GB')", "Success on Trying CryptGenKey('GB')"}));
    // A new key is generated, so the public text differs, while the installation number survives
    // the repair.
    EXPECT_NE(repaired->GetPublicKeyText(), text);
    EXPECT_EQ(repaired->InstallationNumber(), number);  // the field key stays readable
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    const std::vector<std::string> kept = KeptAside(KeyFile());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), damaged);
}

INSTANTIATE_TEST_SUITE_P(KeyFile, CryptoRepairTest, ::testing::ValuesIn(kDamages), test::CaseName());

TEST_F(CryptoStartTest, SecondRepairWithinTheSameSecondKeepsBothDamagedFiles) {
    CManualClock clock;
    CKeyContainer container(KeyDirectory(), nullptr, clock);
    // CreateKeySet and DeleteKeySet both report success as 0.
    ASSERT_EQ(container.CreateKeySet(), 0u);
    std::vector<std::string> moved;
    // The manual clock is never advanced, so both moves happen at the same clock time, yet the two
    // names must still differ.
    for (const char* damaged : {"first", "second"}) {
        WriteFile(KeyFile(), damaged);
        std::string movedTo;
        ASSERT_EQ(container.DeleteKeySet(movedTo), 0u);
        moved.push_back(movedTo);
        EXPECT_EQ(ReadFile(movedTo), damaged);
    }
    EXPECT_NE(moved[0], moved[1]);
    EXPECT_FALSE(std::filesystem::exists(KeyFile()));
}

// Takes the file permission override away from the calling thread (capabilities are per
// thread), so a test running as root meets permissions as any other account would.
bool DropFileOverrideOnThisThread() {
    // A version 3 header with pid 0 addresses the calling thread, and data holds the capability
    // sets as 32-bit words.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[capability / 32].effective &= ~(1u << (capability % 32));
    // Returns false if either the read or the write of the capability sets fails.
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Key files that are there but cannot be read: the key inside may be sound, so the start
// is refused with the file's name, and nothing is moved or made.
struct UnreadableKeyFile {
    const char* name;
    void (*apply)(const std::string& keyFile);
    const char* reason;
};

const UnreadableKeyFile kUnreadable[] = {
    {"NoReadPermission", [](const std::string& file) { ::chmod(file.c_str(), 0); }, "Permission denied"},
    {"DirectoryInItsPlace",
     [](const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directories(file + "/inside");
     },
     "Invalid argument"},
    {"LinkInItsPlace",
     [](const std::string& file) {
         std::filesystem::remove(file);
         // The expected reason shows that the link is refused as a link instead of being followed
         // to its missing target.
         std::filesystem::create_symlink("/nonexistent/key.pem", file);
     },
     "Too many levels of symbolic links"},
};

class CryptoUnreadableKeyTest : public CryptoServiceFixture, public ::testing::WithParamInterface<UnreadableKeyFile> {};

TEST_P(CryptoUnreadableKeyTest, RefusesTheStartNamingTheFileAndReplacesNothing) {
    InstallFixtureKey();
    GetParam().apply(KeyFile());
    // symlink_status does not follow links, so a link is recorded as a link.
    const auto before = std::filesystem::symlink_status(KeyFile()).type();
    // Starting at true means that a thread stopped by its first assertion makes the check below
    // fail.
    bool started = true;
    // The dropped capabilities stay with this thread, so the main thread keeps them for the
    // cleanup that follows.
    std::thread([&] {
        ASSERT_TRUE(DropFileOverrideOnThisThread());
        CCryptoService service(settings_, KeyDirectory());
        started = service.InitCrypto();
        EXPECT_TRUE(service.GetPublicKeyText().empty());
    }).join();
    EXPECT_FALSE(started);
    EXPECT_NE(LogText().find(KeyFile() + " cannot be read (" + GetParam().reason +
                             "): the start is refused and nothing is replaced"),
              std::string::npos)
        << LogText();
    // No 'C' attempt means the delete-and-recreate path was never entered.
    EXPECT_EQ(LogText().find("Trying ::CryptAcquireContext('C')"), std::string::npos);
    EXPECT_EQ(std::filesystem::symlink_status(KeyFile()).type(), before);
    EXPECT_TRUE(KeptAside(KeyFile()).empty());
    ::chmod(KeyFile().c_str(), 0600);
}

INSTANTIATE_TEST_SUITE_P(KeyFile, CryptoUnreadableKeyTest, ::testing::ValuesIn(kUnreadable), test::CaseName());

TEST_F(CryptoStartTest, KeyDirectoryThatIsAFileIsNotHandledAndTheStartFails) {
    WriteFile(KeyDirectory(), "a file where the key directory belongs");
    CCryptoService service(settings_, KeyDirectory());
    EXPECT_FALSE(service.InitCrypto());
    // The directory failure is not one of the handled codes, so no repair is tried and the key
    // lookup fails too.
    EXPECT_TRUE(LoggedInOrder(LogText(), {"Failed ('A') with [0x14] Not a directory",
                                          "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE",
                                          "Trying ::CtGtUKy('GA')", "Failed ('GA') with [0x9] Bad file descriptor",
                                          "Not Handled When Failure is not NTE_NO_KEY",
                                          "Error 9  Bad file descriptor Attempting to Start 128 bit Crypto"}));
    uint8_t buffer[16] = {};
    // After a failed start, operations keep refusing.
    EXPECT_FALSE(service.GenerateRandom(sizeof buffer, buffer));
    EXPECT_FALSE(service.EncryptChallenge(buffer, 16, 16, false));
}

TEST_F(CryptoStartTest, FilesReadableByOthersAreReportedButUsed) {
    InstallFixtureKey();
    ::chmod(KeyDirectory().c_str(), 0755);
    ::chmod(KeyFile().c_str(), 0644);
    const auto service = Started();
    // Loose modes only produce warnings, and the start still succeeds. installation.id was left
    // owner-only, so no warning names it.
    const std::string log = LogText();
    EXPECT_NE(log.find("Warning: MOVAREL_KEYS is accessible to other users; it should be owner-only"),
              std::string::npos);
    EXPECT_NE(log.find("Warning: " + KeyFile() + " is accessible to other users"), std::string::npos);
    EXPECT_EQ(log.find("installation.id is accessible"), std::string::npos);
}

TEST_F(CryptoStartTest, InstallationNumberThatIsNotValidStopsTheStartAndIsKept) {
    InstallFixtureKey();
    // Each stored value makes the start fail, and the file is left exactly as written.
    for (const char* stored : {"abc\n", "0\n", "", "12x\n", "99999999999\n"}) {
        WriteFile(KeyDirectory() + "/installation.id", stored);
        CCryptoService service(settings_, KeyDirectory());
        EXPECT_FALSE(service.InitCrypto()) << stored;
        EXPECT_EQ(ReadFile(KeyDirectory() + "/installation.id"), stored);
    }
    EXPECT_TRUE(LoggedInOrder(LogText(), {"The installation number in MOVAREL_KEYS/installation.id is not valid",
                                          "Error 80090005  Bad Data. Attempting to Start 128 bit Crypto"}));
    // A valid number lets the start succeed, and the service reports it as stored.
    WriteFile(KeyDirectory() + "/installation.id", "4021\n");
    const auto service = Started();
    EXPECT_EQ(service->InstallationNumber(), "4021");
}

TEST_F(CryptoStartTest, OperationsNeedAStartedService) {
    InstallFixtureKey();
    CCryptoService service(settings_, KeyDirectory());
    uint8_t buffer[16] = {};
    std::string text = "untouched";
    // Before InitCrypto, every operation fails and leaves its outputs as they were.
    EXPECT_TRUE(service.GetPublicKeyText().empty());
    EXPECT_FALSE(service.GenerateRandom(sizeof buffer, buffer));
    EXPECT_FALSE(service.EncryptChallenge(buffer, 16, 16, false));
    EXPECT_FALSE(service.EncryptStrong_db3DES("salt", "4111111111111111", text));
    EXPECT_EQ(text, "untouched");
    EXPECT_FALSE(service.DecryptStrong_db3DES("salt", "2EFA043D27C9EF26", text));

    ASSERT_TRUE(service.InitCrypto());
    EXPECT_TRUE(service.GenerateRandom(sizeof buffer, buffer));
    EXPECT_TRUE(service.EncryptStrong_db3DES("salt", "4111111111111111", text));
    // After ShutdownCrypto the service is back to the not-started state, with an empty public key
    // text.
    service.ShutdownCrypto();
    EXPECT_TRUE(service.GetPublicKeyText().empty());
    EXPECT_FALSE(service.EncryptStrong_db3DES("salt", "4111111111111111", text));
}

}  // namespace
}  // namespace halvex::test

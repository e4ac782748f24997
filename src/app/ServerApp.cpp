#include "app/ServerApp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/ExitCodes.h"
#include "base/Notice.h"
#include "base/ProductInfo.h"
#include "base/RunMode.h"
#include "base/TextFormat.h"
#include "base/config/ParameterStore.h"
#include "base/log/LogWriter.h"
#include "base/log/SecretFileWarning.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "host/tls/SecurityProvider.h"
#include "platform/FullPath.h"
#include "platform/SystemError.h"
#include "security/CryptoService.h"
#include "security/KeyContainer.h"

namespace halvex {

namespace {

constexpr const char* kServiceSuffix = "_SERVICE";
constexpr const char* kLogDirectory = "MOVAREL_LOGS";
constexpr const char* kOneInstance = "Only one instance of QPX Cardnet TCPIP may be run at a time!";
constexpr const char* kOneInstanceService =
    "Only one instance of QPX Cardnet TCPIP may be run at a time! The other instance is running as a Service.";
constexpr const char* kNoCrypto =
    "Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";
constexpr const char* kNoTls = "Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";
constexpr const char* kNoLogDirectory = "Unable to create Log Directory - logging disabled!";
// Our own notices: what the server cannot do without, named plainly.
constexpr char kWorkingDirectoryNotWritable[] =
    "The working directory %s cannot be written (%s): the server keeps its keys, database, logs and "
    "critical stop record there - FATAL Error!!";
constexpr char kInstallationNumberMissing[] =
    "%s is missing, but the terminal database %s holds card data encrypted under it: restore the file "
    "from a backup. A new number would leave that data unreadable - FATAL Error!!";
constexpr char kInstallationNumberUnchecked[] =
    "%s is missing, and the terminal database %s cannot be checked for card data encrypted under it "
    "(%s) - FATAL Error!!";

constexpr char kCaFileAdvice[] =
    " trusted_ca_file %s cannot be loaded: check that it exists, is readable by this user and holds PEM "
    "certificates (halvex-server --check tells).";

std::string InstanceName(const CSettings& settings, bool service) {
    return settings.instanceName + (service ? kServiceSuffix : "");
}

}  // namespace

CServerApp::CServerApp(bool serviceMode, const CSettings& settings, CCryptoService& crypto, CSecurityProvider& tls,
                       CParameterStore& parameters)
    : serviceMode_(serviceMode),
      settings_(settings),
      crypto_(crypto),
      tls_(tls),
      parameters_(parameters),
      instanceLock_(InstanceName(settings, serviceMode)) {}

bool CServerApp::InitInstance() {
    SetServiceMode(serviceMode_);
    if (!TakeInstanceLock() || !WorkingDirectoryIsWritable()) return false;
    PrepareLogDirectory();
    WarnAboutOpenSecretFiles();
    if (!InstallationNumberIsKept()) return false;
    if (!crypto_.InitCrypto()) {
        crypto_.ShutdownCrypto();
        // It has logged why; on this system that is the key container in all but name.
        return Fail(exitcode::kNoInput, kNoCrypto, true);
    }
    // The TLS context exists before any worker can need it.
    if (!tls_.Start(settings_.trustedCaFile)) {
        tls_.Stop();
        // The provider has logged why; a named CA file is the one thing an operator can get wrong.
        if (settings_.trustedCaFile.empty()) return Fail(exitcode::kSoftware, kNoTls, true);
        return Fail(exitcode::kNoInput,
                    std::string(kNoTls) + FormatText(kCaFileAdvice, FullPath(settings_.trustedCaFile).c_str()), true);
    }
    parameters_.Load();
    CLogWriter::Instance().Log("Server Startup %s (%s)", (std::string(kProductName) + " " + kFileVersion).c_str(),
                               ("Ver=" + parameters_.Snapshot().GetVersion()).c_str());
    return true;
}

void CServerApp::ExitInstance() {
    tls_.Stop();
    crypto_.ShutdownCrypto();
    instanceLock_.Release();
    CLogWriter::Instance().Log("Server Shutdown . . .");
    CLogWriter::Instance().Flush();
}

bool CServerApp::TakeInstanceLock() {
    const bool sameModeRunning = !instanceLock_.Acquire();
    const bool otherModeRunning =
        !sameModeRunning && CInstanceLock::IsTakenByOther(InstanceName(settings_, !serviceMode_));
    if (!sameModeRunning && !otherModeRunning) return true;

    instanceLock_.Release();
    // Only an interactive instance meeting a running service gets the longer text; a service
    // shows nothing, but says why in the log and to the service manager.
    const char* text = otherModeRunning && !serviceMode_ ? kOneInstanceService : kOneInstance;
    return Fail(exitcode::kTempFail, text, serviceMode_);
}

bool CServerApp::Fail(int exitCode, const std::string& text, bool alsoLog) {
    failureExitCode_ = exitCode;
    failureText_ = OneLine(text);
    NotifyUser(text, kNoticeCaption, alsoLog, serviceMode_);
    return false;
}

// Everything the server keeps lives in the working directory; without write access the
// first step that makes a file would fail under another subsystem's name.
bool CServerApp::WorkingDirectoryIsWritable() {
    if (::access(".", W_OK | X_OK) == 0) return true;
    const std::string reason = SystemErrorText(errno);
    const std::filesystem::path directory = std::filesystem::current_path();
    return Fail(exitcode::kCannotCreate, FormatText(kWorkingDirectoryNotWritable, directory.c_str(), reason.c_str()),
                false);
}

// A missing installation number is made anew only while nothing is encrypted under the
// old one: otherwise the stored card data could never be read (or settled) again.
bool CServerApp::InstallationNumberIsKept() {
    const std::string numberFile = CKeyContainer(CKeyContainer::kDirectoryName, nullptr).InstallationFilePath();
    const std::string database = TerminalDatabasePath();
    struct stat info {};
    if (::lstat(numberFile.c_str(), &info) == 0 || ::stat(database.c_str(), &info) != 0) return true;
    std::string problem;
    try {
        mvCDatabase terminal;
        if (terminal.Open(database) && !HoldsEncryptedFields(terminal)) return true;
        problem = FormatText(kInstallationNumberMissing, numberFile.c_str(), database.c_str());
    } catch (const mvCDBException& e) {
        problem = FormatText(kInstallationNumberUnchecked, numberFile.c_str(), database.c_str(), e.m_strError.c_str());
    }
    return Fail(exitcode::kNoInput, problem, true);
}

void CServerApp::PrepareLogDirectory() {
    struct stat info {};
    const bool ready = ::mkdir(kLogDirectory, 0750) == 0 ||
                       (errno == EEXIST && ::stat(kLogDirectory, &info) == 0 && S_ISDIR(info.st_mode));
    if (!ready) NotifyUser(kNoLogDirectory, kNoticeCaption, false, serviceMode_);
    CLogWriter::Instance().SetRetentionDays(settings_.logRetentionDays);
}

void CServerApp::WarnAboutOpenSecretFiles() {
    for (const char* path : {CSettings::kFileName, CParameterStore::kFileName}) WarnIfAccessibleToOthers(path);
}

}  // namespace halvex

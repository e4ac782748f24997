/*
 * Runs the --check pass. It first loads halvex.conf into one CSettings and prints that finding,
 * and it stops there with the refused status if the load fails, because every later check is
 * handed those settings. Then it runs each function of the kStartChecks table in order. Each check
 * returns one or more findings, and Report prints each finding as one aligned line. The status is
 * done only when no printed finding failed; warnings are printed but leave the status alone.
 */
#include "app/InstallationCheck.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/CheckFinding.h"
#include "app/ExitCodes.h"
#include "app/SystemChecks.h"
#include "base/ArchiveString.h"
#include "base/CriticalStop.h"
#include "base/config/ConfigurationCheck.h"
#include "base/config/LanesFile.h"
#include "base/config/ParameterRules.h"
#include "base/config/ParameterStore.h"
#include "base/config/Settings.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "platform/FullPath.h"
#include "platform/SerialLine.h"
#include "security/KeyContainer.h"

namespace halvex {

namespace {

// The loader's own error text becomes the failed finding's text, so the operator sees why the load
// refused.
CheckFinding SettingsFinding(CSettings& settings) {
    std::string error;
    if (!CSettings::LoadFile(FullPath(CSettings::kFileName), settings, error))
        return CheckFinding::Failed(CSettings::kFileName, error);
    const std::string path = FullPath(CSettings::kFileName);
    // A successful load with no file present means built-in defaults were taken; the message names
    // the full path where the file was looked for.
    std::string text = std::filesystem::exists(CSettings::kFileName) ? "read" : path + " absent: built-in defaults";
    // The remote serial note is appended to an ok finding: it is printed for the operator but does
    // not make the check fail.
    if (settings.SerialLineIsRemote())
        text += "; allow_remote_serial = yes: dial frames with card data in clear cross the network to " +
                *NetworkSerialHost(settings.serialDeviceFormat);
    return CheckFinding::Ok(CSettings::kFileName, text);
}

// The stored set as the start takes it, then what a start could not work with.
CheckFindings CheckParameters(const CSettings&) {
    constexpr const char* kItem = CParameterStore::kFileName;
    CParameterStore store;
    // A non-null problem means the stored set cannot be taken at all, so it is the only finding
    // and the value rules are not run.
    if (const char* problem = ConfigurationProblem(store))
        return {CheckFinding::Failed(kItem, std::string(problem) + " (" + FullPath(kItem) + ")")};
    const CParameterSet stored = store.Snapshot();
    CheckFindings findings;
    // Value-rule problems and every combination problem each give their own failed line, so one
    // run shows all of them rather than the first.
    if (const std::string problem = ValueRuleProblem(stored); !problem.empty())
        findings.push_back(CheckFinding::Failed(kItem, problem));
    for (const std::string& problem : CombinationProblems(stored))
        findings.push_back(CheckFinding::Failed(kItem, problem));
    if (findings.empty()) findings.push_back(CheckFinding::Ok(kItem, "set"));
    return findings;
}

CheckFindings CheckLanes(const CSettings&) {
    CParameterStore store;
    store.Load();  // an unreadable set is the parameters' finding; its lanes are then none
    // A non-empty message means no listing could be made; for example, a listing of two lanes
    // prints "2 lane id(s) in parameter 22".
    const LaneListing listing = ListLanes(store.Snapshot().Value(kParamLaneIds), CLanesFile());
    if (!listing.message.empty())
        return {CheckFinding::Failed("lanes", listing.message + " - " + DescribeParameter(kParamLaneIds))};
    return {CheckFinding::Ok("lanes", std::to_string(listing.lanes.size()) + " lane id(s) in parameter 22")};
}

CheckFindings CheckCriticalStopFile(const CSettings&) {
    // The file's presence alone fails the check; its content only supplies the reason shown.
    if (!std::filesystem::exists(CCriticalStop::kFileName))
        return {CheckFinding::Ok(CCriticalStop::kFileName, "absent")};
    std::ifstream file(CCriticalStop::kFileName, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string reason;
    // When the bytes cannot be read or do not decode as an archive string, the reason becomes
    // "unreadable" and the finding still fails.
    if (!file || !ReadArchiveString(bytes, reason)) reason = "unreadable";
    return {CheckFinding::Failed(CCriticalStop::kFileName, "critical stop recorded: " + reason)};
}

CheckFindings CheckKeyContainer(const CSettings&) {
    const std::string name = CKeyContainer::kDirectoryName;
    if (!std::filesystem::exists(name)) return {CheckFinding::Ok(name, "absent: created at the first start")};
    CKeyContainer container(name, nullptr);
    // The installation number is checked only when its file exists; a non-zero load result marks
    // the file as damaged.
    if (std::filesystem::exists(container.InstallationFilePath())) {
        std::string number;
        if (container.LoadInstallationNumber(number) != 0)
            return {CheckFinding::Failed(name, FullPath(container.InstallationFilePath()) + " is damaged")};
    }
    if (container.Open() == 0) return {CheckFinding::Ok(name, "exchange key pair present")};
    // A recorded failed path separates a file that exists but cannot be read, which refuses the
    // start, from simply having no key pair.
    if (!container.FailedPath().empty())
        return {
            CheckFinding::Failed(name, FullPath(container.FailedPath()) +
                                           " cannot be read: the start would be refused (check its owner and mode)")};
    return {CheckFinding::Ok(name, "no usable key pair: a new one is made at start")};
}

CheckFindings CheckDatabase(const CSettings&) {
    const std::string path = TerminalDatabasePath();
    if (!std::filesystem::exists(path)) return {CheckFinding::Ok(path, "absent: created at the first start")};
    mvCDatabase database;
    // Database exceptions are caught and become a failed finding with their text, so --check still
    // prints the remaining lines and exits with a status.
    try {
        if (!database.Open(path)) return {CheckFinding::Failed(path, FullPath(path) + " cannot be opened")};
        if (IsTerminalDatabaseCompatible(database)) return {CheckFinding::Ok(path, "compatible")};
        return {CheckFinding::Failed(path, "not compatible with this version")};
    } catch (const mvCDBException& e) {
        return {CheckFinding::Failed(path, e.m_strError)};
    }
}

// Every start check that needs no host, in the order the start meets them.
using StartCheck = CheckFindings (*)(const CSettings&);
// Every check runs even after an earlier one failed, so one run reports all findings.
constexpr StartCheck kStartChecks[] = {
    CheckDirectories,  CheckOwners,        CheckParameters, CheckLanes, CheckCriticalStopFile,
    CheckKeyContainer, CheckTrustedCaFile, CheckDatabase,   CheckPorts, CheckSecrets,
};

// Prints one finding; true when it lets the server start.
bool Report(std::FILE* out, const CheckFinding& finding) {
    // Each verdict is six characters wide, and the item is padded to 20 columns, so the columns
    // line up.
    const char* verdict = finding.verdict == CheckFinding::Verdict::kOk        ? "ok    "
                          : finding.verdict == CheckFinding::Verdict::kWarning ? "WARN  "
                                                                               : "FAILED";
    std::fprintf(out, "%-20s %s  %s\n", finding.item.c_str(), verdict, finding.text.c_str());
    return finding.verdict != CheckFinding::Verdict::kFailed;
}

}  // namespace

int CheckInstallation(std::FILE* out) {
    CSettings settings;
    // The other checks depend on the settings.
    if (!Report(out, SettingsFinding(settings))) return exitcode::kRefused;
    bool fine = true;
    for (const StartCheck check : kStartChecks)
        for (const CheckFinding& finding : check(settings)) fine = Report(out, finding) && fine;
    return fine ? exitcode::kDone : exitcode::kRefused;
}

}  // namespace halvex

#include "app/InstallationCheck.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/ArchiveString.h"
#include "base/CriticalStop.h"
#include "base/config/ConfigurationCheck.h"
#include "base/config/ParameterStore.h"
#include "base/config/Settings.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "platform/SerialLine.h"
#include "security/KeyContainer.h"

namespace halvex {

namespace {

constexpr int kFine = 0;
constexpr int kRefused = 2;

// Prints one finding; true when it lets the server start.
bool Report(std::FILE* out, const std::string& item, bool fine, const std::string& text) {
    std::fprintf(out, "%-20s %s  %s\n", item.c_str(), fine ? "ok    " : "FAILED", text.c_str());
    return fine;
}

bool CheckSettings(std::FILE* out) {
    CSettings settings;
    std::string error;
    if (!CSettings::LoadFile(CSettings::kFileName, settings, error))
        return Report(out, CSettings::kFileName, false, error);
    std::string text = std::filesystem::exists(CSettings::kFileName) ? "read" : "absent: built-in defaults";
    if (settings.SerialLineIsRemote())
        text += "; allow_remote_serial = yes: dial frames with card data in clear cross the network to " +
                *NetworkSerialHost(settings.serialDeviceFormat);
    return Report(out, CSettings::kFileName, true, text);
}

bool CheckParameters(std::FILE* out) {
    CParameterStore store;
    const char* problem = ConfigurationProblem(store);
    return Report(out, CParameterStore::kFileName, problem == nullptr, problem ? problem : "set");
}

bool CheckCriticalStopFile(std::FILE* out) {
    if (!std::filesystem::exists(CCriticalStop::kFileName))
        return Report(out, CCriticalStop::kFileName, true, "absent");
    std::ifstream file(CCriticalStop::kFileName, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string reason;
    if (!file || !ReadArchiveString(bytes, reason)) reason = "unreadable";
    return Report(out, CCriticalStop::kFileName, false, "critical stop recorded: " + reason);
}

bool CheckKeyContainer(std::FILE* out) {
    const std::string name = CKeyContainer::kDirectoryName;
    if (!std::filesystem::exists(name)) return Report(out, name, true, "absent: created at the first start");
    CKeyContainer container(name, nullptr);
    if (std::filesystem::exists(container.InstallationFilePath())) {
        std::string number;
        if (container.LoadInstallationNumber(number) != 0)
            return Report(out, name, false, container.InstallationFilePath() + " is damaged");
    }
    const bool keyLoads = container.Open() == 0;
    return Report(out, name, true,
                  keyLoads ? "exchange key pair present" : "no readable key pair: a new one is made at start");
}

bool CheckDatabase(std::FILE* out) {
    const std::string path = TerminalDatabasePath();
    if (!std::filesystem::exists(path)) return Report(out, path, true, "absent: created at the first start");
    mvCDatabase database;
    try {
        if (!database.Open(path)) return Report(out, path, false, "cannot be opened");
        const bool compatible = IsTerminalDatabaseCompatible(database);
        return Report(out, path, compatible, compatible ? "compatible" : "not compatible with this version");
    } catch (const mvCDBException& e) {
        return Report(out, path, false, e.m_strError);
    }
}

}  // namespace

int CheckInstallation(std::FILE* out) {
    if (!CheckSettings(out)) return kRefused;  // the other items depend on the settings
    bool fine = CheckParameters(out);
    fine = CheckCriticalStopFile(out) && fine;
    fine = CheckKeyContainer(out) && fine;
    fine = CheckDatabase(out) && fine;
    return fine ? kFine : kRefused;
}

}  // namespace halvex

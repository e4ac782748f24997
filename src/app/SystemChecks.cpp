/*
 * Runs the system checks of --check, each returning findings (ok, failed or warning) for one area
 * without creating or changing files. The directory and owner checks use access and lstat. The
 * port check binds and listens on a throwaway socket as the listener binds, then closes it. The CA
 * check loads the file into a temporary OpenSSL store, and the secrets check combines file
 * permissions with which phrases and keys were left unset.
 */
#include "app/SystemChecks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <filesystem>

#include "base/CriticalStop.h"
#include "base/config/LanesFile.h"
#include "base/config/ParameterStore.h"
#include "base/log/SecretFileWarning.h"
#include "batch/TerminalDatabase.h"
#include "platform/AccountName.h"
#include "platform/FullPath.h"
#include "platform/SystemError.h"
#include "security/KeyContainer.h"

namespace halvex {

namespace {

constexpr const char* kLogDirectory = "MOVAREL_LOGS";

CheckFinding WritableDirectory(const std::string& item, const std::string& path) {
    if (::access(path.c_str(), W_OK | X_OK) == 0) return CheckFinding::Ok(item, FullPath(path) + " writable");
    const std::string reason = SystemErrorText(errno);  // before FullPath can change errno
    return CheckFinding::Failed(item, FullPath(path) + " cannot be written (" + reason + ")");
}

// The listener's own way of binding: every local address, the address reusable.
std::string BindProblem(const std::string& address, int port) {
    // An empty result means the port could be listened on, or the address was a name and so was
    // not tried; any other result is the system's error text.
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) return "";  // a name: not checked
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SystemErrorText(errno);
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    std::string problem;
    // listen with a backlog of one catches a port that binds but cannot be listened on; errno is
    // read before close can overwrite it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
        ::listen(fd, 1) != 0)
        problem = SystemErrorText(errno);
    ::close(fd);
    return problem;
}

CheckFinding PortFinding(const char* key, const std::string& address, int port) {
    const std::string where = address + ":" + std::to_string(port);
    const std::string problem = BindProblem(address, port);
    if (problem.empty()) return CheckFinding::Ok(key, where + " free");
    return CheckFinding::Failed(key, where + " cannot be listened on (" + problem +
                                         "): another program (or a running server) holds it, or choose another");
}

}  // namespace

CheckFindings CheckDirectories(const CSettings&) {
    CheckFindings findings{WritableDirectory("working directory", ".")};
    // A missing log directory passes because the process start creates it; one that exists must be
    // a directory and writable.
    struct stat info {};
    if (::stat(kLogDirectory, &info) != 0)
        findings.push_back(CheckFinding::Ok(kLogDirectory, "absent: created at the first start"));
    else if (!S_ISDIR(info.st_mode))
        findings.push_back(CheckFinding::Failed(kLogDirectory, FullPath(kLogDirectory) + " is not a directory"));
    else
        findings.push_back(WritableDirectory(kLogDirectory, kLogDirectory));
    return findings;
}

CheckFindings CheckOwners(const CSettings&) {
    // The paths are the three stored files, then each of the key, database and log folders with
    // their direct entries; a folder that cannot be listed adds only itself, as the error_code
    // keeps directory_iterator from throwing.
    std::vector<std::string> paths{CParameterStore::kFileName, CLanesFile::kFileName, CCriticalStop::kFileName};
    const std::string databaseDirectory = std::filesystem::path(TerminalDatabasePath()).parent_path().string();
    for (const std::string& folder :
         {std::string(CKeyContainer::kDirectoryName), databaseDirectory, std::string(kLogDirectory)}) {
        paths.push_back(folder);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            paths.push_back(entry.path().string());
    }
    const uid_t me = ::geteuid();
    CheckFindings findings;
    for (const std::string& path : paths) {
        struct stat info {};
        // lstat judges a symlink by its own owner; paths that do not exist are skipped, so a
        // missing file is no finding here.
        if (::lstat(path.c_str(), &info) != 0 || info.st_uid == me) continue;
        findings.push_back(CheckFinding::Failed(
            "file owners", FullPath(path) + " belongs to " + AccountName(info.st_uid) + ", not to " + AccountName(me) +
                               ": run --check as the account that runs the server, or chown the file to it"));
    }
    if (findings.empty()) findings.push_back(CheckFinding::Ok("file owners", "all owned by " + AccountName(me)));
    return findings;
}

CheckFindings CheckTrustedCaFile(const CSettings& settings) {
    constexpr const char* kItem = "trusted_ca_file";
    if (settings.trustedCaFile.empty()) return {CheckFinding::Ok(kItem, "not set: the system store only")};
    const std::string path = FullPath(settings.trustedCaFile);
    if (::access(path.c_str(), R_OK) != 0)
        return {CheckFinding::Failed(kItem, path + " cannot be read (" + SystemErrorText(errno) + ")")};
    // X509_STORE_load_file returns 1 on success; the store exists only to try the load and is
    // freed whatever the outcome.
    X509_STORE* store = X509_STORE_new();
    const bool loaded = store != nullptr && X509_STORE_load_file(store, path.c_str()) == 1;
    X509_STORE_free(store);
    if (!loaded) return {CheckFinding::Failed(kItem, path + " holds no PEM certificate that can be loaded")};
    return {CheckFinding::Ok(kItem, path + " loaded")};
}

CheckFindings CheckPorts(const CSettings& settings) {
    // The client port is tried on every IPv4 address. The status port is tried only when nonzero,
    // on its configured address, and a host name there is not tried.
    CheckFindings findings{PortFinding("client_port", "0.0.0.0", settings.clientPort)};
    if (settings.statusPort != 0)
        findings.push_back(PortFinding("status_port", settings.statusAddress, settings.statusPort));
    return findings;
}

CheckFindings CheckSecrets(const CSettings& settings) {
    CheckFindings findings;
    for (const char* path : {CSettings::kFileName, CParameterStore::kFileName, CKeyContainer::kDirectoryName})
        if (IsAccessibleToOthers(path))
            findings.push_back(CheckFinding::Warning(
                "secret files", FullPath(path) + " can be read by other users: chmod go= " + path));
    std::string builtIn;
    // Each unset optional means its built-in test value is in use; the keys are joined with commas
    // into one warning, so two unset ones give a single line naming both.
    const std::pair<const char*, const std::optional<std::string>*> secrets[] = {
        {"challenge_phrase_a", &settings.challengePhraseA},
        {"challenge_phrase_c", &settings.challengePhraseC},
        {"field_phrase_d", &settings.fieldPhraseD},
        {"bdk_component_1", &settings.bdkComponent1},
        {"bdk_component_2", &settings.bdkComponent2}};
    for (const auto& [key, value] : secrets)
        if (!value->has_value()) builtIn += std::string(builtIn.empty() ? "" : ", ") + key;
    if (!builtIn.empty())
        findings.push_back(CheckFinding::Warning(
            "test keys", "the built-in test values of " + builtIn +
                             " are in use: set your own in halvex.conf before taking real cards (see the README)"));
    // The ok finding appears only when neither kind of warning was raised.
    if (findings.empty()) findings.push_back(CheckFinding::Ok("secrets", "owner-only, own phrases and keys"));
    return findings;
}

}  // namespace halvex

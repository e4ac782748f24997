#include "support/FuzzServices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/CriticalStop.h"
#include "base/config/ParameterStore.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "core/ClientRefGenerator.h"
#include "core/LaneList.h"
#include "host/datawire/HostList.h"
#include "host/tls/SecurityProvider.h"
#include "platform/Clock.h"
#include "security/KeyContainer.h"

namespace halvex::fuzz {

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The services the harness's context is made over, its own as main's are the server's.
struct Services {
    CManualClock clock{0, 1700000000};
    CSettings settings;
    CCryptoService crypto{settings};
    CSecurityProvider tls;
    CHostList hosts;
    CLaneList lanes;
    CClientRefGenerator clientRefs{clock};
    CCriticalStop criticalStop{clock};
    CParameterStore parameters;
};

Services& TheServices() {
    static Services services;
    return services;
}

std::filesystem::path& WorkingDirectory() {
    static std::filesystem::path directory;
    return directory;
}

void RemoveWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(WorkingDirectory(), ignored);
}

// Moves into a fresh directory and puts the fixture key and the demo parameters there.
bool Prepare() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvex-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) std::abort();
    WorkingDirectory() = pattern;
    std::atexit(RemoveWorkingDirectory);
    // Nothing is logged: a line handed to the writer thread is freed on that thread, after
    // the input that made it, which the leak check would take for a leak of every input.
    CLogWriter::Instance().Stop();

    ::mkdir(CKeyContainer::kDirectoryName, 0700);
    const std::string keyFile =
        std::string(CKeyContainer::kDirectoryName) + "/" + CKeyContainer::kContainerName + ".pem";
    std::ofstream(keyFile, std::ios::binary) << ReadWhole(HALVEX_FUZZ_KEY_FILE);
    ::chmod(keyFile.c_str(), 0600);

    std::string error;
    if (!TheServices().parameters.Replace(
            {{1, "445566778899001"}, {2, "00112233"}, {3, "DEMO1"}, {7, "0"}, {22, "01$02"}}, error) ||
        !TheServices().crypto.InitCrypto())
        std::abort();
    return true;
}

const bool& Prepared() {
    static const bool prepared = Prepare();
    return prepared;
}

}  // namespace

CCryptoService& Crypto() {
    (void)Prepared();
    return TheServices().crypto;
}

CServerContext& Context() {
    Services& s = TheServices();
    static CServerContext context({s.settings, Crypto(), s.tls, s.hosts, s.lanes, s.clientRefs, s.criticalStop},
                                  s.clock);
    // The demo parameters stored by Prepare are the ones in force.
    static const bool inForce = (context.parameters.Take(s.parameters.Snapshot()), true);
    (void)inForce;
    return context;
}

CLaneCipher& Lane() {
    static const std::unique_ptr<CLaneCipher> lane = [] {
        auto cipher = std::make_unique<CLaneCipher>(TheServices().settings);
        if (!cipher->SetServerPublicKey(Crypto().GetPublicKeyText())) std::abort();
        return cipher;
    }();
    return *lane;
}

}  // namespace halvex::fuzz

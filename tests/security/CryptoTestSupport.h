#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "security/CryptoService.h"
#include "security/Hex.h"
#include "security/KeyContainer.h"
#include "support/TempDir.h"

namespace halvex::test {

inline std::vector<uint8_t> HexBytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    TranslateHexStringToByteArray(hex, bytes);
    return bytes;
}

inline std::string FixturePath(const std::string& name) {
    return std::string(HALVEX_FIXTURES_DIR) + "/security/" + name;
}

// Runs a command line built by the test itself and returns what it printed.
inline std::string RunCommand(const std::string& command) {
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

inline mode_t ModeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// A fresh working directory with MOVAREL_LOGS, settings with 1024-bit keys, and helpers
// to put the fixture exchange key into MOVAREL_KEYS (key generation is slow under the
// sanitizers) and to read what the service logged.
class CryptoServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory("MOVAREL_LOGS");
        settings_.rsaKeyBits = 1024;
    }

    static std::string KeyDirectory() { return "MOVAREL_KEYS"; }
    static std::string KeyFile() { return KeyDirectory() + "/" + CKeyContainer::kContainerName + ".pem"; }

    void InstallFixtureKey() {
        ::mkdir(KeyDirectory().c_str(), 0700);
        WriteFile(KeyFile(), ReadFile(FixturePath("exchange1024.pem")));
        ::chmod(KeyFile().c_str(), 0600);
    }

    std::unique_ptr<CCryptoService> Started() {
        auto service = std::make_unique<CCryptoService>(settings_, KeyDirectory());
        EXPECT_TRUE(service->InitCrypto());
        return service;
    }

    static std::string LogText() {
        CLogWriter::Instance().Flush();
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator("MOVAREL_LOGS")) text += ReadFile(entry.path());
        return text;
    }

    ScopedWorkingDir dir_;
    CSettings settings_;
};

}  // namespace halvex::test

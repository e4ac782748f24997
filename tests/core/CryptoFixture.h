#pragma once

#include <sys/stat.h>

#include <memory>

#include "app/config/Settings.h"
#include "core/CoreFixture.h"
#include "core/LaneCipher.h"
#include "security/CryptoService.h"
#include "security/KeyContainer.h"

namespace halvex::test {

// CoreFixture with the process-wide crypto service started over the fixture exchange key
// (generating a key is slow under the sanitizers) and a lane that speaks to it.
class CryptoFixture : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        ::mkdir("MOVAREL_KEYS", 0700);
        const std::string keyFile = std::string("MOVAREL_KEYS/") + CKeyContainer::kContainerName + ".pem";
        WriteFile(keyFile, ReadFile(std::string(HALVEX_FIXTURES_DIR) + "/security/exchange1024.pem"));
        ::chmod(keyFile.c_str(), 0600);
        ASSERT_TRUE(CCryptoService::Instance().InitCrypto());
        lane_ = std::make_unique<LaneCipher>(CCryptoService::Instance().GetPublicKeyText());
        ASSERT_FALSE(lane_->KeyBlockHex().empty());
    }

    void TearDown() override {
        CCryptoService::Instance().ShutdownCrypto();
        CoreFixture::TearDown();
    }

    std::unique_ptr<LaneCipher> lane_;
};

}  // namespace halvex::test

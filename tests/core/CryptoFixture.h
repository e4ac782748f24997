#pragma once

#include <sys/stat.h>

#include <memory>

#include "base/config/Settings.h"
#include "core/CoreFixture.h"
#include "lane/LaneCipher.h"
#include "security/CryptoService.h"
#include "security/KeyContainer.h"

namespace halvex::test {

// A lane talking to a test's crypto service: the key of its last request is kept to open
// the answer.
class TestLane {
public:
    TestLane(const CSettings& settings, const std::string& publicKeyText) : cipher_(settings) {
        EXPECT_TRUE(cipher_.SetServerPublicKey(publicKeyText));
        EXPECT_TRUE(cipher_.NewRequestKey(key_));
    }

    const std::string& KeyBlockHex() const { return key_.blobHex; }

    std::string Encrypt(const std::string& plain) {
        std::string hex;
        EXPECT_TRUE(cipher_.Encrypt(key_, plain, hex));
        return hex;
    }

    // The request frame as the session hands it over (without its ETX).
    std::string RequestFrame(const std::string& fields, const std::string& trace = "") {
        std::string frame;
        if (!cipher_.BuildRequestFrame(fields, trace, key_, frame)) {
            ADD_FAILURE() << "lane refused the request";
            return "";
        }
        frame.pop_back();
        return frame;
    }

    // The document of an encrypted answer frame; empty for anything else.
    std::string OpenAnswer(const std::string& frame) {
        std::string document;
        if (frame.size() < 2 || frame[1] != '2' || !cipher_.ReadResponseFrame(key_, frame, document)) return "";
        return document;
    }

private:
    CLaneCipher cipher_;
    CLaneCipher::CRequestKey key_;
};

// CoreFixture with its crypto service started over the fixture exchange key
// (generating a key is slow under the sanitizers) and a lane that speaks to it.
class CryptoFixture : public CoreFixture {
protected:
    using CoreFixture::CoreFixture;

    void SetUp() override {
        CoreFixture::SetUp();
        ::mkdir("MOVAREL_KEYS", 0700);
        const std::string keyFile = std::string("MOVAREL_KEYS/") + CKeyContainer::kContainerName + ".pem";
        WriteFile(keyFile, ReadFile(std::string(HALVEX_FIXTURES_DIR) + "/security/exchange1024.pem"));
        ::chmod(keyFile.c_str(), 0600);
        ASSERT_TRUE(context_.crypto.InitCrypto());
        lane_ = std::make_unique<TestLane>(services_.settings, context_.crypto.GetPublicKeyText());
    }

    void TearDown() override {
        context_.crypto.ShutdownCrypto();
        CoreFixture::TearDown();
    }

    std::unique_ptr<TestLane> lane_;
};

}  // namespace halvex::test

#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/config/ParameterStore.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "support/TempDir.h"

namespace halvex::test {

// A working directory of its own (parameters, logs) with known Datawire identification:
// DID, merchant and terminal numbers.
class HostFixture : public ::testing::Test {
protected:
    static constexpr const char* kDatawireId = "00011122233344455566";
    static constexpr const char* kMerchant = "445566778899001";
    static constexpr const char* kTerminal = "00112233";

    void SetUp() override {
        std::filesystem::create_directory("MOVAREL_LOGS");
        SetParameters({{1, kMerchant}, {2, kTerminal}, {3, kDatawireId}});
    }
    void TearDown() override {
        CLogWriter::Instance().Flush();
        CSettings::Install(CSettings{});
    }

    static void SetParameters(const std::vector<std::pair<int, std::string>>& changes) {
        std::string error;
        ASSERT_TRUE(CParameterStore::Instance().Replace(changes, error)) << error;
    }

    ScopedWorkingDir workingDir_;
};

}  // namespace halvex::test

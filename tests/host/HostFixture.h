#pragma once

#include "base/config/Settings.h"
#include "core/CoreFixture.h"

namespace halvex::test {

// The core fixture's working directory and merchant, with a Datawire id; the settings go
// back to their defaults after each test.
class HostFixture : public CoreFixture {
protected:
    static constexpr const char* kDatawireId = "00011122233344455566";

    void SetUp() override {
        CoreFixture::SetUp();
        SetParameters({{3, kDatawireId}});
    }
    void TearDown() override {
        CSettings::Install(CSettings{});
        CoreFixture::TearDown();
    }
};

}  // namespace halvex::test

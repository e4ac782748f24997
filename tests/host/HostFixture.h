#pragma once

#include "base/config/Settings.h"
#include "core/CoreFixture.h"
#include "host/datawire/DatawireOptions.h"

namespace halvex::test {

// The core fixture's working directory and merchant, with a Datawire id, and the Datawire
// options of its settings and parameters.
class HostFixture : public CoreFixture {
protected:
    static constexpr const char* kDatawireId = "00011122233344455566";

    void SetUp() override {
        CoreFixture::SetUp();
        SetParameters({{3, kDatawireId}});
    }

    // The options of the settings and parameters as they are now, as a worker takes them.
    DatawireOptions Options() const { return DatawireOptionsFrom(services_.settings, context_.parameters.Get()); }
};

}  // namespace halvex::test

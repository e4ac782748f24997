#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/config/Settings.h"
#include "core/HostRecordFixture.h"
#include "host/HostFixture.h"
#include "host/datawire/DatawireChannel.h"
#include "host/datawire/HostList.h"
#include "host/tls/SecurityProvider.h"
#include "support/HostSimUnderTest.h"
#include "support/Process.h"

namespace halvex::test {

// The host fixture with halvex-hostsim on loopback: Datawire connections go to its port and
// trust its CA (certificates checked), the test's TLS provider is started over it, and the
// host list is the test's own.
class HostSimFixture : public HostFixture {
protected:
    // Starts the simulator with these switches; discovery hosts are parameters 5 and 6.
    void StartSimulator(const std::vector<std::string>& switches, const std::string& primary = "127.0.0.1",
                        const std::string& secondary = "127.0.0.1") {
        SetParameters({{5, primary}, {6, secondary}, {11, "Y"}, {18, "3"}});
        sim_ = std::make_unique<HostSimUnderTest>(workingDir_.Path(), switches);
        ASSERT_TRUE(sim_->WaitReady()) << sim_->Errors();
        services_.settings.datawirePort = sim_->Port();
        services_.settings.trustedCaFile = sim_->CaFile();
        ASSERT_TRUE(services_.tls.Start(sim_->CaFile()));
    }
    void TearDown() override {
        services_.tls.Stop();
        sim_.reset();
        HostFixture::TearDown();
    }

    std::string Logs() {
        CLogWriter::Instance().Flush();
        return ReadLogs(workingDir_.Path());
    }

    // A swiped sale (or debit sale) whose amount's cents pick the simulator's rule.
    CTransaction Sale(const char* cents, int tranCode = 1) {
        CTransaction t = Swiped(tranCode, tranCode == 17 ? "Debit" : "VISA");
        t.authorizeAmount = t.purchaseAmount = cents;
        if (tranCode == 17) {
            t.pinBlock = "1234567890ABCDEF";
            t.derivedKey = "FFFF9876543210E00001";
        }
        t.BuildHostRequest(context_.parameters, clock_);
        return t;
    }

    // A channel to no host yet, over the simulator's options (start it first).
    CDatawireChannel NewChannel() { return CDatawireChannel(services_.tls, Options()); }

    CHostList& hosts_ = services_.hosts;
    std::unique_ptr<HostSimUnderTest> sim_;
};

}  // namespace halvex::test

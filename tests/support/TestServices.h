#pragma once

#include "base/CriticalStop.h"
#include "base/config/Settings.h"
#include "core/ClientRefGenerator.h"
#include "core/LaneList.h"
#include "core/ServerContext.h"
#include "host/datawire/HostList.h"
#include "host/tls/SecurityProvider.h"
#include "platform/Clock.h"
#include "security/CryptoService.h"

namespace halvex::test {

// The services of one test's server context, its own as main's are the server's: settings
// the test may change before a worker reads them, a crypto service over MOVAREL_KEYS of the
// working directory (not started), a TLS context (not started), an empty host list, the
// lanes, client references and a critical stop record in the working directory, the last
// two over the test's clock. Build it inside the test's working directory; the crypto
// service takes its key size and phrases from the initial settings.
struct TestServices {
    explicit TestServices(IClock& clock, const CSettings& initial = CSettings{})
        : settings(initial), clientRefs(clock), criticalStop(clock) {}
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    ServerServices View() { return {settings, crypto, tls, hosts, lanes, clientRefs, criticalStop}; }

    CSettings settings;
    CCryptoService crypto{settings};
    CSecurityProvider tls;
    CHostList hosts;
    CLaneList lanes;
    CClientRefGenerator clientRefs;
    CCriticalStop criticalStop;
};

}  // namespace halvex::test

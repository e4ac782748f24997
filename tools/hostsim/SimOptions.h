#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ModemFaults.h"
#include "SettlementModel.h"
#include "TestAuthority.h"

namespace halvex::hostsim {

// How one listening address behaves, set by the per-host switches.
struct HostBehaviour {
    uint32_t pingMs = 1;  // TransactionTimeMs of the Ping answer
    uint32_t pingDelayMs = 0;  // wait before answering a Ping
    uint32_t delayMs = 0;  // wait before answering anything
    std::string status;  // StatusCode of every answer; empty: "OK"
    int returnCode = 0;  // ReturnCode of every answer
    int httpStatus = 200;  // HTTP status of every answer
    bool noReply = false;  // read requests, never answer
    bool drop = false;  // close each connection after reading its first request
    bool close = false;  // "Connection: close" on every answer, then close
    bool refuse = false;  // do not listen at all (connections are refused)
    CertFault cert = CertFault::None;
    std::string rawReply;  // when set: the exact bytes answered to every Transaction, then close
};

// Everything the command line sets. Filled by main before the simulator starts; read-only
// afterwards (any thread).
struct SimOptions {
    std::vector<std::string> listen{"127.0.0.1"};
    int port = 4443;
    std::string caFile = "hostsim-ca.pem";
    std::string journal = "hostsim-requests.jsonl";
    std::vector<std::string> discovery;  // host names answered by discovery; empty: the listen addresses
    uint32_t slowMs = 3000;  // the wait of the .98 amount rule
    uint32_t holdMs = 40000;  // how long a request without reply keeps its connection
    uint32_t idleMs = 60000;  // a connection idle this long is closed
    int errorHttpStatus = 500;  // the status of the .94 amount rule
    int errorReturnCode = 6;  // the ReturnCode of the .93 amount rule
    SettleFault settleFault = SettleFault::None;  // shown once, by the first session it fits
    std::map<std::string, HostBehaviour> hosts;
    int modemPort = 0;  // the simulated modem's RFC 2217 port on 127.0.0.1; 0: no modem
    ModemFaults modemFaults;

    // The behaviour of a listening address (the defaults when no switch named it).
    const HostBehaviour& For(const std::string& address) const;

    // Applies one per-host switch ("ping-ms", "status", "cert", ...) given as HOST=VALUE or,
    // for the flags, HOST; HOST "all" means every listening address. False with a reason.
    bool ApplyHostSwitch(const std::string& name, const std::string& spec, std::string& error);

    // The per-host switch names with their help texts, for --help.
    static const std::vector<std::pair<std::string, std::string>>& HostSwitches();
};

}  // namespace halvex::hostsim

#pragma once

#include <cstdint>
#include <string>

#include "AuthorizationModel.h"
#include "RequestJournal.h"
#include "SettlementModel.h"
#include "SimEnvelope.h"
#include "SimOptions.h"
#include "platform/Clock.h"

namespace halvex::hostsim {

// One connection as the simulator sees it.
struct ConnectionState {
    uint64_t id = 0;
    std::string address;  // the listening address it came in on
    uint32_t transactions = 0;  // Transaction requests answered on it so far
};

// What the connection does with one request.
struct SimAction {
    std::string bytes;  // the HTTP response to send
    uint32_t delayMs = 0;  // wait this long first
    bool silent = false;  // send nothing; keep the connection until the hold time ends
    bool drop = false;  // send nothing; close at once
    bool closeAfter = false;  // close the connection (TLS close_notify) after sending
};

// The simulated Datawire service: turns one HTTP request that arrived on a listening
// address into the action its connection takes, by the host's switches and the amount
// rules, and records it in the journal. No I/O of its own, so tests drive it directly.
// Owned by main; thread-safe (one call per request, from any connection thread).
class CHostSimulator {
public:
    CHostSimulator(const SimOptions& options, CRequestJournal& journal, const IClock& clock)
        : options_(options), journal_(journal), authorization_(clock) {
        settlement_.SetFault(options.settleFault);
    }

    SimAction Handle(ConnectionState& connection, const HttpRequest& request);

private:
    // The model's answer for a request; rule and fault set for Transactions.
    DatawireAnswer Answer(const DatawireRequest& request, const HostBehaviour& behaviour, JournalEntry& entry,
                          SimFault& fault);

    const SimOptions& options_;
    CRequestJournal& journal_;
    CAuthorizationModel authorization_;
    CSettlementModel settlement_;
};

}  // namespace halvex::hostsim

#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "AuthorizationModel.h"
#include "ModemFaults.h"
#include "RequestJournal.h"
#include "SettlementModel.h"
#include "host/dial/DialFrame.h"

namespace halvex::hostsim {

// What the host sends back on the line for what it received.
struct DialOutput {
    std::string bytes;
    bool dropCarrier = false;  // after the bytes, the call ends
    bool dropCarrierSoon = false;  // the far end ends the call a moment later
};

// The faults that hit one record only, shared by every call of the simulator.
struct DialFaultsSpent {
    std::atomic<bool> badLrc{false};
    std::atomic<bool> nakEnq{false};
};

// The simulated dial host on one call: invites each record with ENQ, reads framed records,
// checks their LRC (a bad one gets NAK and a new ENQ), and answers a good one with ACK and
// a framed reply from the same authorisation and settlement models as the Datawire face
// (a settlement is the header, then detail and trailer records on the same call). A NAK
// of its reply brings the reply again. No I/O; owned by one call of the modem server.
class CDialHost {
public:
    CDialHost(const ModemFaults& faults, DialFaultsSpent& spent, CAuthorizationModel& authorization,
              CSettlementModel& settlement, CRequestJournal& journal, uint64_t call)
        : faults_(faults),
          spent_(spent),
          authorization_(authorization),
          settlement_(settlement),
          journal_(journal),
          call_(call) {}

    // The line just came up.
    DialOutput Connected() const { return {std::string(1, dialframe::kEnq), false}; }
    DialOutput Receive(std::string_view bytes);

private:
    void Answer(const std::string& record, char lrc, DialOutput& out);
    // A journal line of this call for a record that came with this LRC.
    JournalEntry Entry(char lrc) const;
    // The model's reply for a record; fills the journal's kind, rule and fault.
    std::string Reply(const std::string& record, JournalEntry& entry, bool& silent);

    const ModemFaults& faults_;
    DialFaultsSpent& spent_;
    CAuthorizationModel& authorization_;
    CSettlementModel& settlement_;
    CRequestJournal& journal_;
    uint64_t call_;
    CDialFrameReader reader_;
    std::string lastReply_;  // framed, for a NAK
    bool replied_ = false;  // a reply of this call was acknowledged
    std::string sessionContext_;  // the settlement this call carries
};

}  // namespace halvex::hostsim

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvex::hostsim {

// How the simulated modem and dial host misbehave, chosen by --modem-fault. Modem faults
// hold for every call; bad-lrc and nak-enq hit the first record only, so the recovery
// shows. Plain values; filled by main, read-only afterwards.
struct ModemFaults {
    bool noInitAnswer = false;  // initialisation commands get no answer
    bool busy = false;  // a dial is answered "BUSY"
    bool noCarrier = false;  // a dial is answered "NO CARRIER"
    bool noDialAnswer = false;  // a dial gets no answer at all
    bool connectNoCarrier = false;  // "CONNECT" without raising the carrier
    bool ignoreDtr = false;  // a DTR drop does not end the call ("+++" and "ATH0" do)
    bool keepCall = false;  // nothing ends a call: DTR is ignored, "ATH0" answered ERROR
    bool noDsr = false;  // DSR stays off
    bool noCts = false;  // CTS stays off
    bool badLrc = false;  // the first reply goes out with a wrong LRC
    bool nakEnq = false;  // the first record is answered NAK, then ENQ
    bool silence = false;  // records are never answered
    bool carrierLoss = false;  // the carrier drops half way through every reply
    bool dropAfterReply = false;  // the far end hangs up a moment after a call's first reply
        // is acknowledged, without inviting the next record

    // Sets the fault of that name; false for an unknown name.
    bool Apply(std::string_view name);
    // The names, for --help.
    static std::string Names();
};

}  // namespace halvex::hostsim

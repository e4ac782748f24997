#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "SimFault.h"
#include "platform/Clock.h"

namespace halvex::hostsim {

// What the simulated authorisation host answers to one host request record.
struct AuthorizationDecision {
    std::string reply;  // the host's reply record
    SimFault fault = SimFault::None;  // how the answer is to be delivered (or not)
    int returnCode = 0;  // the ReturnCode of a DatawireCode fault
    std::string rule;  // the amount rule that decided, for the journal
};

// The simulated authorisation host: reads a host request record and answers by the amount
// rules (the cents of field 3; README "halvex-hostsim"):
//   .00 and every cents value not listed: approved
//   .01 declined "DECLINED"   .02 declined "EXPIRED CARD"   .03 declined "INVALID PIN"
//   .20 approved with address result N and card verification result N
//   .50 partially approved at half the amount (declined "INSUFFICIENT FUNDS" when the
//       record does not offer partial approval)   .51 partially approved at 0.00
//   .60 approved, a broken escape in the approval code  .61 a control byte in it
//   .62 an approval code of 66 characters  .63 the answer names another ClientRef
//   .64 another DID  .65 another Auth (merchant | terminal)
//   .80 TLS close_notify instead of the answer  .81 HTTP 504  .82 garbage instead of the
//       answer  .83 ReturnCode 008  .84 011  .85 203  .86 204  .87 205  .88 206
//   .90 no reply  .91 Datawire "Timeout" once per connection, then the answer
//   .92 "Timeout" always  .93 ReturnCode 006  .94 HTTP 500  .95 "Connection: close"
//   .96 empty payload  .97 no Content-Length (ended by closing)  .98 slow  .99 dropped
// Balance inquiries (type 51) are approved with the balance taken from the card number's
// last four digits as whole units (ending 0000: only zero amounts). Reversals (types 31,
// 71, 73) are always approved and never faulted. One instance per simulator; thread-safe.
class CAuthorizationModel {
public:
    explicit CAuthorizationModel(const IClock& clock) : clock_(clock) {}

    AuthorizationDecision Decide(std::string_view record);

    // Balance of a debit account after a purchase: this opening amount minus the purchase.
    static constexpr int64_t kDebitOpeningCents = 500000;

private:
    std::string NextApprovalCode();

    const IClock& clock_;
    std::atomic<uint32_t> sequence_{0};
};

}  // namespace halvex::hostsim

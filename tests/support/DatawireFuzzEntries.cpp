#include "support/DatawireFuzzEntries.h"

#include <string>

#include "core/hostrecord/HostReplyCheck.h"
#include "host/datawire/DatawireEnvelope.h"
#include "host/datawire/DatawireReply.h"

namespace halvex::test {

namespace {

constexpr size_t kCuts = 16;  // cuts per input, spread over its length

// The contract every verdict keeps: a complete reply has ended its head, so it holds a
// line feed; and a declared length is what its header said, never more than 32 bits.
void CheckVerdict(const std::string& reply) {
    const ReplyCheck check = CheckMessage(reply);
    if (check.complete && reply.find('\n') == std::string::npos) __builtin_trap();
    if (check.declaredLength > INT32_MAX) __builtin_trap();
}

}  // namespace

void FuzzHttpReplyReader(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    for (size_t cut = 1; cut <= kCuts; ++cut) CheckVerdict(reply.substr(0, size * cut / kCuts));
    const int status = HttpStatus(reply);
    if (status == 0 || status > 999) __builtin_trap();
}

void FuzzReplyEvaluation(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    for (const ReplyKind kind : {ReplyKind::Transaction, ReplyKind::Session, ReplyKind::SessionCapture,
                                 ReplyKind::Terminate, ReplyKind::Ping, ReplyKind::Discovery}) {
        DatawireReplyState state;
        state.request = {"00011122233344455566", "445566778899001|00112233", "0000042V000500"};  // the seeds'
        ReplyFindings findings;
        const ExchangeResult result = EvaluateReply(kind, reply, state, findings);
        if (result.ok && result.code != 0) __builtin_trap();
        // An authorisation's answer that counts is always a record that can be read.
        if (kind == ReplyKind::Transaction && result.ok && !IsReadableHostReply(state.payload)) __builtin_trap();
        if (findings.hosts.size() > 4) __builtin_trap();
        if (state.payload.size() > reply.size()) __builtin_trap();
    }
}

}  // namespace halvex::test

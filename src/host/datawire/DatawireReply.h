#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/datawire/DatawireEnvelope.h"

namespace halvex {

// The evaluation of a complete Datawire reply: HTTP status, Datawire status and return
// code, then what the request kind needs from the document. Pure functions over a reply
// and the state it updates; the channel keeps that state between exchanges.

// ok: the exchange produced a usable answer. Otherwise code is 0 for transport and HTTP
// failures, else the Datawire code.
struct ExchangeResult {
    bool ok = false;
    int32_t code = 0;
    bool operator==(const ExchangeResult&) const = default;
};

enum class ReplyKind { Transaction, Session, SessionCapture, Terminate, Ping, Discovery };

// What an evaluation reads and writes: the channel's error and its Datawire flag (never
// cleared here), the decoded payload and the session context; and what it reads only: the
// identification of the request the reply is to answer.
struct DatawireReplyState {
    DatawireClientId request;
    int32_t errorCode = 9999;
    std::string errorText;
    bool datawireError = false;
    std::string payload;
    std::string sessionContext;
};

// What a ping or a discovery reply carries besides the state.
struct ReplyFindings {
    int32_t transactionTimeMs = 0;
    std::vector<std::string> hosts;  // at most four, reply order
};

ExchangeResult EvaluateReply(ReplyKind kind, const std::string& response, DatawireReplyState& state,
                             ReplyFindings& findings);

// The host names of a discovery reply's URL elements: cut at the last "/sd", then
// without a leading "https://". At most four.
std::vector<std::string> DiscoveredHosts(const std::string& response);

}  // namespace halvex

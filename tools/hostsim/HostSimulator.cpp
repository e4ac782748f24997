/*
 * Turns one HTTP request that arrived on a listening address into what its connection does. Handle
 * reads the Datawire request and gets the model's answer from Answer: a service-ID check first,
 * then, by kind, discovery URLs, ping time, the authorisation decision, or the start, continuation
 * or end of a settlement. Faults are then applied in layers. The address's behaviour switches
 * override the fault the amount rules chose, and that fault edits the answer, the HTTP status or
 * the action. The behaviour's explicit status, return code and HTTP status win last. The
 * transactions count in ConnectionState lets a fault hit only a connection's first Transaction.
 * Every request leaves exactly one journal entry.
 */
#include "HostSimulator.h"

#include "host/datawire/DatawireEnvelope.h"

namespace halvex::hostsim {

namespace {

constexpr const char* kServiceId = "116";
constexpr const char* kStatusTimeout = "Timeout";
constexpr const char* kStatusUnknownService = "UnknownServiceID";
constexpr const char* kStatusWrongSession = "WrongSessionContext";
constexpr const char* kStatusXmlError = "XMLError";
constexpr int kHttpNotFound = 404;
constexpr int kHttpGatewayTimeout = 504;
constexpr const char* kGarbage = "\x15\x15GARBLED\xFF\xFE\r\n\r\n";
constexpr const char* kBrokenEscape = "|zz";
constexpr const char* kForeignMark = "9";  // added to a name to make it another's

// The escaped payload with an escape that has no hex digits right after the approval mark.
std::string WithBrokenEscape(std::string escaped) {
    // The escape goes right after the first "AP", or at the start when there is none: "…AP123456…"
    // becomes "…AP|zz123456…".
    const size_t approval = escaped.find("AP");
    escaped.insert(approval == std::string::npos ? 0 : approval + 2, kBrokenEscape);
    return escaped;
}

bool NeedsServiceId(DatawireKind kind) {
    return kind == DatawireKind::Ping || kind == DatawireKind::Transaction || kind == DatawireKind::InitiateSession;
}

}  // namespace

DatawireAnswer CHostSimulator::Answer(const DatawireRequest& request, const HostBehaviour& behaviour,
                                      JournalEntry& entry, SimFault& fault) {
    DatawireAnswer answer;
    // A wrong service ID returns before any model runs, so no decision is made, no settlement
    // state changes, and fault stays None.
    if (NeedsServiceId(request.kind) && request.serviceId != kServiceId) {
        answer.statusCode = kStatusUnknownService;
        return answer;
    }
    switch (request.kind) {
        case DatawireKind::Discovery:
            // The configured discovery names are used if there are any, else the listening names.
            // Each becomes an HTTPS URL with the path /sd.
            for (const std::string& name : options_.discovery.empty() ? options_.listen : options_.discovery) {
                answer.urls.push_back("https://" + name + "/sd");
            }
            break;
        case DatawireKind::Ping: answer.transactionTimeMs = behaviour.pingMs; break;
        case DatawireKind::Transaction: {
            AuthorizationDecision decision = authorization_.Decide(request.payload);
            answer.payload = std::move(decision.reply);
            answer.returnCode = decision.returnCode;
            entry.rule = decision.rule;
            fault = decision.fault;
            break;
        }
        case DatawireKind::InitiateSession:
            answer.payload = settlement_.Begin(request.payload, answer.sessionContext);
            break;
        case DatawireKind::SessionTransaction: {
            SettleFault shown = SettleFault::None;
            // A refused continuation still carries the payload and the shown fault that Continue
            // filled in.
            if (!settlement_.Continue(request.sessionContext, request.payload, answer.payload, shown)) {
                answer.statusCode = kStatusWrongSession;
            }
            // A lost trailer drops the connection. Other-session answers under a changed context,
            // so "S1" becomes "S1-OTHER". Any shown fault is named in the rule.
            if (shown == SettleFault::LoseTrailer) fault = SimFault::Drop;
            if (shown == SettleFault::OtherSession) answer.sessionContext = request.sessionContext + "-OTHER";
            if (shown != SettleFault::None) entry.rule = "settle-" + std::string(SettleFaultName(shown));
            break;
        }
        case DatawireKind::TerminateSession:
            if (!settlement_.End(request.sessionContext)) answer.statusCode = kStatusWrongSession;
            break;
        case DatawireKind::Unknown: answer.statusCode = kStatusXmlError; break;
    }
    return answer;
}

SimAction CHostSimulator::Handle(ConnectionState& connection, const HttpRequest& http) {
    const HostBehaviour& behaviour = options_.For(connection.address);
    JournalEntry entry;
    entry.host = connection.address;
    entry.connection = connection.id;
    entry.httpHost = http.host;
    entry.request = ReadDatawireRequest(http);
    const DatawireKind kind = entry.request.kind;

    SimFault fault = SimFault::None;
    DatawireAnswer answer = Answer(entry.request, behaviour, entry, fault);
    // An unknown kind sent to /sd gets 200 with XMLError in its status. Sent anywhere else, it
    // gets 404 with an empty body.
    int httpStatus = kind == DatawireKind::Unknown && http.path != "/sd" ? kHttpNotFound : 200;
    SimAction action;
    action.delayMs = behaviour.delayMs + (kind == DatawireKind::Ping ? behaviour.pingDelayMs : 0);

    // The host's switches come before the amount rules.
    if (behaviour.noReply) fault = SimFault::NoReply;
    // The order sets the precedence. Drop overrides no-reply. Close applies only when nothing else
    // chose a fault. A raw reply overrides all of these for Transactions.
    if (behaviour.drop) fault = SimFault::Drop;
    if (behaviour.close && fault == SimFault::None) fault = SimFault::ConnectionClose;
    if (!behaviour.rawReply.empty() && kind == DatawireKind::Transaction) fault = SimFault::RawReply;
    // Only this copy is changed by the foreign-name faults, so the response names someone else
    // while the journal keeps the request as it was received.
    DatawireRequest named = entry.request;  // whom the answer names
    switch (fault) {
        case SimFault::StatusTimeoutOnce:
            // transactions is only raised further down, so only a connection's first Transaction
            // gets Timeout. A retry on the same connection is answered normally.
            if (connection.transactions == 0) answer.statusCode = kStatusTimeout;
            break;
        case SimFault::StatusTimeout: answer.statusCode = kStatusTimeout; break;
        case SimFault::ReturnCode: answer.returnCode = options_.errorReturnCode; break;
        case SimFault::HttpError: httpStatus = options_.errorHttpStatus; break;
        case SimFault::EmptyPayload: answer.payload.clear(); break;
        case SimFault::Slow: action.delayMs += options_.slowMs; break;
        case SimFault::NoReply: action.silent = true; break;
        case SimFault::Drop: action.drop = true; break;
        case SimFault::GatewayTimeout: httpStatus = kHttpGatewayTimeout; break;
        case SimFault::ConnectionClose:
        case SimFault::NoContentLength:
        case SimFault::RawReply:
        case SimFault::CloseNotify:
        // Each of these closes the connection after sending. For a raw reply, close_notify and
        // garbage, the bytes are replaced further down.
        case SimFault::Garbage: action.closeAfter = true; break;
        // Only payloadText carries the broken escape. payload stays intact, so the journal's
        // answer is unchanged.
        case SimFault::BrokenEscape: answer.payloadText = WithBrokenEscape(PayloadEscape(answer.payload)); break;
        case SimFault::ForeignClientRef: named.clientRef += kForeignMark; break;
        case SimFault::ForeignDid: named.did += kForeignMark; break;
        case SimFault::ForeignAuth: named.auth += kForeignMark; break;
        case SimFault::ControlByte:  // the record itself carries these
        case SimFault::LongField:
        case SimFault::DatawireCode:
        case SimFault::None: break;
    }
    // Explicit values in the behaviour override anything a fault set above.
    if (!behaviour.status.empty()) answer.statusCode = behaviour.status;
    if (behaviour.returnCode != 0) answer.returnCode = behaviour.returnCode;
    if (behaviour.httpStatus != 200) httpStatus = behaviour.httpStatus;
    // A Transaction is counted even when it is silenced or dropped.
    if (kind == DatawireKind::Transaction) ++connection.transactions;

    if (!action.silent && !action.drop) {
        // A status other than 200 gets an empty body. The close and Content-Length choices follow
        // the fault.
        const std::string body = httpStatus == 200 ? BuildDatawireResponse(named, answer) : std::string();
        action.bytes =
            BuildHttpResponse(httpStatus, body, fault == SimFault::ConnectionClose, fault != SimFault::NoContentLength);
    }
    if (fault == SimFault::RawReply) action.bytes = behaviour.rawReply;
    // Nothing is sent, and closeAfter then closes the connection.
    if (fault == SimFault::CloseNotify) action.bytes.clear();
    if (fault == SimFault::Garbage) action.bytes = kGarbage;
    // The journal records the answer after the faults changed it, with the HTTP status that was
    // actually chosen.
    entry.answer = answer.payload;
    entry.statusCode = answer.statusCode;
    entry.returnCode = answer.returnCode;
    entry.httpStatus = httpStatus;
    entry.fault = SimFaultName(fault);
    journal_.Record(entry);
    return action;
}

}  // namespace halvex::hostsim

#pragma once

#include <string_view>

namespace halvex::hostsim {

// The ways the simulator can misbehave on purpose, chosen per request by the amount rules
// or per host by the switches. Plain values; any thread.
enum class SimFault {
    None,
    NoReply,  // read the request, then stay silent until the hold time ends
    Drop,  // close the connection without any reply
    Slow,  // answer after the slow delay
    HttpError,  // an HTTP status other than 200
    StatusTimeout,  // Datawire StatusCode "Timeout" (the server retries it once)
    StatusTimeoutOnce,  // "Timeout" for the first transaction of a connection, then normal
    ReturnCode,  // a non-zero ReturnCode
    ConnectionClose,  // a normal answer with "Connection: close", then the connection ends
    EmptyPayload,  // status OK, return code 0, no payload
    NoContentLength,  // a normal answer without Content-Length, ended by closing the session
    RawReply,  // the host's raw bytes instead of any answer, then the connection ends
    CloseNotify,  // no answer: the TLS session is closed in order (close_notify) instead
    GatewayTimeout,  // HTTP 504 without a document
    Garbage,  // bytes that are no HTTP reply, then the session is closed
    DatawireCode,  // status OK with the rule's ReturnCode (a Datawire failure code)
    // Approvals whose reply must not count: the record is the host's, the answer is not.
    BrokenEscape,  // the payload's approval code carries an escape without hex digits ("|zz")
    ControlByte,  // the approval code carries a control byte (BEL)
    LongField,  // the approval code is far wider than any approval code
    ForeignClientRef,  // the answer names another ClientRef
    ForeignDid,  // the answer names another DID
    ForeignAuth,  // the answer names another merchant and terminal (Auth)
};

constexpr std::string_view SimFaultName(SimFault fault) {
    switch (fault) {
        case SimFault::None: return "none";
        case SimFault::NoReply: return "no-reply";
        case SimFault::Drop: return "drop";
        case SimFault::Slow: return "slow";
        case SimFault::HttpError: return "http-error";
        case SimFault::StatusTimeout: return "status-timeout";
        case SimFault::StatusTimeoutOnce: return "status-timeout-once";
        case SimFault::ReturnCode: return "return-code";
        case SimFault::ConnectionClose: return "connection-close";
        case SimFault::EmptyPayload: return "empty-payload";
        case SimFault::NoContentLength: return "no-content-length";
        case SimFault::RawReply: return "raw-reply";
        case SimFault::CloseNotify: return "close-notify";
        case SimFault::GatewayTimeout: return "http-504";
        case SimFault::Garbage: return "garbage";
        case SimFault::DatawireCode: return "datawire-code";
        case SimFault::BrokenEscape: return "broken-escape";
        case SimFault::ControlByte: return "control-byte";
        case SimFault::LongField: return "long-field";
        case SimFault::ForeignClientRef: return "foreign-client-ref";
        case SimFault::ForeignDid: return "foreign-did";
        case SimFault::ForeignAuth: return "foreign-auth";
    }
    return "none";
}

}  // namespace halvex::hostsim

/*
 * Judges a complete Datawire reply in two stages: common checks on HTTP status, Datawire status
 * and return code, then a step chosen by the reply kind that takes the payload, the session
 * context, the ping time or the discovered hosts. Failures that Datawire reports go through
 * DatawireFailure, which writes the code, its text and the Datawire flag into the caller's state.
 * HTTP failures only add to the error text and carry code 0. A terminate's evaluation leaves the
 * error state untouched, and the state object carries the session context from a capture to later
 * session exchanges.
 */
#include "host/datawire/DatawireReply.h"

#include "base/TextFormat.h"
#include "base/log/LogWriter.h"
#include "core/hostrecord/HostReplyCheck.h"
#include "host/HostTexts.h"
#include "host/datawire/DatawireEnvelope.h"
#include "host/datawire/DatawireErrors.h"

namespace halvex {

namespace {

// A discovery reply gives at most four hosts; URL elements after the fourth are ignored.
constexpr size_t kMostHosts = 4;

// Every Datawire-side failure ends here, so the state's code, text and flag always agree with the
// returned result's code.
ExchangeResult DatawireFailure(int32_t code, DatawireReplyState& state) {
    state.errorCode = code;
    state.errorText = DatawireErrorText(code);
    state.datawireError = true;
    return {false, code};
}

// HTTP status, Datawire status and return code. A terminate's outcome is only decided
// by them: it touches none of the error state.
bool PassesCommonChecks(ReplyKind kind, const std::string& response, DatawireReplyState& state,
                        ExchangeResult& failure) {
    // A terminate is judged with quiet set, so it neither appends HTTP text nor records a Datawire
    // error.
    const bool quiet = kind == ReplyKind::Terminate;
    const int status = HttpStatus(response);
    if (status != 200) {
        // The HTTP status is appended to whatever error text is already there, for example "
        // HTTP:500", while the result's code stays 0.
        if (!quiet) state.errorText += FormatText(" HTTP:%d", status);
        failure = {false, 0};
        return false;
    }
    const std::string statusCode = GetXmlAttribute(response, "Status", "StatusCode");
    // "OK" maps to 0, and any other status text is converted by DatawireStatusCode; the return
    // code's leading number decides only when the status gives 0.
    int32_t code = statusCode == "OK" ? 0 : DatawireStatusCode(statusCode);
    if (code == 0) code = LeadingNumber(GetXmlElement(response, "ReturnCode"));
    if (code == 0) return true;
    failure = quiet ? ExchangeResult{false, code} : DatawireFailure(code, state);
    return false;
}

// `wellEscaped`, when given, is set false for a payload whose escapes are broken.
ExchangeResult TakePayload(const std::string& response, DatawireReplyState& state, bool* wellEscaped = nullptr) {
    const std::string text = GetXmlElement(response, "Payload");
    // A missing or empty Payload element is a bad response, even after every status check has
    // passed.
    if (text.empty()) return DatawireFailure(kDatawireBadResponse, state);
    state.payload = PayloadUnescape(text, wellEscaped);
    return {true, 0};
}

// An authorisation's answer counts only when it names this request and reads as a host
// record; otherwise what the host did with the request is not known.
ExchangeResult TakeHostRecord(const std::string& response, DatawireReplyState& state) {
    // A reply that names a different client identity is logged with the offending element and
    // refused.
    if (const char* element = ForeignClientIdElement(response, state.request)) {
        CLogWriter::Instance().Log(hosttext::kForeignReply, element, state.request.clientRef.c_str());
        return DatawireFailure(kDatawireBadResponse, state);
    }
    bool wellEscaped = true;
    const ExchangeResult taken = TakePayload(response, state, &wellEscaped);
    // A failed take passes its own failure through; a taken payload counts only when its escapes
    // were intact and it reads as a host record.
    if (!taken.ok || (wellEscaped && IsReadableHostReply(state.payload))) return taken;
    // The payload is cleared so that no unreadable record reaches the caller.
    state.payload.clear();
    CLogWriter::Instance().Log(hosttext::kUnreadableReply, state.request.clientRef.c_str());
    return DatawireFailure(kDatawireBadResponse, state);
}

}  // namespace

std::vector<std::string> DiscoveredHosts(const std::string& response) {
    static const std::string kOpen = "<URL>";
    static const std::string kClose = "</URL>";
    static const std::string kScheme = "https://";
    std::vector<std::string> hosts;
    size_t position = 0;
    // The walk ends after four hosts or at the first open tag without a matching close tag.
    while (hosts.size() < kMostHosts) {
        const size_t open = response.find(kOpen, position);
        if (open == std::string::npos) break;
        const size_t close = response.find(kClose, open + kOpen.size());
        if (close == std::string::npos) break;
        std::string url = response.substr(open + kOpen.size(), close - open - kOpen.size());
        const size_t path = url.rfind("/sd");
        if (path != std::string::npos) url.resize(path);
        if (url.find(kScheme) != std::string::npos) url.erase(0, kScheme.size());
        hosts.push_back(std::move(url));
        // The search resumes at the close tag, so the next open tag is looked for after this
        // element.
        position = close;
    }
    return hosts;
}

ExchangeResult EvaluateReply(ReplyKind kind, const std::string& response, DatawireReplyState& state,
                             ReplyFindings& findings) {
    ExchangeResult failure;
    // The default failure is {false, 0}, and only failing checks overwrite it.
    if (!PassesCommonChecks(kind, response, state, failure)) return failure;

    switch (kind) {
        case ReplyKind::Transaction: return TakeHostRecord(response, state);
        case ReplyKind::Session: {
            // An answer that names another session is not an answer to this record.
            const std::string context = GetXmlElement(response, "SessionContext");
            // A reply with no SessionContext is accepted; only a non-empty context that differs
            // from the one held is refused.
            if (!context.empty() && context != state.sessionContext) {
                return DatawireFailure(kDatawireBadResponse, state);
            }
            return TakePayload(response, state);
        }
        case ReplyKind::SessionCapture: {
            const ExchangeResult payload = TakePayload(response, state);
            if (!payload.ok) return payload;
            // The capture's context is stored in the state, and later Session replies are compared
            // with it.
            state.sessionContext = GetXmlElement(response, "SessionContext");
            if (state.sessionContext.empty()) return DatawireFailure(kDatawireBadResponse, state);
            return {true, 0};
        }
        case ReplyKind::Terminate: return {true, 0};
        case ReplyKind::Ping:
            // A ping must report at least 1 ms; zero or an unreadable time counts as a bad
            // response.
            findings.transactionTimeMs = LeadingNumber(GetXmlElement(response, "TransactionTimeMs"));
            if (findings.transactionTimeMs < 1) return DatawireFailure(kDatawireBadResponse, state);
            return {true, 0};
        case ReplyKind::Discovery:
            findings.hosts = DiscoveredHosts(response);
            if (findings.hosts.empty()) return DatawireFailure(kDatawireBadResponse, state);
            return {true, 0};
    }
    // Reached only for a kind outside the enum, and then it returns {false, 0}.
    return failure;
}

}  // namespace halvex

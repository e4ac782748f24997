/*
 * Parses raw HTTP requests for the simulated Datawire endpoint and builds its XML and HTTP
 * replies. ReadHttpRequest splits one request off the front of a connection buffer and reports how
 * many bytes it used, so the caller can keep any data that follows. ReadDatawireRequest classifies
 * the request by method, path and the first service element found in the body.
 * BuildDatawireResponse and BuildHttpResponse then produce the answer for that kind, echoing the
 * request's DID, Auth and ClientRef in the response's client block.
 */
#include "SimEnvelope.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "host/datawire/DatawireEnvelope.h"

namespace halvex::hostsim {

using halvex::GetXmlElement;
using halvex::PayloadEscape;
using halvex::PayloadUnescape;

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
// Paths are matched exactly, together with the method: GET for discovery and POST for
// transactions.
constexpr std::string_view kDiscoveryPath = "/sd/116";
constexpr std::string_view kTransactionPath = "/sd";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Strips spaces and tabs only.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

struct KindElement {
    DatawireKind kind;
    std::string_view element;
};
// The order decides which element wins when a body contains more than one. Discovery has no
// element here and is recognised by its path.
constexpr KindElement kKinds[] = {
    {DatawireKind::Ping, "Ping"},
    {DatawireKind::Transaction, "Transaction"},
    {DatawireKind::InitiateSession, "InitiateSession"},
    {DatawireKind::SessionTransaction, "SessionTransaction"},
    {DatawireKind::TerminateSession, "TerminateSession"},
};

// The text is inserted as it is, with no XML escaping.
std::string Element(std::string_view name, std::string_view text) {
    return "<" + std::string(name) + ">" + std::string(text) + "</" + std::string(name) + ">";
}

}  // namespace

HttpReadState ReadHttpRequest(std::string_view buffer, HttpRequest& request, size_t& consumed) {
    const size_t headEnd = buffer.find(kHeadEnd);
    if (headEnd == std::string_view::npos) {
        // With no blank line found yet, a buffer holding more than kMaxHeadBytes can never produce
        // a head that fits.
        return buffer.size() > kMaxHeadBytes ? HttpReadState::Invalid : HttpReadState::Incomplete;
    }
    if (headEnd > kMaxHeadBytes) return HttpReadState::Invalid;
    const std::string_view head = buffer.substr(0, headEnd);
    // When the head is a single line, lineEnd equals head.size() and the header loop below does
    // not run.
    size_t lineEnd = std::min(head.find("\r\n"), head.size());
    const std::string_view requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' ');
    const size_t space2 = space1 == std::string_view::npos ? space1 : requestLine.find(' ', space1 + 1);
    // The request line needs two spaces; anything after the second one, such as the HTTP version,
    // is ignored.
    if (space2 == std::string_view::npos) return HttpReadState::Invalid;
    // request is reset only once the request line has passed, and consumed is set only for a
    // Complete result.
    request = HttpRequest{};
    request.method = requestLine.substr(0, space1);
    request.path = requestLine.substr(space1 + 1, space2 - space1 - 1);
    size_t contentLength = 0;
    while (lineEnd < head.size()) {
        const size_t start = lineEnd + 2;
        lineEnd = std::min(head.find("\r\n", start), head.size());
        const std::string_view line = head.substr(start, lineEnd - start);
        const size_t colon = line.find(':');
        // Header lines without a colon are skipped.
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trim(line.substr(colon + 1));
        if (EqualsIgnoringCase(name, "Host")) request.host = value;
        // A repeated Content-Length takes the last value. A non-numeric value, trailing text, or a
        // length over kMaxBodyBytes makes the request invalid.
        if (EqualsIgnoringCase(name, "Content-Length")) {
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), contentLength);
            if (ec != std::errc() || end != value.data() + value.size() || contentLength > kMaxBodyBytes) {
                return HttpReadState::Invalid;
            }
        }
    }
    const size_t bodyStart = headEnd + kHeadEnd.size();
    // For example, a Content-Length of 10 with 6 body bytes buffered returns Incomplete.
    if (buffer.size() - bodyStart < contentLength) return HttpReadState::Incomplete;
    request.body = buffer.substr(bodyStart, contentLength);
    // Covers the head, the blank line and the body, so any bytes after it belong to the next
    // request.
    consumed = bodyStart + contentLength;
    return HttpReadState::Complete;
}

std::string_view DatawireKindName(DatawireKind kind) {
    // Named here because kKinds has no entry for Discovery.
    if (kind == DatawireKind::Discovery) return "Discovery";
    for (const KindElement& k : kKinds) {
        if (k.kind == kind) return k.element;
    }
    return "Unknown";
}

DatawireRequest ReadDatawireRequest(const HttpRequest& http) {
    DatawireRequest request;
    if (http.method == "GET" && http.path == kDiscoveryPath) {
        request.kind = DatawireKind::Discovery;
        return request;
    }
    // Any other method or path returns the request with its default kind and no fields filled.
    if (http.method != "POST" || http.path != kTransactionPath) return request;
    const std::string& body = http.body;
    // The first kKinds element present in the body decides the kind. ServiceID, SessionContext and
    // Payload are read only from inside that element.
    for (const KindElement& k : kKinds) {
        const std::string block = GetXmlElement(body, std::string(k.element));
        if (block.empty()) continue;
        request.kind = k.kind;
        request.serviceId = GetXmlElement(block, "ServiceID");
        request.sessionContext = GetXmlElement(block, "SessionContext");
        request.payload = PayloadUnescape(GetXmlElement(block, "Payload"));
        break;
    }
    // The client identity fields are searched across the whole body, whichever kind matched.
    request.did = GetXmlElement(body, "DID");
    request.app = GetXmlElement(body, "App");
    request.auth = GetXmlElement(body, "Auth");
    request.clientRef = GetXmlElement(body, "ClientRef");
    return request;
}

std::string BuildDatawireResponse(const DatawireRequest& request, const DatawireAnswer& answer) {
    char returnCode[16];
    // Zero-padded to three digits: 5 becomes "005".
    std::snprintf(returnCode, sizeof returnCode, "%03d", answer.returnCode);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Response Version=\"3\">\r\n";
    xml += "\t<RespClientID>" + Element("DID", request.did) + Element("Auth", request.auth) +
           Element("ClientRef", request.clientRef) + "</RespClientID>\r\n";
    xml += "\t<Status StatusCode=\"" + answer.statusCode + "\"></Status>\r\n";
    switch (request.kind) {
        case DatawireKind::Discovery: {
            xml += "\t<ServiceDiscoveryResponse>\r\n";
            for (const std::string& url : answer.urls)
                xml += "\t\t<ServiceProvider>" + Element("URL", url) + "</ServiceProvider>\r\n";
            xml += "\t</ServiceDiscoveryResponse>\r\n";
            break;
        }
        case DatawireKind::Ping:
            xml += "\t<PingResponse><ServiceCost>" +
                   Element("TransactionTimeMs", std::to_string(answer.transactionTimeMs)) +
                   "</ServiceCost></PingResponse>\r\n";
            break;
        // Every kind other than Discovery and Ping gets a transaction response.
        default: {
            xml += "\t<TransactionResponse>\r\n\t\t" + Element("ReturnCode", returnCode) + "\r\n";
            // SessionContext appears only when the answer carries one.
            if (!answer.sessionContext.empty())
                xml += "\t\t" + Element("SessionContext", answer.sessionContext) + "\r\n";
            // A non-empty payloadText is inserted verbatim instead of the escaped payload.
            const std::string payload = answer.payloadText.empty() ? PayloadEscape(answer.payload) : answer.payloadText;
            xml += "\t\t" + Element("Payload", payload) + "\r\n\t</TransactionResponse>\r\n";
            break;
        }
    }
    return xml + "</Response>\r\n";
}

std::string BuildHttpResponse(int status, std::string_view body, bool connectionClose, bool withContentLength) {
    // Every status other than 200 gets the reason phrase "Error".
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") + "\r\n";
    head += "Content-Type: text/xml\r\n";
    // Without Content-Length, a client can find the body's end only when the connection closes.
    if (withContentLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (connectionClose) head += "Connection: close\r\n";
    return head + "\r\n" + std::string(body);
}

}  // namespace halvex::hostsim

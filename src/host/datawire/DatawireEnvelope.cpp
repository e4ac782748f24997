/*
 * Builds the Datawire request texts and reads the host's replies. Heads and XML documents are put
 * together by string concatenation, payload bytes are escaped into letters, digits and "|xx"
 * triples and back, and elements and attributes are found by plain text search rather than by a
 * parser. CheckMessage decides from the headers alone whether a reply holds its whole body. No
 * function keeps state between calls; each works only on its arguments.
 */
#include "host/datawire/DatawireEnvelope.h"

#include <climits>

#include "base/TextFormat.h"

namespace halvex {

namespace {

constexpr const char* kApplicationId = "MOVARELHALVEXXML";
constexpr const char* kTransactionPath = "/sd";
constexpr const char* kDiscoveryPath = "/sd/116";
constexpr const char* kUserAgent = "vxnapi_xml_3_2_0_19";

// Callers append their own headers and the empty line that ends the head. BuildDatawirePost adds
// Content-Length and Content-Type before "\r\n"; the discovery GET adds only "\r\n".
std::string HeadStart(const char* method, const char* path, const std::string& host) {
    return std::string(method) + " " + path + " HTTP/1.1\r\n" + "User-Agent: " + kUserAgent + "\r\n" + "Host: " + host +
           "\r\n" + "Accept: */*\r\n" + "Connection: Keep-Alive\r\n" + "Cache-Control: no-cache\r\n";
}

// ASCII-only lowering, independent of locale; every byte outside A-Z passes unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns false when the prefix would run past the end, so callers may test any offset without a
// bounds check of their own. For example, an 11-character "Connection:" line tested at offset 12
// gives false.
bool StartsWithIgnoringCase(std::string_view text, size_t offset, std::string_view prefix) {
    if (text.size() < offset + prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[offset + i]) != Lower(prefix[i])) return false;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes an unsigned char, so bytes above 0x7F compare as 128 to 255 and are escaped rather than
// kept.
bool IsAlphanumeric(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Matches space, tab, newline, vertical tab, form feed and carriage return, the same set as
// isspace in the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string XmlRequestBlock(const char* element, std::initializer_list<std::pair<const char*, std::string>> children) {
    std::string block = std::string("\t<") + element + ">\r\n";
    for (const auto& [tag, value] : children) block += std::string("\t\t<") + tag + ">" + value + "</" + tag + ">\r\n";
    return block + "\t</" + element + ">\r\n";
}

DatawireClientId RequestClientId(const DatawireOptions& options, const std::string& clientRef) {
    return {options.datawireId, options.merchantId + "|" + options.terminalId, clientRef};
}

// Only elements whose opening tag appears inside RespClientID are compared. A reply without
// RespClientID gives an empty text and so nullptr. The returned name points into a constant array
// of literals and stays valid.
const char* ForeignClientIdElement(const std::string& response, const DatawireClientId& request) {
    const std::string named = GetXmlElement(response, "RespClientID");
    const std::pair<const char*, const std::string*> elements[] = {
        {"DID", &request.did}, {"Auth", &request.auth}, {"ClientRef", &request.clientRef}};
    for (const auto& [name, expected] : elements) {
        const std::string open = std::string("<") + name + ">";
        if (named.find(open) != std::string::npos && GetXmlElement(named, name) != *expected) return name;
    }
    return nullptr;
}

std::string BuildDatawirePost(const std::string& host, const DatawireClientId& client,
                              const std::string& requestBlock) {
    // The parameter values go in as stored: the host takes them as they are.
    const std::string body = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") + "<Request>\r\n" +
                             "\t<ReqClientID>\r\n" + "\t\t<DID>" + client.did + "</DID>\r\n" + "\t\t<App>" +
                             kApplicationId + "</App>\r\n" + "\t\t<Auth>" + client.auth + "</Auth>\r\n" +
                             "\t\t<ClientRef>" + client.clientRef + "</ClientRef>\r\n" + "\t</ReqClientID>\r\n" +
                             requestBlock + "</Request>\r\n";
    // Content-Length is the body's size in bytes, taken after the body is complete, so multibyte
    // characters in the values are counted byte by byte.
    return HeadStart("POST", kTransactionPath, host) +
           FormatText("Content-Length: %d\r\n", static_cast<int>(body.size())) + "Content-Type: text/xml\r\n" + "\r\n" +
           body;
}

std::string BuildDatawireDiscoveryGet(const std::string& host) {
    return HeadStart("GET", kDiscoveryPath, host) + "\r\n";
}

// The output is at most three times the input, hence the reserve. Example: "A-1" becomes "A|2d1".
std::string PayloadEscape(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsAlphanumeric(byte)) {
            text += c;
        } else {
            text += '|';
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        }
    }
    return text;
}

std::string PayloadUnescape(std::string_view text, bool* wellEscaped) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '|') {
            bytes += text[i];
            continue;
        }
        int value = 0;
        size_t digits = 0;
        // Reads at most two hex digits and stops at the first other character. So "|zz" gives the
        // byte 0 with no digits, and a trailing "|4" gives byte 4 with one digit; both clear
        // wellEscaped.
        for (size_t j = i + 1; j < i + 3 && j < text.size() && HexDigit(text[j]) >= 0; ++j, ++digits)
            value = value * 16 + HexDigit(text[j]);
        if (digits < 2 && wellEscaped != nullptr) *wellEscaped = false;
        bytes += static_cast<char>(value);
        // Two characters are skipped whatever they were, and the loop's increment moves one more,
        // so the next read starts three past the "|". Near the end of the text, i passes the size
        // and the loop stops.
        i += 2;
    }
    return bytes;
}

std::string GetXmlElement(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name + ">";
    const size_t start = xml.find(open);
    if (start == std::string::npos) return {};
    // The closing tag is searched from the opening one, so closing tags earlier in the text are
    // ignored.
    const size_t end = xml.find("</" + name + ">", start);
    if (end == std::string::npos) return {};
    return xml.substr(start + open.size(), end - start - open.size());
}

std::string GetXmlAttribute(const std::string& xml, const std::string& element, const std::string& attribute) {
    const std::string open = "<" + element;
    const size_t start = xml.find(open);
    if (start == std::string::npos) return {};
    size_t end = xml.find("</" + element + ">", start);
    // When no closing element exists, the first "/>" after the opening tag ends the search range
    // instead.
    if (end == std::string::npos) end = xml.find("/>", start);
    if (end == std::string::npos) return {};
    const size_t from = start + open.size();
    const std::string_view tag = std::string_view(xml).substr(from, end > from ? end - from : 0);

    const size_t name = tag.find(attribute + "=");
    if (name == std::string_view::npos) return {};
    // The value starts at the first quote of either kind after "attribute=". It ends at the next
    // quote of the same kind, or at the end of the range when there is none.
    const size_t quote = tag.find_first_of("\"'", name + attribute.size() + 1);
    if (quote == std::string_view::npos) return {};
    const size_t closing = tag.find(tag[quote], quote + 1);
    std::string_view value =
        tag.substr(quote + 1, closing == std::string_view::npos ? std::string_view::npos : closing - quote - 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return std::string(value);
}

int32_t LeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) {
            // Holding the value at INT32_MAX + 1 keeps the int64 from overflowing however many
            // digits follow. After negation that is exactly INT32_MIN, so "-2147483648" is read
            // exactly and "99999999999" clamps to INT32_MAX.
            value = static_cast<int64_t>(INT32_MAX) + 1;  // held, then clamped below
        }
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Without a Content-Length the expected length is the whole reply, which no body after an
// empty line can equal: such a reply completes only when the host ends the session.
ReplyCheck CheckMessage(const std::string& response) {
    ReplyCheck check;
    // No blank line can be followed by as many bytes as the whole reply, so until a Content-Length
    // is read, the check cannot complete.
    int64_t expected = static_cast<int64_t>(response.size());
    std::string line;
    for (size_t i = 0; i < response.size(); ++i) {
        const char c = response[i];
        // Carriage returns are dropped, so CRLF and bare LF lines both end at '\n'.
        if (c == '\r') continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        // An empty line ends the head. Example: a 60-byte head whose last '\n' is at index 59, a
        // Content-Length of 5 and a 65-byte reply give after = 65 - 59 - 1 = 5, so the reply is
        // complete.
        if (line.empty()) {
            const auto after = static_cast<int64_t>(response.size() - i - 1);
            if (expected == 0 || after == expected) {
                check.complete = true;
                return check;
            }
        } else if ((line[0] == 'c' || line[0] == 'C') && StartsWithIgnoringCase(line, 0, "CONTENT-LENGTH:")) {
            // "CONTENT-LENGTH:" has 15 characters; offset 16 also skips one character after the
            // colon, and LeadingNumber skips further white space. A header with no value reads as
            // 0, which completes the reply at the empty line.
            expected = LeadingNumber(line.size() > 16 ? std::string_view(line).substr(16) : std::string_view());
            check.declaredLength = expected;
        } else if (StartsWithIgnoringCase(line, 0, "CONNECTION:") && StartsWithIgnoringCase(line, 12, "CLOSE")) {
            check.serverClosing = true;
        }
        line.clear();
    }
    return check;
}

int HttpStatus(const std::string& response) {
    if (response.compare(0, 5, "HTTP/") != 0) return -1;
    // In "HTTP/1.1 200 OK", offset 9 holds "200". A reply of 9 characters or fewer gives 0 and so
    // -1.
    const int status = response.size() > 9 ? LeadingNumber(std::string_view(response).substr(9, 3)) : 0;
    return status == 0 ? -1 : status;
}

}  // namespace halvex

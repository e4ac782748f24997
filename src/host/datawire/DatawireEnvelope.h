#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "host/datawire/DatawireOptions.h"

namespace halvex {

// The texts of the Datawire envelope: the XML request documents and their HTTP heads,
// payload escaping, the element and attribute readers, and the completeness rule of an
// HTTP reply. Pure functions of their arguments; safe from any thread.

constexpr const char* kDatawireServiceId = "116";

// Who a POSTed request says it comes from: its DID, its Auth (merchant | terminal) and its
// client reference. A reply that names anyone else is not the answer to that request.
struct DatawireClientId {
    std::string did;
    std::string auth;
    std::string clientRef;
};
// The identification of a request under these options (parameters 3, 1 and 2) and clientRef.
DatawireClientId RequestClientId(const DatawireOptions& options, const std::string& clientRef);
// The first element of a reply's RespClientID ("DID", "Auth" or "ClientRef") whose text is
// not the request's, or nullptr when every element it names matches (one it leaves out
// says nothing against it).
const char* ForeignClientIdElement(const std::string& response, const DatawireClientId& request);

// A POSTed request: head, then the XML document with the client identification (DID,
// App, Auth, ClientRef) and the given request block.
std::string BuildDatawirePost(const std::string& host, const DatawireClientId& client, const std::string& requestBlock);

// The service discovery GET (a head only).
std::string BuildDatawireDiscoveryGet(const std::string& host);

// One request block: "\t<element>\r\n", "\t\t<tag>value</tag>\r\n" per child, "\t</element>\r\n".
std::string XmlRequestBlock(const char* element, std::initializer_list<std::pair<const char*, std::string>> children);

// Letters and digits stay; every other byte becomes "|" and two lower-case hex digits.
std::string PayloadEscape(std::string_view bytes);
// "|" and up to two hex digits (either case, none counts 0) become one byte; the two
// characters after "|" are consumed whatever they are. `wellEscaped`, when given, is set
// false when a "|" is not followed by two hex digits: such a text cannot be unescaped into
// what the sender meant.
std::string PayloadUnescape(std::string_view text, bool* wellEscaped = nullptr);

// The text between the first "<name>" and the next "</name>"; empty when either is missing.
std::string GetXmlElement(const std::string& xml, const std::string& name);
// An attribute's value (double or single quotes, trimmed of spaces) within the first
// "<element" tag up to its "</element>" or "/>"; empty when not found.
std::string GetXmlAttribute(const std::string& xml, const std::string& element, const std::string& attribute);

// A decimal number read as atoi reads it (leading white space, a sign, digits up to the
// first other character; nothing counts as 0), held to the 32-bit range.
int32_t LeadingNumber(std::string_view text);

// The verdict on the reply collected so far, rescanned from its start every time.
struct ReplyCheck {
    bool complete = false;
    bool serverClosing = false;  // a "Connection: close" header was seen
    int64_t declaredLength = -1;  // the last Content-Length read, -1 when none
};
ReplyCheck CheckMessage(const std::string& response);

// The HTTP status of a reply: the three characters at offset 9 after "HTTP/"; -1 when the
// prefix is missing or the status is 0 or unreadable.
int HttpStatus(const std::string& response);

}  // namespace halvex

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvex::hostsim {

// The Datawire side of the envelope: one HTTP request read from a connection, the XML
// request document it carries, and the answers. Pure functions; any thread.

struct HttpRequest {
    std::string method;
    std::string path;
    std::string host;  // the Host header
    std::string body;
};

enum class HttpReadState { Incomplete, Complete, Invalid };

// Largest head and body accepted; a longer request is invalid and ends the connection.
inline constexpr size_t kMaxHeadBytes = 16 * 1024;
inline constexpr size_t kMaxBodyBytes = 256 * 1024;

// Reads one request from the front of buffer. Complete: request filled, consumed = its
// length. Invalid: a head without a request line, a bad or too large Content-Length, or a
// head or body over the limits.
HttpReadState ReadHttpRequest(std::string_view buffer, HttpRequest& request, size_t& consumed);

enum class DatawireKind {
    Discovery,
    Ping,
    Transaction,
    InitiateSession,
    SessionTransaction,
    TerminateSession,
    Unknown
};

std::string_view DatawireKindName(DatawireKind kind);

struct DatawireRequest {
    DatawireKind kind = DatawireKind::Unknown;
    std::string did;
    std::string app;
    std::string auth;
    std::string clientRef;
    std::string serviceId;
    std::string sessionContext;
    std::string payload;  // decoded
};

// The kind and elements of a POSTed request document (GET of the discovery path is
// Discovery; anything else is Unknown).
DatawireRequest ReadDatawireRequest(const HttpRequest& http);

struct DatawireAnswer {
    std::string statusCode = "OK";
    int returnCode = 0;
    std::string payload;  // raw; escaped when written
    std::string payloadText;  // when set: written as it is in place of the escaped payload
    std::string sessionContext;
    uint32_t transactionTimeMs = 0;
    std::vector<std::string> urls;
};

// The response document for a request of this kind.
std::string BuildDatawireResponse(const DatawireRequest& request, const DatawireAnswer& answer);

// An HTTP response around body; without Content-Length the reply ends when the
// connection does.
std::string BuildHttpResponse(int status, std::string_view body, bool connectionClose, bool withContentLength);

}  // namespace halvex::hostsim

#pragma once

#include <string>

namespace halvex::test {

// One HTTP/1.1 exchange with a server on 127.0.0.1: the raw request text is sent as given
// (so tests can send what no well-behaved client would), the connection closed by the
// server or after 10 s. The status code (0 when nothing came back) and the body.
struct HttpAnswer {
    int status = 0;
    std::string headers;
    std::string body;
};

HttpAnswer HttpExchange(int port, const std::string& request);
// GET path with "Connection: close".
HttpAnswer HttpGet(int port, const std::string& path);

}  // namespace halvex::test

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lane/LaneCipher.h"

namespace halvex {

// One answer from the server, as a lane sees it.
struct LaneAnswer {
    std::string document;  // the XML document, decrypted when it came encrypted
    bool encrypted = false;  // the frame had mode "2"
    std::string returnCode;  // QPXXReturnCode of a command response (empty in a result document)
    std::string text;  // TextResponse of a command response
    bool IsInterim() const { return text.rfind("Queued:", 0) == 0; }
};

// The lane side of a connection to the server: connect, log in with the challenge and
// the optional password, send requests and read their answers. Used by halvex-pos, the
// end-to-end tests and the load benchmark. One object per connection; not thread-safe.
class CLaneConnection {
public:
    // The challenge phrases of settings (the built-in ones by default).
    explicit CLaneConnection(const CSettings& settings = CSettings{});
    ~CLaneConnection();
    CLaneConnection(const CLaneConnection&) = delete;
    CLaneConnection& operator=(const CLaneConnection&) = delete;

    // From sourceAddress when one is given (a lane behind a given address).
    bool Connect(const std::string& host, int port, int timeoutMs, const std::string& sourceAddress = "");
    // Reads the greeting, sends the login and reads the server's verdict. True on
    // "Login Verified." with a valid proof; otherwise `answer` holds the refusal.
    bool Login(const std::string& clientKind, const std::string& password, LaneAnswer& answer);

    // Sends one request (Key=Value fields) and collects its answers: an interim "Queued"
    // answer, if any, then the final one. False when no final answer came in time.
    bool Request(const std::vector<std::string>& fields, const std::string& userTrace, std::vector<LaneAnswer>& answers,
                 int timeoutMs);
    // Sends raw bytes (a frame the caller made) and reads one answer.
    bool SendRaw(const std::string& bytes);
    // Reads the next frame; for encrypted frames `key` decrypts it (may be null).
    bool ReadAnswer(const CLaneCipher::CRequestKey* key, LaneAnswer& answer, int timeoutMs);
    // An abort frame: the server cancels what this lane has queued.
    bool SendAbort(const std::string& userTrace);

    CLaneCipher& Cipher() { return cipher_; }
    int Socket() const { return socket_; }
    void Close();

private:
    bool ReadFrame(std::string& frame, int timeoutMs);

    CLaneCipher cipher_;
    int socket_ = -1;
    std::string received_;  // bytes after the last complete frame
};

// The field list of a request: the Key=Value fields joined by FS.
std::string JoinFields(const std::vector<std::string>& fields);

// The text of the first <name>...</name> element of a document, empty when absent.
std::string ElementText(const std::string& document, const std::string& name);

}  // namespace halvex

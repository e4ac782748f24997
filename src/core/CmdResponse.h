#pragma once

#include <string>

namespace halvex {

// One <CmdResponse> element of an RStream answer: origin, six-digit return code, status
// word, text and the client's trace data, written as they are (no escaping). Renders as
// a whole document (XML declaration and RStream root) or as the bare element for a
// larger document. A short-lived value; any thread.
class CCmdResponse {
public:
    // The origin written until SetOrigin says otherwise.
    static constexpr const char* kOriginServer = "Server";
    static constexpr const char* kOriginProcessor = "Processor";

    void SetOrigin(std::string origin) { origin_ = std::move(origin); }

    // Set the fields and render. statusLetter: 'A' Approved, 'D' Declined, 'S' Success,
    // anything else Error.
    std::string Document(int code, char statusLetter, const std::string& text, const std::string& userTrace);
    std::string Element(int code, char statusLetter, const std::string& text, const std::string& userTrace);

    // The CmdStatus word for a status letter.
    static const char* StatusWord(char statusLetter);

private:
    void Set(int code, char statusLetter, const std::string& text, const std::string& userTrace);
    std::string RenderElement() const;

    std::string origin_ = kOriginServer;
    std::string returnCode_ = "999999";
    std::string status_ = "Error";
    std::string text_ = "Unknown Error";
    std::string userTrace_;
};

// A whole command response document from the server, in a clear frame: the form of every
// handshake message and every answer that is not encrypted.
std::string ClearCommandFrame(int code, char statusLetter, const std::string& text, const std::string& userTrace);

// The opening and closing of every RStream document.
inline constexpr const char* kRStreamOpen = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";
inline constexpr const char* kRStreamClose = "</RStream>\r\n";

}  // namespace halvex

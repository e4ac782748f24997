/*
 * Builds the XML text of a command response. Set turns the numeric code and status letter into the
 * six-digit return code and the status word. RenderElement writes the stored fields as one
 * CmdResponse element with CRLF line ends. Document wraps that element in the RStream opening and
 * closing, and Element returns it bare. Every render goes through Set first, so each call replaces
 * all fields except the origin.
 */
#include "core/CmdResponse.h"

#include <cstdio>

#include "base/ClientFrame.h"

namespace halvex {

const char* CCmdResponse::StatusWord(char statusLetter) {
    switch (statusLetter) {
        case 'A': return "Approved";
        case 'D': return "Declined";
        case 'S': return "Success";
        default: return "Error";
    }
}

void CCmdResponse::Set(int code, char statusLetter, const std::string& text, const std::string& userTrace) {
    char digits[16];
    // Zero-padded to six digits, so 42 becomes "000042". Larger codes keep all their digits, and
    // 16 bytes hold any int.
    std::snprintf(digits, sizeof digits, "%06d", code);
    returnCode_ = digits;
    status_ = StatusWord(statusLetter);
    text_ = text;
    userTrace_ = userTrace;
}

std::string CCmdResponse::RenderElement() const {
    return "\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>" +
           origin_ +
           "</ResponseOrigin>\r\n"
           "\t\t<QPXXReturnCode>" +
           returnCode_ +
           "</QPXXReturnCode>\r\n"
           "\t\t<CmdStatus>" +
           status_ +
           "</CmdStatus>\r\n"
           "\t\t<TextResponse>" +
           text_ +
           "</TextResponse>\r\n"
           "\t\t<UserTraceData>" +
           userTrace_ +
           "</UserTraceData>\r\n"
           "\t</CmdResponse>\r\n";
}

std::string CCmdResponse::Document(int code, char statusLetter, const std::string& text, const std::string& userTrace) {
    Set(code, statusLetter, text, userTrace);
    return kRStreamOpen + RenderElement() + kRStreamClose;
}

std::string CCmdResponse::Element(int code, char statusLetter, const std::string& text, const std::string& userTrace) {
    Set(code, statusLetter, text, userTrace);
    return RenderElement();
}

std::string ClearCommandFrame(int code, char statusLetter, const std::string& text, const std::string& userTrace) {
    // A fresh object is built on each call, so the origin is always the default server origin.
    return BuildClientFrame(CCmdResponse().Document(code, statusLetter, text, userTrace), false);
}

}  // namespace halvex

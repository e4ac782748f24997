#include "base/log/LogMasking.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "base/CardText.h"
#include "base/ControlMarks.h"

namespace halvex {

namespace {

constexpr std::string_view kEncryptedMarker = " Encrypted Msg ] ";
constexpr std::string_view kAdministrative = "TranType=Administrative";
constexpr std::string_view kTraceOpen = "<UserTraceData>";
constexpr std::string_view kTraceClose = "</UserTraceData>";

bool IsControlByte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Step 1. Returns true when a frame marker was found (whether or not the line changed).
bool MaskEncryptedFrame(std::string& line) {
    size_t marker = line.find(std::string{kFs, '1'});
    if (marker == std::string::npos) marker = line.find(std::string{kFs, '2'});
    if (marker == std::string::npos) return false;

    size_t tail = line.find("sent to");
    if (tail == std::string::npos) tail = line.find("received from");
    if (tail != std::string::npos) line = line.substr(0, marker) + std::string(kEncryptedMarker) + line.substr(tail);
    return true;
}

// Step 2. The trace is the client's own text, echoed whole (up to a full frame) in the
// answer; the server's tags around it bound it, whatever the trace itself holds.
void MakeTraceSafe(std::string& line) {
    const size_t open = line.find(kTraceOpen);
    if (open == std::string::npos) return;
    const size_t start = open + kTraceOpen.size();
    const size_t close = line.rfind(kTraceClose);
    if (close == std::string::npos || close < start) return;
    line.replace(start, close - start, LogSafeText(std::string_view(line).substr(start, close - start)));
}

// Step 3 helper: deletes the first open..close span, both delimiters included.
void DeleteFirstSpan(std::string& line, char open, char close) {
    const size_t start = line.find(open);
    if (start == std::string::npos) return;
    const size_t end = line.find(close, start + 1);
    if (end == std::string::npos) return;
    line.erase(start, end - start + 1);
}

// Step 4.
void DeleteAdministrativeTag(std::string& line) {
    const size_t at = line.find(kAdministrative);
    if (at != std::string::npos) line.erase(at, kAdministrative.size() + 1);
}

}  // namespace

std::string LogSafeText(std::string_view clientText, size_t limit) {
    // Card numbers first: a cut through one would leave the shown part in clear.
    std::string text(clientText);
    MaskCardNumbers(text);
    std::string safe;
    const std::string_view shown = std::string_view(text).substr(0, limit);
    safe.reserve(shown.size());
    for (const char c : shown) {
        if (!IsControlByte(c)) {
            safe += c;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "<%02X>", static_cast<unsigned>(static_cast<unsigned char>(c)));
        safe += escaped;
    }
    if (text.size() > shown.size()) safe += "<" + std::to_string(text.size() - shown.size()) + " more characters>";
    return safe;
}

std::string MaskLogLine(std::string line) {
    const bool frameCut = MaskEncryptedFrame(line);
    MakeTraceSafe(line);
    if (!frameCut) {
        DeleteFirstSpan(line, kDc1, kDc2);
        DeleteFirstSpan(line, kRs, kUs);
    }
    DeleteAdministrativeTag(line);
    MaskCardNumbers(line);  // the safety net for card numbers that reached a line in clear
    return line;
}

}  // namespace halvex

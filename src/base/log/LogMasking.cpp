#include "base/log/LogMasking.h"

#include <cctype>
#include <string_view>

#include "base/ControlMarks.h"
#include "base/Luhn.h"

namespace halvex {

namespace {

constexpr std::string_view kEncryptedMarker = " Encrypted Msg ] ";
constexpr std::string_view kAdministrative = "TranType=Administrative";
constexpr size_t kMinCardDigits = 13;
constexpr size_t kMaxCardDigits = 19;
constexpr size_t kClearCardDigits = 4;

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

// Step 2 helper: deletes the first open..close span, both delimiters included.
void DeleteFirstSpan(std::string& line, char open, char close) {
    const size_t start = line.find(open);
    if (start == std::string::npos) return;
    const size_t end = line.find(close, start + 1);
    if (end == std::string::npos) return;
    line.erase(start, end - start + 1);
}

// Step 3.
void DeleteAdministrativeTag(std::string& line) {
    const size_t at = line.find(kAdministrative);
    if (at != std::string::npos) line.erase(at, kAdministrative.size() + 1);
}

// Last step: the safety net for card numbers that reached a line in clear.
void MaskCardNumbers(std::string& line) {
    size_t i = 0;
    while (i < line.size()) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
        const size_t length = end - i;
        if (length >= kMinCardDigits && length <= kMaxCardDigits &&
            IsLuhnValid(std::string_view(line).substr(i, length))) {
            line.replace(i, length - kClearCardDigits, length - kClearCardDigits, 'X');
        }
        i = end;
    }
}

}  // namespace

std::string MaskLogLine(std::string line) {
    if (!MaskEncryptedFrame(line)) {
        DeleteFirstSpan(line, kDc1, kDc2);
        DeleteFirstSpan(line, kRs, kUs);
    }
    DeleteAdministrativeTag(line);
    MaskCardNumbers(line);
    return line;
}

}  // namespace halvex

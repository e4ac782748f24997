/*
 * Reads settlement host answers shaped as a status digit, FS and text, using only string checks:
 * acceptance, refusal text, control text and the trailer's three-way outcome.
 */
#include "batch/SettlementAnswer.h"

namespace halvex {

namespace {

constexpr char kFs = '\x1C';
constexpr size_t kStatusBytes = 2;  // "0" FS

std::string Blanked(std::string text) {
    for (char& c : text) {
        // Any byte below 0x20, FS included, becomes a blank.
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return text;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

bool IsSettlementAccepted(const std::string& answer) {
    // An answer shorter than four bytes compares unequal, so an empty answer is not accepted.
    return answer.compare(0, 4, std::string("0") + kFs + "OK") == 0;
}

std::string SettlementRefusalText(const std::string& answer) {
    const size_t fs = answer.find(kFs);
    std::string rest = fs == std::string::npos ? std::string() : answer.substr(fs + 1);
    // Drops every FS right after the first; an answer without FS gives empty text.
    const size_t text = rest.find_first_not_of(kFs);
    rest.erase(0, text == std::string::npos ? rest.size() : text);
    return Blanked(rest);
}

std::string SettlementControlText(const std::string& answer) {
    // For example, "0" FS "OK 123456" gives "OK 123456".
    return Trimmed(Blanked(answer.size() > kStatusBytes ? answer.substr(kStatusBytes) : std::string()));
}

TrailerOutcome ReadTrailerAnswer(const std::string& answer) {
    if (IsSettlementAccepted(answer)) {
        // "0" FS "OK" alone leaves "OK", which is two bytes, so the outcome is unknown; "OK 1" is
        // accepted.
        return SettlementControlText(answer).size() > 2 ? TrailerOutcome::kAccepted : TrailerOutcome::kUnknown;
    }
    // For example, "5" FS is refused, while "0" FS "ERR" and a one-byte answer are unknown.
    const bool refused = answer.size() >= kStatusBytes && answer[0] > '0' && answer[0] <= '9' && answer[1] == kFs;
    return refused ? TrailerOutcome::kRefused : TrailerOutcome::kUnknown;
}

}  // namespace halvex

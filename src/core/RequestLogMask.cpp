/*
 * Builds the log text of a request. A decrypted field list is copied, its card fields are
 * overwritten with 'X' key by key, and its control bytes are shown through LogSafeText one field
 * at a time. An undecrypted frame is cut down to its user trace data, its mode character and its
 * lengths.
 */
#include "core/RequestLogMask.h"

#include "base/ControlMarks.h"
#include "base/log/LogMasking.h"

namespace halvex {

namespace {

constexpr size_t kClearDigits = 4;

// Calls mask(text, start, end) for the value after every "key" (end at the next FS or the
// text's end): a key given twice is masked twice, whichever one the parser keeps.
template <typename Mask>
bool MaskEvery(std::string& text, std::string_view key, Mask mask) {
    bool found = false;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
        const size_t start = at + key.size();
        size_t end = text.find(kFs, start);
        if (end == std::string::npos) end = text.size();
        mask(text, start, end);
        found = true;
    }
    return found;
}

void MaskRange(std::string& text, size_t start, size_t end) {
    for (size_t i = start; i < end; ++i) text[i] = 'X';
}

// Everything after the key except '=' and the four characters before the first '='.
void MaskTrack(std::string& text, size_t start, size_t end) {
    size_t separator = text.find('=', start);
    // Without an '=' inside the value, the whole value counts as the account part and keeps its
    // last four characters.
    if (separator == std::string::npos || separator > end) separator = end;
    // Example: 5432109876=2512 becomes XXXXXX9876=XXXX; a value with fewer than four characters
    // before '=' keeps them all.
    const size_t keepFrom = separator >= start + kClearDigits ? separator - kClearDigits : start;
    for (size_t i = start; i < end; ++i)
        if (text[i] != '=' && (i < keepFrom || i >= separator)) text[i] = 'X';
}

// The fields as LogSafeText shows them (uncut), joined by their FS as they came.
std::string ShowControlBytes(const std::string& text) {
    std::string shown;
    size_t from = 0;
    for (size_t fs = text.find(kFs); fs != std::string::npos; from = fs + 1, fs = text.find(kFs, from)) {
        shown += LogSafeText(std::string_view(text).substr(from, fs - from), std::string::npos);
        shown += kFs;
    }
    return shown + LogSafeText(std::string_view(text).substr(from), std::string::npos);
}

}  // namespace

std::string MaskDecryptedRequest(std::string_view fieldList) {
    std::string text(fieldList);
    if (!MaskEvery(text, "Track2=", MaskTrack)) {
        MaskEvery(text, "AcctNo=", [](std::string& t, size_t start, size_t end) {
            // Example: a 16-digit account keeps only its last four digits, while a value of three
            // characters keeps all three.
            MaskRange(t, start, end - std::min(end - start, kClearDigits));
        });
        MaskEvery(text, "ExpDate=", MaskRange);
    }
    MaskEvery(text, "CVVData=", MaskRange);
    MaskEvery(text, "PINBlock=", MaskRange);
    return ShowControlBytes(text);
}

std::string MaskUndecryptedFrame(std::string_view frame) {
    const size_t fs = frame.find(kFs);
    // A character must also follow the FS, because it is shown as the mode below.
    if (fs == std::string_view::npos || fs + 1 >= frame.size())
        return "<" + std::to_string(frame.size()) + " characters without a frame mark>";

    std::string shown = LogSafeText(frame.substr(0, fs));
    shown += "<FS>";
    shown += frame[fs + 1];

    size_t keyLength = 0;
    const size_t dc1 = frame.find(kDc1, fs);
    const size_t dc2 = dc1 == std::string_view::npos ? dc1 : frame.find(kDc2, dc1);
    if (dc2 != std::string_view::npos) keyLength = dc2 - dc1 - 1;
    const size_t stx = frame.find(kStx, fs);
    // The rest is everything after the FS and the mode, less the key block and its two marks; for
    // example, 100 characters after the mode with a 20-character key block leaves 78.
    const size_t rest = frame.size() - (fs + 2) - (dc2 != std::string_view::npos ? keyLength + 2 : 0);
    shown += stx == std::string_view::npos ? "<no payload mark>" : "";
    shown += "<payload " + std::to_string(rest) + " characters>";
    if (dc2 != std::string_view::npos) shown += "<key block " + std::to_string(keyLength) + " characters>";
    return shown;
}

}  // namespace halvex

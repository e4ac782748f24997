/*
 * Reads and rewrites the bitmap-announced records of the host protocol, and masks their card data
 * for the journal. BitmapFields turns a 4- or 8-character bitmap into ascending field numbers.
 * Read uses those numbers to split the FS-separated values that follow the code. It also remembers
 * whether the last value ended with FS, so that Write gives back the text as it was read, or with
 * each value passed through MaskCardField. MaskDigitRuns stands apart: it masks text that could
 * not be read as a record at all.
 */
#include "FieldRecord.h"

#include <algorithm>

#include "base/Ascii.h"
#include "base/CardText.h"
#include "core/hostrecord/HostRecordTexts.h"

namespace halvex::hostsim {

using hostrecord::kFs;

namespace {

constexpr size_t kShortBitmap = 4;
constexpr size_t kLongBitmap = 8;
constexpr unsigned char kBitmapBase = 0x40;
constexpr unsigned char kLongFormMark = 0x01;  // bit 0x01 of the fourth character
constexpr size_t kLongFormByte = 3;
constexpr size_t kFirstFieldBit = 2;
constexpr size_t kCvvDigits = 4;
constexpr size_t kMinCardDigits = 12;

// On success pos ends just past the FS. On false, pos and value are left unchanged.
bool ReadUntilFs(std::string_view text, size_t& pos, std::string& value) {
    const size_t end = text.find(kFs, pos);
    if (end == std::string_view::npos) return false;
    value.assign(text.substr(pos, end - pos));
    pos = end + 1;
    return true;
}

std::string AllX(std::string_view value) { return std::string(value.size(), 'X'); }

}  // namespace

bool CFieldRecord::BitmapFields(std::string_view bitmap, std::vector<int>& numbers) {
    numbers.clear();
    if (bitmap.size() != kShortBitmap && bitmap.size() != kLongBitmap) return false;
    // Each character gives six field bits, from 0x20 down to 0x01; its top two bits must be 01.
    // Bit b of character k is field k*8+b+1. For example, "`@@@" has 0x20 set in its first
    // character, so it announces field 3 only.
    for (size_t byte = 0; byte < bitmap.size(); ++byte) {
        const auto c = static_cast<unsigned char>(bitmap[byte]);
        if ((c & 0xC0) != kBitmapBase) return false;
        const bool mark = byte == kLongFormByte && (c & kLongFormMark) != 0;
        // The mark must match the length: an 8-character bitmap needs 0x01 in its fourth
        // character, and a 4-character one must not have it.
        if (byte == kLongFormByte && mark != (bitmap.size() == kLongBitmap)) return false;
        for (size_t bit = kFirstFieldBit; bit < 8; ++bit) {
            if (byte == kLongFormByte && bit == 7) continue;  // the long-form mark
            if (c & (0x80 >> bit)) numbers.push_back(static_cast<int>(byte * 8 + bit + 1));
        }
    }
    return true;
}

bool CFieldRecord::Read(std::string_view text, size_t& pos, std::string& error) {
    std::vector<int> numbers;
    if (!ReadUntilFs(text, pos, bitmap_) || !BitmapFields(bitmap_, numbers)) {
        error = "bad bitmap";
        return false;
    }
    if (!ReadUntilFs(text, pos, code_)) {
        error = "no code";
        return false;
    }
    fields_.clear();
    // Reset, so that a CFieldRecord reused for a second Read holds no fields from the first.
    lastEndsWithFs_ = true;
    for (size_t i = 0; i < numbers.size(); ++i) {
        std::string value;
        if (!ReadUntilFs(text, pos, value)) {
            // Only the very last value may end with the text.
            if (i + 1 != numbers.size() || pos >= text.size()) {
                error = "missing field " + std::to_string(numbers[i]);
                return false;
            }
            value.assign(text.substr(pos));
            pos = text.size();
            // Write drops its final FS for such a record, so the text it gives back is the same as
            // the text read.
            lastEndsWithFs_ = false;
        }
        fields_.emplace_back(numbers[i], std::move(value));
    }
    return true;
}

const std::string* CFieldRecord::Field(int number) const {
    // Field numbers come from the bitmap and each appears once, so the first match is the only
    // one.
    const auto it = std::find_if(fields_.begin(), fields_.end(), [number](const auto& f) { return f.first == number; });
    return it == fields_.end() ? nullptr : &it->second;
}

std::string CFieldRecord::Write(bool masked) const {
    std::string text = bitmap_ + kFs + code_ + kFs;
    for (const auto& [number, value] : fields_) {
        text += masked ? MaskCardField(number, value) : value;
        text += kFs;
    }
    // With no fields, lastEndsWithFs_ is true, so the FS after the code stays.
    if (!lastEndsWithFs_) text.pop_back();
    return text;
}

std::string MaskCardField(int number, std::string_view value) {
    using namespace hostrecord;
    switch (number) {
        case kFieldTrack: {
            // min turns npos into the length, so a track without "=" is masked whole as its
            // card-number part.
            const size_t equals = std::min(value.find('='), value.size());
            std::string masked = MaskAllButLastFour(std::string(value.substr(0, equals)));
            // Everything after "=" becomes one X per character: "=2512101" turns into "=XXXXXXX".
            if (equals < value.size()) masked += "=" + AllX(value.substr(equals + 1));
            return masked;
        }
        case kFieldAccount: return MaskAllButLastFour(std::string(value));
        case kFieldExpiry:
        case kFieldPinBlock: return AllX(value);
        case kFieldAdditionalData: {
            std::string masked(value);
            // Only the first tag is masked. Up to four characters after it become X, fewer when
            // the text ends sooner. If the tag ends the text, nothing is replaced.
            const size_t cvv = masked.find(kTagCardVerification);
            if (cvv != std::string::npos) {
                const size_t start = cvv + kTagCardVerification.size();
                masked.replace(start, std::min(kCvvDigits, masked.size() - start),
                               AllX(std::string_view(masked).substr(start, kCvvDigits)));
            }
            return masked;
        }
        default: return std::string(value);
    }
}

std::string MaskDigitRuns(std::string_view text) {
    std::string masked(text);
    size_t pos = 0;
    while (pos < masked.size()) {
        if (!IsDigit(masked[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < masked.size() && IsDigit(masked[end])) ++end;
        // A run of 16 digits keeps its last 4 and the first 12 become X. A run of 11 digits stays
        // as it is.
        if (end - pos >= kMinCardDigits) std::fill(masked.begin() + pos, masked.begin() + end - 4, 'X');
        pos = end;
    }
    return masked;
}

}  // namespace halvex::hostsim

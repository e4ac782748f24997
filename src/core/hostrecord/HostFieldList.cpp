/*
 * Keeps numbered fields sorted by number and renders them two ways: as a bitmap that announces
 * them and as their FS-ended values. Because Add keeps the order, Bitmap and Text may be called in
 * any order.
 */
#include "core/hostrecord/HostFieldList.h"

#include <algorithm>

#include "core/hostrecord/HostRecordTexts.h"

namespace halvex {

namespace {

constexpr size_t kBitmapBytes = 8;
constexpr size_t kShortBitmapBytes = 4;
constexpr char kEmptyByte = 0x40;
constexpr char kSecondHalfFlag = 0x01;  // in byte 3: the eight-byte form follows
constexpr int kFirstUsableBit = 2;  // bits 0 and 1 stay clear so each byte stays printable

}  // namespace

void CHostFieldList::Add(int number, std::string_view value) {
    // upper_bound places a repeated number after its equals, so both values stay, in the order
    // they were added.
    const auto after =
        std::upper_bound(fields_.begin(), fields_.end(), number,
                         [](int n, const std::pair<int, std::string>& field) { return n < field.first; });
    fields_.insert(after, {number, std::string(value)});
}

std::string CHostFieldList::Bitmap() const {
    std::string bitmap(kBitmapBytes, kEmptyByte);
    bool secondHalf = false;
    for (const auto& field : fields_) {
        if (field.first < 1 || field.first > static_cast<int>(kBitmapBytes * 8)) continue;
        const size_t byte = static_cast<size_t>(field.first - 1) / 8;
        const int bit = (field.first - 1) % 8;
        if (byte >= kShortBitmapBytes) secondHalf = true;
        // Example: field 35 falls in byte 4, bit 2, so byte 4 becomes 0x40 | 0x20 = 0x60 and all
        // eight bytes are returned. Fields 1, 2, 9 and 10 fall on bits 0 and 1 and set nothing.
        if (bit >= kFirstUsableBit) bitmap[byte] = static_cast<char>(bitmap[byte] | (0x80 >> bit));
    }
    if (!secondHalf) return bitmap.substr(0, kShortBitmapBytes);
    bitmap[kShortBitmapBytes - 1] = static_cast<char>(bitmap[kShortBitmapBytes - 1] | kSecondHalfFlag);
    return bitmap;
}

std::string CHostFieldList::Text() const {
    std::string text;
    for (const auto& field : fields_) {
        text += field.second;
        text += hostrecord::kFs;
    }
    return text;
}

}  // namespace halvex

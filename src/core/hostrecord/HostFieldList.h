#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex {

// The numbered fields of one host authorisation record, kept in ascending field-number
// order (a number added again goes after the fields already there), and the bitmap that
// announces them. A short-lived value built and read by one thread.
class CHostFieldList {
public:
    void Add(int number, std::string_view value);

    // Four bitmap characters, or eight (byte 3 then also gets 0x01) when a field lies in
    // byte 4 or later (number 33 and up; 35 is the first the record uses). Each byte starts
    // as 0x40 and carries the fields whose (number - 1) mod 8 is 2 to 7; numbers outside
    // 1 to 64 announce nothing.
    std::string Bitmap() const;

    // Every value followed by FS, in field order.
    std::string Text() const;

private:
    std::vector<std::pair<int, std::string>> fields_;
};

}  // namespace halvex

#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex::hostsim {

// One bitmap-announced record as the server writes it for the host: a bitmap of 4 or 8
// printable characters, FS, a two-character code (transaction type or item code), FS, then
// the announced field values in ascending order, each ended by FS (the last one may end at
// the end of the text instead, as in the settlement trailer). Authorisation records put a
// header in front, settlement detail messages carry one or two of these one after the
// other. A short-lived value; one thread.
class CFieldRecord {
public:
    // Reads one record starting at pos; on success pos is just past it. False with a short
    // reason when the bitmap is malformed or fewer values follow than it announces.
    bool Read(std::string_view text, size_t& pos, std::string& error);

    const std::string& Code() const { return code_; }
    // The value of a field, or nullptr when the bitmap does not announce it.
    const std::string* Field(int number) const;

    // The record as it was read; masked, card numbers show only their last four, and
    // expiry dates, tracks, PIN blocks and card verification values none of their digits.
    std::string Write(bool masked) const;

    // The field numbers a bitmap announces; false when it is not 4 or 8 characters of the
    // form 0x40 | bits, or its long form lacks (or its short form carries) the mark 0x01
    // of the fourth character.
    static bool BitmapFields(std::string_view bitmap, std::vector<int>& numbers);

private:
    std::string bitmap_;
    std::string code_;
    std::vector<std::pair<int, std::string>> fields_;
    bool lastEndsWithFs_ = true;
};

// The text of a card field with its secret part replaced by "X": account (5) all but the
// last four, track (4) all but the last four digits before "=", expiry (6) and PIN block
// (35) whole, the value of a card verification group inside the additional data (21).
std::string MaskCardField(int number, std::string_view value);

// Every run of 12 or more digits masked to its last four: the fallback for a payload that
// does not read as a record, so that no card number reaches the journal in clear.
std::string MaskDigitRuns(std::string_view text);

}  // namespace halvex::hostsim

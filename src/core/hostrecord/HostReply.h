#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// One host reply record taken apart: its positional fields (numbered from 1, separated by
// FS) and the groups of its additional-data block (the text between the first ESC and the
// next one, cut out of the record before the fields are split), by tag. Built from any
// bytes without reading past them: short, unbalanced or oversized input simply yields
// fewer fields or groups. A short-lived value; one thread.
class CHostReply {
public:
    explicit CHostReply(std::string_view record);

    // The text of a field, or nullptr when the record has no such field or it is empty.
    const std::string* Field(int number) const;
    // How many fields the record has, empty ones included.
    size_t FieldCount() const { return fields_.size(); }

    // The value of the last group with this tag, or nullptr when there is none.
    const std::string* Group(std::string_view tag) const;

    // How many characters of the rest of a block belong to a group with this tag: "A068"
    // twenty per entry (the count is the value's second character) plus two, "A0VI",
    // "A0DS" and "A0SP" their 3-digit length plus three, "A066" six, any other tag none.
    // A count or length that is not made of digits counts as none.
    static size_t GroupValueLength(std::string_view tag, std::string_view rest);

private:
    void SplitGroups(std::string_view block);
    void SplitFields(std::string_view text);

    std::vector<std::string> fields_;
    std::map<std::string, std::string, std::less<>> groups_;
};

}  // namespace halvex

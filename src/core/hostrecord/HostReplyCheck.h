#pragma once

#include <cstddef>
#include <string_view>

namespace halvex {

// Whether a host reply record may be read into a transaction at all. A reply counts only
// when it is made of printable text, the FS separators and at most the one ESC pair around
// its additional-data block, and when every field the server stores or answers from it
// fits its width: a field at most as wide as the texts it is stored in, an approval code
// at most six characters, amounts made of digits, the token's parts no wider than a field.
// A reply that fails is unreadable: what the host decided is not known. Pure function; any
// thread.
bool IsReadableHostReply(std::string_view record);

// The widest reply record that is read; the host's records are a few hundred bytes.
inline constexpr size_t kMostHostReplyBytes = 1024;
// The widest field: the text columns results are stored in.
inline constexpr size_t kMostHostReplyFieldChars = 50;
// The widest approval code, as requests carry it back in later records.
inline constexpr size_t kMostApprovalCodeChars = 6;

}  // namespace halvex

#pragma once

#include <cstdint>
#include <string>

namespace halvex {

// The codes Datawire statuses become and the texts operators see for them.

constexpr int32_t kDatawireBadResponse = 50048;
constexpr int32_t kDatawireOverflowOnResponse = 50051;

// "DW:%d %s": the code as passed and the table's text (a raw return code below 1000 is
// looked up as code + 50000); "Unknown Datawire Error" for codes not in the table.
std::string DatawireErrorText(int32_t code);

// Whether Datawire answered with a code that leaves open whether the host received the
// request: 8, 11 and 203 to 206 (raw, or with 50000 added), and 50048, a reply without
// the host's answer in it.
bool IsInDoubtDatawireCode(int32_t code);

// The code of a Status element's StatusCode value other than "OK" (50050 for any value
// not in the table, a missing one included).
int32_t DatawireStatusCode(const std::string& statusCode);

}  // namespace halvex

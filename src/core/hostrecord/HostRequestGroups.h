#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/Transaction.h"

namespace halvex {

// The pieces of a host authorisation record that more than one record builder uses: the
// optional groups of field 21, the address field and the amount forms. Pure functions of
// their arguments; any thread.

// The parts one after the other.
std::string JoinTexts(std::initializer_list<std::string_view> parts);

// n blanks; n zeros.
inline std::string Blanks(size_t n) { return std::string(n, ' '); }
inline std::string Zeros(size_t n) { return std::string(n, '0'); }

// Up to count characters from position pos; empty when pos lies past the end.
std::string_view Slice(std::string_view text, size_t pos, size_t count);

// Cents as 12 digits with leading zeros (a longer value stays whole).
std::string TwelveDigits(std::string_view cents);

// tag + the length of text as "%03d" + text.
std::string LengthPrefixedGroup(std::string_view tag, std::string_view text);

// "A068211" + 8 blanks + count + "004S840C" + the authorised amount, then "004U840C",
// "004V840C", "004W840C" and "004X840C" with the prescription, vision, clinical and dental
// amounts that are present; every amount as 12 digits, count = 1 + the amounts present.
std::string HealthcareAmountsGroup(const CTransaction& t);

// "A0491" + the CVV right-aligned in 4 characters; empty unless hasCvv and the CVV is
// made of digits only.
std::string CardVerificationGroup(const CTransaction& t);

// The token request "A0SP015010013060040001" when the merchant uses tokens (merchant
// parameter 13 "Y"), else empty.
std::string TokenRequestGroup(bool useToken);

// "A0SD013LN008" + the last 8 characters of "00000000" + laneKey.
std::string LaneGroup(std::string_view laneKey);

// The stored token of an original ("TK:" token "|" second part) sent back in a reversal;
// empty when there is none.
std::string StoredTokenGroup(std::string_view originalToken);

// "R053" + the amount as 12 digits.
std::string PartialReversalGroup(std::string_view cents);

// "A056" + the key serial number padded on the left with "F" to 20 characters.
std::string PinKeyGroup(std::string_view derivedKey);

// Field 45: the zip padded or cut to 9 characters, then the street padded or cut to 20.
std::string AddressVerificationField(const CTransaction& t);

}  // namespace halvex

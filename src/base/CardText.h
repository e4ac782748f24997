#pragma once

#include <string>

namespace halvex {

// How an account number may appear outside its encrypted form. Pure functions; any thread.

// Every character but the last four replaced by "X" (a text of four or fewer stays).
std::string MaskAllButLastFour(const std::string& account);

// The last four characters (the whole text when it is shorter).
std::string LastFour(const std::string& account);

// Every card number in a free text shown with only its last four digits ("X" for the
// others): 13 to 19 digits that pass the check digit, written together or in groups
// separated by single blanks or dashes ("4000 0566 5566 5556", "4000-0566-5566-5556").
// A run of more than 19 digits without separators is left as it is.
void MaskCardNumbers(std::string& text);

}  // namespace halvex

#pragma once

#include <string>

namespace halvex {

// How an account number may appear outside its encrypted form. Pure functions; any thread.

// Every character but the last four replaced by "X" (a text of four or fewer stays).
std::string MaskAllButLastFour(const std::string& account);

// The last four characters (the whole text when it is shorter).
std::string LastFour(const std::string& account);

}  // namespace halvex

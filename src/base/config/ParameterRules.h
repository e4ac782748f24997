#pragma once

#include <string>
#include <vector>

#include "base/config/ParameterSet.h"

namespace halvex {

// What the server needs of the merchant parameters beyond each value's own type and
// length. Pure functions of a set; any thread.

// Rules on single values that no start could work with: NUMPARMS 22, an IP CONNECT
// TIMEOUT of at least a second, at least one lane, lane ids of 1 to 8 characters. The
// first one broken, naming the parameter and its allowed values, or empty. --set-param
// refuses a set that breaks one.
std::string ValueRuleProblem(const CParameterSet& set);

// Combinations a start cannot work with although each value is valid: merchant or
// terminal id all zeros, a start-up discovery (parameter 10 "N", not dial only) without a
// usable PRIMARY or SECONDARY URL. Each broken rule as one text; checked by --check, as
// a set is stored one parameter at a time.
std::vector<std::string> CombinationProblems(const CParameterSet& set);

// The name and the allowed values of a parameter for an operator, e.g.
// "14 TRANSPORT METHOD: 0 (IP only), 1 (IP with dial backup) or 2 (dial only)".
std::string DescribeParameter(int number);

}  // namespace halvex

/*
 * Checks merchant parameter sets against rules beyond each value's own type, and words every
 * refusal for an operator. Each text names the parameter through DescribeParameter. That function
 * takes the name from the built-in defaults, and the allowed values from kAllowed when the number
 * is listed there, otherwise from the record's type code and length limits. ValueRuleProblem stops
 * at the first broken rule; CombinationProblems collects them all.
 */
#include "base/config/ParameterRules.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/config/LaneIds.h"

namespace halvex {

namespace {

// What each parameter may hold, in an operator's words; the type's own rule is shown for
// the rest.
struct Allowed {
    int number;
    const char* values;
};

// Entries are found by linear search, so their order does not matter; a number missing here falls
// back to TypeRule.
constexpr Allowed kAllowed[] = {
    {0, "22 (the highest parameter number)"},
    {7, "0 (retail) or 1 (restaurant)"},
    {10, "Y (use the built-in hosts of halvex.conf) or N (discover them at start through URLs 5 and 6)"},
    {14, "0 (IP only), 1 (IP with dial backup) or 2 (dial only)"},
    {18, "1 to 99 seconds"},
    {20, "1 to 99 lanes"},
    {22, "lane ids of 1 to 8 characters separated by $, e.g. 01$02"},
};

// E.g. MERCHANT ID (AN1, 15 to 15) gives "15 characters, letters and digits only"; any other type
// code, such as "YN1", gives "Y or N".
std::string TypeRule(const ParameterRecord& record) {
    const std::string length =
        record.minimumLength == record.maximumLength
            ? std::to_string(record.minimumLength) + " characters"
            : std::to_string(record.minimumLength) + " to " + std::to_string(record.maximumLength) + " characters";
    if (record.typeCode == "NS1") return length + ", digits only";
    if (record.typeCode == "AN1") return length + ", letters and digits only";
    if (record.typeCode == "AN2") return length + ", printable text";
    return "Y or N";
}

// Empty text is not "all zeros", so only an id holding at least one '0' and nothing else is
// flagged.
bool AllZeros(const std::string& value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c == '0'; });
}

// A URL that discovery cannot use: the default "0", or blanks.
bool UnusableUrl(const std::string& value) { return value == "0" || value.find_first_not_of(' ') == std::string::npos; }

// atoi reads leading digits, so "3x" counts as 3 and text without leading digits as 0, which the
// "at least 1" checks then refuse.
int Number(const CParameterSet& set, int number) { return std::atoi(set.Value(number).c_str()); }

std::string Broken(int number, const std::string& value) {
    return "Parm#: " + std::to_string(number) + " [" + value + "] is not usable - " + DescribeParameter(number);
}

// "1 MERCHANT ID": the number and the table's name without its trailing blank.
std::string NumberAndName(int number, const ParameterRecord& record) {
    std::string name = record.name;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return std::to_string(number) + " " + name;
}

}  // namespace

std::string DescribeParameter(int number) {
    const CParameterSet defaults = CParameterSet::Defaults();
    const auto& records = defaults.Records();
    const auto record = records.find(number);
    // The defaults hold every number from 0 to 22, so any other number ends here.
    if (record == records.end()) return "there is no parameter " + std::to_string(number) + " (0 to 22)";
    const auto* allowed =
        std::find_if(std::begin(kAllowed), std::end(kAllowed), [&](const Allowed& a) { return a.number == number; });
    return NumberAndName(number, record->second) + ": " +
           (allowed != std::end(kAllowed) ? allowed->values : TypeRule(record->second));
}

std::string ValueRuleProblem(const CParameterSet& set) {
    // NUMPARMS is compared as text, not as a number.
    if (set.Value(0) != "22") return Broken(0, set.Value(0));
    if (Number(set, kParamConnectTimeout) < 1) return Broken(kParamConnectTimeout, set.Value(kParamConnectTimeout));
    if (Number(set, kParamNumberOfLanes) < 1) return Broken(kParamNumberOfLanes, set.Value(kParamNumberOfLanes));
    if (!AreLaneIdsWellFormed(SplitLaneIds(set.Value(kParamLaneIds))))
        return Broken(kParamLaneIds, set.Value(kParamLaneIds));
    return "";
}

std::vector<std::string> CombinationProblems(const CParameterSet& set) {
    std::vector<std::string> problems;
    const CParameterSet defaults = CParameterSet::Defaults();
    const auto& records = defaults.Records();
    for (const int id : {kParamMerchantId, kParamTerminalId})
        if (AllZeros(set.Value(id)))
            problems.push_back("parameter " + NumberAndName(id, records.at(id)) +
                               " is all zeros: set the id the processor gave (" + TypeRule(records.at(id)) + ")");
    // Discovery at start happens unless parameter 10 is "Y" or the transport is dial only. E.g.
    // 10="N" with 14="1" discovers, and then at least one of the two URLs must be usable.
    const bool discovers =
        set.Value(kParamConnectOnStartup) != "Y" && Number(set, kParamTransportMethod) != kTransportDialOnly;
    if (discovers && UnusableUrl(set.Value(kParamPrimaryUrl)) && UnusableUrl(set.Value(kParamSecondaryUrl)))
        problems.push_back(
            "parameter 10 is \"N\" (discover the hosts at start) but neither 5 PRIMARY URL nor 6 SECONDARY URL "
            "names a discovery host: set them, or set 10=Y to use the hosts of halvex.conf");
    return problems;
}

}  // namespace halvex

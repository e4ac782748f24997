/*
 * Holds the built-in table of the 23 merchant parameters and converts a set between three forms:
 * the numbered-record map, the entry list of a candidate, and the stored text. A candidate comes
 * either from FromText, parsed from the file, or from ToEntries plus edits. Only Defaults and
 * Validate build records, and both take name, type and limits from the table. Validate checks each
 * entry against the table row of the same number, then checks the count, and takes only the value
 * from the entry.
 */
#include "base/config/ParameterSet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/TextFormat.h"

namespace halvex {

namespace {

// One row of the built-in table; its position in kDefinitions must equal its number, because
// FindDefinition indexes the array directly.
struct Definition {
    int number;
    const char* name;
    const char* typeCode;
    int minimumLength;
    int maximumLength;
    const char* defaultValue;
};

// The built-in definition. Two names end with a blank; they are written that way.
constexpr Definition kDefinitions[] = {
    {0, "NUMPARMS", "NS1", 1, 2, "22"},
    {1, "MERCHANT ID", "AN1", 15, 15, "000000000000000"},
    {2, "TERMINAL ID", "AN1", 8, 8, "00000000"},
    {3, "DATAWIRE ID", "AN1", 1, 24, "0"},
    {4, "AQUIRE DID", "YN1", 0, 0, "N"},
    {5, "PRIMARY URL ", "AN2", 1, 50, "0"},
    {6, "SECONDARY URL ", "AN2", 1, 50, "0"},
    {7, "MERCHANT CATEGORY", "NS1", 1, 2, "0"},
    {8, "USE KEVO CLIENT/SERVER PASSWORD", "YN1", 0, 0, "N"},
    {9, "KEVO CLIENT/SERVER PASSWORD", "AN2", 0, 12, ""},
    {10, "CONNECT TO CARDNET ON STARTUP", "YN1", 0, 0, "N"},
    {11, "VERIFY SSL CERTIFICATE", "YN1", 0, 0, "Y"},
    {12, "GO TO SYSTEM TRAY WHEN MINIMIZED", "YN1", 0, 0, "N"},
    {13, "USE TRANSAMOR TOKEN", "YN1", 0, 0, "N"},
    {14, "TRANSPORT METHOD", "NS1", 1, 2, "0"},
    {15, "MODEM COM PORT", "NS1", 1, 3, "1"},
    {16, "DIAL PREFIX", "AN2", 0, 24, ""},
    {17, "AUTHORIZATION PHONE NUMBER", "NS1", 1, 11, "18005550199"},
    {18, "IP CONNECT TIMEOUT", "NS1", 1, 2, "3"},
    {19, "PARTNER NAME", "AN2", 1, 40, " "},
    {20, "NUMBER OF LANES", "NS1", 1, 2, "1"},
    {21, "LANE SPECIAL", "AN1", 2, 6, "00"},
    {22, "LANE IDS", "AN2", 1, 300, "0"},
};
// 23, one for each number 0 to 22, the only entry count Validate accepts.
constexpr int kParameterCount = CParameterSet::kHighestNumber + 1;

// A number outside 0 to 22 gives null, which Validate reports as out of bounds.
const Definition* FindDefinition(int number) {
    if (number < 0 || number > CParameterSet::kHighestNumber) return nullptr;
    return &kDefinitions[number];
}

bool LengthWithin(const std::string& value, const Definition& definition) {
    const auto length = static_cast<int>(value.size());
    return length >= definition.minimumLength && length <= definition.maximumLength;
}

// "YN1" is tested before the length because its limits are 0 and 0, which a one-letter "Y" or "N"
// would fail.
bool PassesTypeRule(const std::string& value, const Definition& definition) {
    const std::string type = definition.typeCode;
    if (type == "YN1") return value == "Y" || value == "N";
    if (!LengthWithin(value, definition)) return false;
    auto all = [&](auto predicate) { return std::all_of(value.begin(), value.end(), predicate); };
    if (type == "NS1") return all([](unsigned char c) { return c >= '0' && c <= '9'; });
    // isalnum may accept bytes above 0x7F depending on the locale; the extra test limits AN1 to
    // ASCII letters and digits.
    if (type == "AN1") return all([](unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; });
    // AN2 refuses only bytes below 0x20; any byte from blank upward passes.
    return all([](unsigned char c) { return c >= 0x20; });  // "AN2"
}

// Plain decimal conversion: leading digits count, anything else reads as 0.
int DecimalValue(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace

CParameterSet CParameterSet::Defaults() {
    CParameterSet set;
    set.version_ = kBuiltInVersion;
    for (const Definition& definition : kDefinitions) {
        // lengthChecked is false only for "YN1", matching PassesTypeRule, which skips the length
        // test for that type.
        set.records_[definition.number] = ParameterRecord{
            definition.name,          definition.defaultValue,  definition.typeCode,
            definition.minimumLength, definition.maximumLength, std::string(definition.typeCode) != "YN1"};
    }
    return set;
}

std::string CParameterSet::Value(int number) const {
    const auto found = records_.find(number);
    return found == records_.end() ? std::string() : found->second.value;
}

std::string CParameterSet::ToText() const {
    // The version line comes first and the records follow in number order, the layout FromText
    // expects.
    std::string text = "Param Settings:\nVer=" + version_ + "\n";
    for (int number = 0; number <= kHighestNumber; ++number) {
        const auto found = records_.find(number);
        if (found == records_.end()) continue;
        const ParameterRecord& record = found->second;
        text += "No." + std::to_string(number) + " " + record.name + "." + record.typeCode + "." +
                std::to_string(record.minimumLength) + "." + std::to_string(record.maximumLength) + "." + record.value +
                "\n";
    }
    return text;
}

bool CParameterSet::FromText(const std::string& text, std::string& version, std::vector<ParameterEntry>& entries,
                             std::string& error) {
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };

    if (!std::getline(lines, line) || (++lineNumber, line != "Param Settings:"))
        return fail("expected \"Param Settings:\"");
    if (!std::getline(lines, line) || (++lineNumber, line.rfind("Ver=", 0) != 0)) return fail("expected \"Ver=\"");
    // Everything after "Ver=" is taken as the version, unchecked here; Load keeps it so a stored
    // version other than the built-in one can be recognised.
    version = line.substr(4);

    entries.clear();
    while (std::getline(lines, line)) {
        ++lineNumber;
        // Any line not starting with "No." fails here, a blank line included.
        if (line.rfind("No.", 0) != 0) return fail("expected \"No.\"");
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) return fail("no blank after the number");
        ParameterEntry entry;
        const std::string number = line.substr(3, blank - 3);
        // At most three digits keeps stoi in range; whether the number lies in 0 to 22 is left to
        // Validate.
        if (number.empty() || number.size() > 3 || !std::all_of(number.begin(), number.end(), ::isdigit))
            return fail("bad parameter number");
        entry.number = std::stoi(number);

        // Names hold no '.': the four fields after the name are type, min, max, value.
        size_t at = line.find('.', blank + 1);
        std::string fields[3];
        for (std::string& field : fields) {
            if (at == std::string::npos) return fail("missing field");
            const size_t next = line.find('.', at + 1);
            if (next == std::string::npos) return fail("missing field");
            field = line.substr(at + 1, next - at - 1);
            at = next;
        }
        // Four digits at most keeps stoi in range; whether the limits match the table is left to
        // Validate.
        const auto isNumber = [](const std::string& t) {
            return !t.empty() && t.size() <= 4 && std::all_of(t.begin(), t.end(), ::isdigit);
        };
        if (!isNumber(fields[1]) || !isNumber(fields[2])) return fail("bad length limits");
        entry.typeCode = fields[0];
        entry.minimumLength = std::stoi(fields[1]);
        entry.maximumLength = std::stoi(fields[2]);
        // The value is the rest of the line, so it may itself contain '.', as URLs do.
        entry.value = line.substr(at + 1);
        entries.push_back(std::move(entry));
    }
    return true;
}

bool CParameterSet::Validate(const std::vector<ParameterEntry>& candidate, std::string& error) {
    // Checks run in this order for each entry and stop at the first failure, so the error names
    // only the earliest broken entry; e.g. an entry numbered 30 fails before the count is checked.
    for (const ParameterEntry& entry : candidate) {
        const Definition* definition = FindDefinition(entry.number);
        if (definition == nullptr) {
            error = FormatText("Parm#: %d is out of bounds.", entry.number);
            return false;
        }
        // Type and limits are only compared: the record built below takes the table's own.
        if (entry.typeCode != definition->typeCode) {
            error = FormatText("Parm#: %d [%s] Receive Data Type: [%s] is incorrect expecting: [%s].", entry.number,
                               definition->name, entry.typeCode.c_str(), definition->typeCode);
            return false;
        }
        if (entry.minimumLength != definition->minimumLength) {
            error = FormatText("Parm#: %d MinLen %s is incorrect [%d].", entry.number,
                               std::to_string(entry.minimumLength).c_str(), definition->minimumLength);
            return false;
        }
        if (entry.maximumLength != definition->maximumLength) {
            error = FormatText("Parm#: %d MaxLen %s is incorrect [%d].", entry.number,
                               std::to_string(entry.maximumLength).c_str(), definition->maximumLength);
            return false;
        }
        if (!PassesTypeRule(entry.value, *definition)) {
            error = FormatText("Parm#: %d failed to Validate (1) [%s]", entry.number, entry.value.c_str());
            return false;
        }
        // Text that is not a number reads as 0 here; e.g. category "2" fails check (2) and
        // transport "3" fails check (3).
        const int number = DecimalValue(entry.value);
        if (entry.number == kParamMerchantCategory && number != 0 && number != 1) {
            error = FormatText("Parm#: %d failed to Validate (2) [%s]", entry.number, entry.value.c_str());
            return false;
        }
        if (entry.number == kParamTransportMethod && (number < 0 || number > 2)) {
            error = FormatText("Parm#: %d failed to Validate (3) [%s]", entry.number, entry.value.c_str());
            return false;
        }
    }
    // The count is checked after the entries, so a short or long candidate is reported only when
    // each of its entries passed.
    if (static_cast<int>(candidate.size()) != kParameterCount) {
        error = FormatText("Expected %d Parms Got %d", kParameterCount, static_cast<int>(candidate.size()));
        return false;
    }

    // The new set is built on a copy and moved in at the end, so this set is unchanged unless
    // every check passed; an empty set starts from Defaults.
    CParameterSet accepted = records_.empty() ? Defaults() : *this;
    // Load sets the stored version again afterwards, so an old version can still be told apart.
    accepted.version_ = kBuiltInVersion;
    for (const ParameterEntry& entry : candidate) {
        const Definition& definition = *FindDefinition(entry.number);
        accepted.records_[entry.number] =
            ParameterRecord{definition.name,          entry.value,
                            definition.typeCode,      definition.minimumLength,
                            definition.maximumLength, std::string(definition.typeCode) != "YN1"};
    }
    *this = std::move(accepted);
    return true;
}

std::vector<ParameterEntry> CParameterSet::ToEntries() const {
    std::vector<ParameterEntry> entries;
    for (const auto& [number, record] : records_)
        entries.push_back({number, record.typeCode, record.minimumLength, record.maximumLength, record.value});
    return entries;
}

int CParameterSet::NumberValue(int number) const { return DecimalValue(Value(number)); }

CParameterSet CParameterSet::MaskedForDisplay() const {
    CParameterSet masked = *this;
    const auto password = masked.records_.find(kParamPassword);
    // An empty password stays empty, so the display still shows that none is set.
    if (password != masked.records_.end() && !password->second.value.empty()) password->second.value = "********";
    return masked;
}

}  // namespace halvex

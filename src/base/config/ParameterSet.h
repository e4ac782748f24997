#pragma once

#include <map>
#include <string>
#include <vector>

namespace halvex {

// One merchant parameter: its definition (name, type code, length limits) and value.
struct ParameterRecord {
    std::string name;
    std::string value;
    std::string typeCode;  // "NS1", "AN1", "AN2" or "YN1"
    int minimumLength = 0;
    int maximumLength = 0;
    bool lengthChecked = true;  // false for "YN1"

    bool operator==(const ParameterRecord&) const = default;
};

// One entry of a candidate set offered to Validate, as it arrives from the operator.
struct ParameterEntry {
    int number = 0;
    std::string typeCode;
    int minimumLength = 0;
    int maximumLength = 0;
    std::string value;
};

// The merchant parameter set: a version text and the numbered records 0 to 22. A value
// type; the stored set is CParameterStore, the set in force for a run CParameterSnapshot.
class CParameterSet {
public:
    static constexpr const char* kBuiltInVersion = "5";
    static constexpr int kHighestNumber = 22;

    // The built-in definition with its default values.
    static CParameterSet Defaults();

    const std::string& GetVersion() const { return version_; }
    const std::map<int, ParameterRecord>& Records() const { return records_; }

    // The value of a number, or empty text when the number is not in the set.
    std::string Value(int number) const;
    // The same value read as a plain decimal number (text that is not a number counts as 0).
    int NumberValue(int number) const;

    // "Param Settings:\n", "Ver=5\n", then "No.N name.type.min.max.value\n" per entry.
    std::string ToText() const;

    // Reads the text form back. False with the reason when it is not in that form; the
    // entries are then checked by Validate like any other candidate.
    static bool FromText(const std::string& text, std::string& version, std::vector<ParameterEntry>& entries,
                         std::string& error);

    // Checks a candidate set against the definition. On success its values replace this
    // set's (each under the table's name, type and limits) and the version becomes the
    // built-in one; on failure nothing changes and error holds the first failure's text.
    bool Validate(const std::vector<ParameterEntry>& candidate, std::string& error);

    // The candidate that would store this set unchanged.
    std::vector<ParameterEntry> ToEntries() const;

    void SetVersion(std::string version) { version_ = std::move(version); }

    // A copy for showing to an operator: the client password replaced by asterisks.
    CParameterSet MaskedForDisplay() const;

    bool operator==(const CParameterSet&) const = default;

private:
    std::string version_;
    std::map<int, ParameterRecord> records_;
};

// Parameter numbers read by the server.
enum ParameterNumber : int {
    kParamMerchantId = 1,
    kParamTerminalId = 2,
    kParamDatawireId = 3,
    kParamPrimaryUrl = 5,
    kParamSecondaryUrl = 6,
    kParamMerchantCategory = 7,
    kParamUsePassword = 8,
    kParamPassword = 9,
    kParamConnectOnStartup = 10,
    kParamVerifySslCertificate = 11,
    kParamSystemTray = 12,
    kParamUseToken = 13,
    kParamTransportMethod = 14,
    kParamModemComPort = 15,
    kParamDialPrefix = 16,
    kParamAuthorizationPhone = 17,
    kParamConnectTimeout = 18,
    kParamPartnerName = 19,
    kParamNumberOfLanes = 20,
    kParamLaneSpecial = 21,
    kParamLaneIds = 22,
};

// Values of parameter 14 (TRANSPORT METHOD).
enum TransportMethod : int {
    kTransportDatawire = 0,
    kTransportDialBackup = 1,  // Datawire, the dial link when no host can be reached
    kTransportDialOnly = 2,
};

}  // namespace halvex

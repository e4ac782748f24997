// The operator's texts read at start: halvex.conf, the stored merchant parameter set
// (MerchantParams.txt, then validated as any candidate) and the lane ids of parameter 22.
#include "base/config/LaneIds.h"
#include "base/config/ParameterSet.h"
#include "base/config/Settings.h"
#include "support/FuzzServices.h"

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);

    CSettings settings;
    std::string error;
    if (!CSettings::Parse(text, CSettings::kFileName, settings, error) && error.empty()) fuzz::Broken();

    std::string version;
    std::vector<ParameterEntry> entries;
    if (CParameterSet::FromText(text, version, entries, error)) {
        CParameterSet set = CParameterSet::Defaults();
        if (set.Validate(entries, error)) {
            // A stored set reads back as itself.
            std::vector<ParameterEntry> again;
            if (!CParameterSet::FromText(set.ToText(), version, again, error)) fuzz::Broken();
            CParameterSet copy = CParameterSet::Defaults();
            if (!copy.Validate(again, error) || !(copy == set)) fuzz::Broken();
        }
    }

    const std::vector<std::string> lanes = SplitLaneIds(text);
    AreLaneIdsWellFormed(lanes);
    return 0;
}

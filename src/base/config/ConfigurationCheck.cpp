#include "base/config/ConfigurationCheck.h"

#include "base/Notice.h"
#include "base/RunMode.h"
#include "base/config/ParameterStore.h"

namespace halvex {

namespace {
// Each refusal's fixed text, then what to do on this system.
constexpr const char* kNotSet =
    "Configuration not Set! - Use Setup | Merchant Parameters"
    " (set them with: halvex-server --set-param N=VALUE, see --help)";
constexpr const char* kProblemReading =
    "Problem reading Configuration File - Use Setup | Merchant Parameters"
    " (MerchantParams.txt cannot be used: the daily log says why; halvex-server --check, then --set-param)";
}  // namespace

const char* ConfigurationProblem(CParameterStore& store) {
    const CParameterStore::State state = store.Load();
    const CParameterSet stored = store.Snapshot();

    const char* problem = nullptr;
    // The checks go in the order their answers take precedence; two end in the same text.
    if (state == CParameterStore::State::Unreadable)
        problem = kProblemReading;  // NOLINT(bugprone-branch-clone)
    else if (stored == CParameterSet::Defaults())
        problem = kNotSet;
    else if (stored.GetVersion() != CParameterSet::kBuiltInVersion)
        problem = kProblemReading;

    return problem;
}

bool CheckConfiguration(CParameterStore& store) {
    const char* problem = ConfigurationProblem(store);
    if (problem == nullptr) return true;
    NotifyUser(problem, kNoticeCaption, true, IsServiceMode());
    return false;
}

}  // namespace halvex

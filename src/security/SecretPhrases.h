#pragma once

#include <string>

#include "base/config/Settings.h"

namespace halvex {

// The pass phrases, the field-key version text and the BDK components that keys are made
// from: each the configured setting, or when that is absent the built-in value, which the
// program keeps only in concealed form and assembles here. A value type; its texts are
// wiped when it goes. Built by the crypto service at construction and by lane-side tools.
class CSecretPhrases {
public:
    static CSecretPhrases FromSettings(const CSettings& settings);

    CSecretPhrases() = default;
    CSecretPhrases(const CSecretPhrases&) = default;
    CSecretPhrases& operator=(const CSecretPhrases&) = default;
    ~CSecretPhrases();

    std::string challengePhraseA;  // challenge key A, shared with the lanes
    std::string challengePhraseC;  // challenge key C (client kind "M"), shared with the lanes
    std::string fieldPhraseD;  // part of the database field key
    std::string fieldVersionText;  // part of the database field key, 20 characters
    std::string bdkComponent1;  // 32 hex digits; the BDK is the XOR of the two components
    std::string bdkComponent2;
};

}  // namespace halvex

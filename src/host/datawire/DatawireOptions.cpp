/*
 * Builds one run's Datawire transport options from the settings and the start's parameters; the
 * certificate check is on only when its parameter reads exactly "Y".
 */
#include "host/datawire/DatawireOptions.h"

#include "base/config/ParameterSet.h"
#include "base/config/Settings.h"

namespace halvex {

DatawireOptions DatawireOptionsFrom(const CSettings& settings, const CParameterSet& parameters) {
    // The braced values follow DatawireOptions' member order: port, connect time-out, verify flag,
    // the three identifiers, then the primary and secondary discovery URLs.
    return {settings.datawirePort,
            parameters.NumberValue(kParamConnectTimeout),
            parameters.Value(kParamVerifySslCertificate) == "Y",
            parameters.Value(kParamDatawireId),
            parameters.Value(kParamMerchantId),
            parameters.Value(kParamTerminalId),
            parameters.Value(kParamPrimaryUrl),
            parameters.Value(kParamSecondaryUrl)};
}

}  // namespace halvex

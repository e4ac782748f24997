#pragma once

#include <string>

namespace halvex {

class CParameterSet;
struct CSettings;

// How the Datawire transport of one run is set up: the host port (setting datawire_port),
// the connect time-out (parameter 18), whether the host's certificate is checked (11), who
// a request says it comes from (3, 1 and 2) and the discovery hosts (5 and 6). Built by
// the caller from the settings and the parameters of the current start; a plain value.
struct DatawireOptions {
    int port = 0;
    int connectTimeoutSeconds = 0;
    bool verifyCertificate = false;
    std::string datawireId;
    std::string merchantId;
    std::string terminalId;
    std::string primaryUrl;
    std::string secondaryUrl;
};

DatawireOptions DatawireOptionsFrom(const CSettings& settings, const CParameterSet& parameters);

}  // namespace halvex

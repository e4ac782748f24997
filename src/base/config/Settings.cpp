/*
 * Turns "key = value" settings text into a CSettings through a table that maps each key to a
 * setter, and each setter checks the text and writes one member. Parse fills a fresh default
 * CSettings line by line and stops at the first bad line with "<source> line N: <why>". It copies
 * the result to `out` only on success, so a failed parse leaves `out` as it was. The remote serial
 * check runs only after every line is read, so allow_remote_serial may come before or after
 * serial_device_format. LoadFile reads the file whole and hands it to Parse, and SerialDeviceFor
 * fills the checked format.
 */
#include "base/config/Settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "platform/SerialLine.h"

namespace halvex {

namespace {

using Setter = std::function<bool(CSettings&, const std::string& value, std::string& why)>;

// Strips spaces, tabs and carriage returns from both ends, so files with CRLF line ends parse like
// LF ones. A line of only blanks becomes the empty string.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool ParseInt(const std::string& value, int low, int high, int& out, std::string& why) {
    int number = 0;
    // from_chars accepts an optional leading '-' but no '+', space or base prefix. Out-of-range
    // text gives an error code rather than a wrapped value.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole value must be consumed: "12x" and "" both fail. When it fails, the member the
    // caller passed keeps its previous value.
    if (ec != std::errc() || end != value.data() + value.size() || number < low || number > high) {
        why = "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    out = number;
    return true;
}

// Ports must be from 1 to 65535. status_port has its own setter because 0 there means "none".
Setter Port(int CSettings::*member) {
    return [member](CSettings& s, const std::string& v, std::string& why) {
        return ParseInt(v, 1, 65535, s.*member, why);
    };
}

// A count from 1 to high.
Setter Count(int CSettings::*member, int high) {
    return [member, high](CSettings& s, const std::string& v, std::string& why) {
        return ParseInt(v, 1, high, s.*member, why);
    };
}

bool IsHostName(const std::string& value) {
    // Only checks the length (at most 253) and the character set of letters, digits, '.' and '-'.
    // It does not look at the order or shape of labels.
    return !value.empty() && value.size() <= 253 && std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-';
    });
}

Setter HostName(std::string CSettings::*member) {
    return [member](CSettings& s, const std::string& v, std::string& why) {
        if (!IsHostName(v)) {
            why = "expected a host name";
            return false;
        }
        s.*member = v;
        return true;
    };
}

// Any non-empty text is taken. An absent key leaves the optional unset, which differs from an
// empty phrase; an empty phrase is refused.
Setter Phrase(std::optional<std::string> CSettings::*member) {
    return [member](CSettings& s, const std::string& v, std::string& why) {
        if (v.empty()) {
            why = "a pass phrase may not be empty";
            return false;
        }
        s.*member = v;
        return true;
    };
}

Setter BdkComponent(std::optional<std::string> CSettings::*member) {
    return [member](CSettings& s, const std::string& v, std::string& why) {
        // Needs exactly 32 hex digits in either case. Example: "0a" followed by 30 digits passes
        // and is stored with the 'A' in upper case.
        const bool hex = v.size() == 32 && std::all_of(v.begin(), v.end(), [](unsigned char c) {
                             return std::isdigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
                         });
        if (!hex) {
            why = "expected 32 hexadecimal digits";
            return false;
        }
        std::string upper = v;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        s.*member = upper;
        return true;
    };
}

// The device format is filled by the program: it must hold exactly one %d and no other
// conversion, so that a setting can never turn into an arbitrary printf format.
bool IsSingleIntegerFormat(const std::string& format) {
    // Counts conversions while walking the format: "%%" is skipped as a literal pair, and "%d"
    // counts as one. Anything else after '%' refuses at once, including a trailing lone '%', "%s",
    // "%5d" and "%ld". So "/dev/ttyS%d" gives 1 (true), "/dev/%d%d" gives 2 (false), and
    // "100%%/%d" gives 1 (true).
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == 'd') {
            ++conversions;
            ++i;
            continue;
        }
        return false;
    }
    return conversions == 1;
}

// Built once, on the first call. Because std::map orders its keys, KeyNames returns them
// alphabetically without sorting.
const std::map<std::string, Setter>& Setters() {
    static const std::map<std::string, Setter> setters = {
        {"client_port", Port(&CSettings::clientPort)},
        {"datawire_port", Port(&CSettings::datawirePort)},
        {"trusted_ca_file",
         [](CSettings& s, const std::string& v, std::string&) {
             // Any text is taken as is, the empty value included.
             s.trustedCaFile = v;
             return true;
         }},
        {"datawire_host_1", HostName(&CSettings::datawireHost1)},
        {"datawire_host_2", HostName(&CSettings::datawireHost2)},
        {"rsa_key_bits",
         [](CSettings& s, const std::string& v, std::string& why) {
             int bits = 0;
             // ParseInt checks the range, then the value must also be a multiple of 256. Either
             // failure is reported with the same message. Example: 3000 is in range but 3000 % 256
             // = 184, so it is refused; 3072 is accepted.
             if (!ParseInt(v, 1024, 16384, bits, why) || bits % 256 != 0) {
                 why = "expected a key size from 1024 to 16384 bits, a multiple of 256";
                 return false;
             }
             s.rsaKeyBits = bits;
             return true;
         }},
        {"max_host_threads", Count(&CSettings::maxHostThreads, 1024)},
        {"login_limit", Count(&CSettings::loginLimit, 32000)},
        {"login_limit_per_address", Count(&CSettings::loginLimitPerAddress, 32000)},
        {"max_rejected_frames", Count(&CSettings::maxRejectedFrames, 1000000)},
        {"max_key_failures", Count(&CSettings::maxKeyFailures, 1000000)},
        {"max_key_failures_per_address", Count(&CSettings::maxKeyFailuresPerAddress, 1000000)},
        {"max_queued_per_session", Count(&CSettings::maxQueuedPerSession, 4096)},
        {"challenge_phrase_a", Phrase(&CSettings::challengePhraseA)},
        {"challenge_phrase_c", Phrase(&CSettings::challengePhraseC)},
        {"field_phrase_d", Phrase(&CSettings::fieldPhraseD)},
        {"field_version_text",
         [](CSettings& s, const std::string& v, std::string& why) {
             // The length counts after trimming, so the text cannot begin or end with a blank. The
             // default "HX 5.21 FIELD CIPHER" is exactly 20 characters.
             if (v.size() != 20) {
                 why = "expected exactly 20 characters";
                 return false;
             }
             s.fieldVersionText = v;
             return true;
         }},
        {"bdk_component_1", BdkComponent(&CSettings::bdkComponent1)},
        {"bdk_component_2", BdkComponent(&CSettings::bdkComponent2)},
        {"instance_name",
         [](CSettings& s, const std::string& v, std::string& why) {
             // From 1 to 64 characters, each a letter, a digit, '_' or '-'.
             const bool ok = !v.empty() && v.size() <= 64 && std::all_of(v.begin(), v.end(), [](unsigned char c) {
                 return std::isalnum(c) || c == '_' || c == '-';
             });
             if (!ok) {
                 why = "expected 1 to 64 letters, digits, '_' or '-'";
                 return false;
             }
             s.instanceName = v;
             return true;
         }},
        {"status_address",
         [](CSettings& s, const std::string& v, std::string& why) {
             // The buffer is sized for an IPv6 address, so it also holds an IPv4 one. IPv4 is
             // tried first. Only the original text is stored, not the parsed bytes.
             unsigned char address[sizeof(in6_addr)];
             if (::inet_pton(AF_INET, v.c_str(), address) != 1 && ::inet_pton(AF_INET6, v.c_str(), address) != 1) {
                 why = "expected an IPv4 or IPv6 address";
                 return false;
             }
             s.statusAddress = v;
             return true;
         }},
        {"log_retention_days", [](CSettings& s, const std::string& v,
                                  std::string& why) { return ParseInt(v, 0, 36500, s.logRetentionDays, why); }},
        {"status_port",
         [](CSettings& s, const std::string& v, std::string& why) { return ParseInt(v, 0, 65535, s.statusPort, why); }},
        {"serial_device_format",
         [](CSettings& s, const std::string& v, std::string& why) {
             if (!IsSingleIntegerFormat(v)) {
                 why = "expected a device path with exactly one %d";
                 return false;
             }
             s.serialDeviceFormat = v;
             return true;
         }},
        {"allow_remote_serial",
         [](CSettings& s, const std::string& v, std::string& why) {
             // Only lowercase "yes" or "no"; "Yes" or "true" are refused.
             if (v != "yes" && v != "no") {
                 why = "expected yes or no";
                 return false;
             }
             s.allowRemoteSerial = v == "yes";
             return true;
         }},
    };
    return setters;
}

// Appended after the "line N:" of the serial_device_format line that set the remote format.
constexpr const char* kRemoteSerialRefused =
    "serial_device_format reaches a serial server on another machine, and dial frames carry card data in "
    "clear; set allow_remote_serial = yes only for one on a trusted segment or behind a TLS tunnel";

}  // namespace

// Each non-blank, non-comment line must hold a known key. A key given twice keeps the value of its
// last line, and keys never given keep their defaults.
bool CSettings::Parse(const std::string& text, const std::string& source, CSettings& out, std::string& error) {
    CSettings parsed;
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    // Records the line of the last serial_device_format setting, so the remote refusal can name
    // that line.
    int serialLine = 0;
    while (std::getline(lines, raw)) {
        ++number;
        const std::string line = Trim(raw);
        // A line is a comment only when '#' is its first character after trimming. "client_port =
        // 9000 # x" is a bad value, not a comment.
        if (line.empty() || line[0] == '#') continue;
        const std::string where = source + " line " + std::to_string(number) + ": ";
        // Splits at the first '=', so a value may itself contain '='.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            error = where + "expected 'key = value'";
            return false;
        }
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        const auto setter = Setters().find(key);
        if (setter == Setters().end()) {
            error = where;
            error += "unknown key '" + key + "'";
            return false;
        }
        std::string why;
        if (!setter->second(parsed, value, why)) {
            error = where;
            error += "bad value for '" + key + "': ";
            error += why;
            return false;
        }
        if (key == "serial_device_format") serialLine = number;
    }
    // Checked only after the loop, because allow_remote_serial may appear on any line.
    if (parsed.SerialLineIsRemote() && !parsed.allowRemoteSerial) {
        error = source + " line " + std::to_string(serialLine) + ": " + kRemoteSerialRefused;
        return false;
    }
    out = parsed;
    return true;
}

bool CSettings::SerialLineIsRemote() const {
    const std::optional<std::string> host = NetworkSerialHost(serialDeviceFormat);
    // A host that still holds '%' counts as remote, because the filled-in COM number could change
    // which machine it names. Any other host counts as remote unless IsLoopbackHost says
    // otherwise.
    return host && (host->find('%') != std::string::npos || !IsLoopbackHost(*host));
}

bool CSettings::LoadFile(const std::string& path, CSettings& out, std::string& error) {
    std::error_code failure;
    // The error_code overload reports problems instead of throwing. The not_found case is tested
    // first, so a missing file always yields the defaults.
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    if (status.type() == std::filesystem::file_type::not_found) {
        out = CSettings{};
        return true;
    }
    // Anything there that is not a readable file is the operator's mistake to hear about,
    // never a reason to run on the defaults.
    if (failure || status.type() != std::filesystem::file_type::regular) {
        error = path + ": is not a file that can be read";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // Reads the file in binary mode in one pass through its buffer. Carriage returns reach Parse
    // unchanged and are removed there by Trim.
    if (!file || !(text << file.rdbuf()) || file.bad()) {
        error = path + ": cannot be read";
        return false;
    }
    return Parse(text.str(), path, out, error);
}

std::vector<std::string> CSettings::KeyNames() {
    std::vector<std::string> keys;
    for (const auto& [key, setter] : Setters()) keys.push_back(key);
    return keys;
}

// COM n is filled in as n-1. With the default format, COM1 gives "/dev/ttyS0".
std::string CSettings::SerialDeviceFor(int comPort) const {
    // snprintf cuts any result longer than 255 characters to fit the buffer.
    char device[256];
    // serialDeviceFormat holds exactly one %d (checked when it was read).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(device, sizeof device, serialDeviceFormat.c_str(), comPort - 1);
#pragma GCC diagnostic pop
    return device;
}

}  // namespace halvex

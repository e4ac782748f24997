/*
 * Turns the per-host command-line switches into the HostBehaviour of each listening address. A
 * static table pairs each switch name with its help text and a setter that parses the value into
 * one HostBehaviour member. ApplyHostSwitch finds the setter by name, splits HOST=VALUE, picks the
 * targets (one address, or every entry of listen for "all") and runs the setter on each target's
 * entry in hosts. For hands back that entry or a shared default, and HostSwitches lists the table
 * for --help. listen must be complete before switches are applied, since hosts are checked against
 * it.
 */
#include "SimOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

namespace halvex::hostsim {

namespace {

using Setter = std::function<bool(HostBehaviour&, const std::string&)>;

// The whole text must be one unsigned decimal: empty text, a sign, trailing characters ("12ms") or
// a value above the uint32_t range all give false.
bool ReadNumber(const std::string& text, uint32_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Parses straight into the member, so any uint32_t is accepted and no range applies.
Setter Milliseconds(uint32_t HostBehaviour::*member) {
    return [member](HostBehaviour& b, const std::string& v) { return ReadNumber(v, b.*member); };
}

// Parses into a local first, so a rejected value leaves the member untouched; the bounds are
// inclusive, e.g. return-code "0" or "1000" fails against 1-999.
Setter Integer(int HostBehaviour::*member, uint32_t low, uint32_t high) {
    return [member, low, high](HostBehaviour& b, const std::string& v) {
        uint32_t value = 0;
        if (!ReadNumber(v, value) || value < low || value > high) return false;
        b.*member = static_cast<int>(value);
        return true;
    };
}

// The flag is set whatever follows, but only a bare HOST (empty value) counts as valid: "HOST=1"
// sets it and still reports a bad value.
Setter Flag(bool HostBehaviour::*member) {
    return [member](HostBehaviour& b, const std::string& v) {
        b.*member = true;
        return v.empty();
    };
}

// Hexadecimal pairs to bytes; false on an odd length or a non-hex digit.
bool ReadHexBytes(const std::string& text, std::string& bytes) {
    // Empty text is rejected as well; "0d0a", for example, becomes the two bytes 0x0D 0x0A.
    if (text.empty() || text.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (ec != std::errc() || end != text.data() + i + 2) return false;
        bytes.push_back(static_cast<char>(value));
    }
    return true;
}

// name carries no leading dashes; the error texts add "--" themselves.
struct HostSwitch {
    std::string name;
    std::string help;
    Setter set;
};

// Built once on first use; the order of entries is the order HostSwitches shows in the help.
const std::vector<HostSwitch>& Switches() {
    static const std::vector<HostSwitch> switches = {
        {"ping-ms", "HOST=MS: TransactionTimeMs answered to a Ping (default 1)", Milliseconds(&HostBehaviour::pingMs)},
        {"ping-delay-ms", "HOST=MS: wait before answering a Ping", Milliseconds(&HostBehaviour::pingDelayMs)},
        {"delay-ms", "HOST=MS: wait before answering any request (a slow host)", Milliseconds(&HostBehaviour::delayMs)},
        {"status", "HOST=CODE: StatusCode of every answer (Timeout, AuthenticationError, XMLError, ...)",
         [](HostBehaviour& b, const std::string& v) {
             // Only a non-empty run of letters and digits is valid ("Timeout" passes, "Time out"
             // fails), yet the value is stored either way and the caller reports the failure.
             const bool plain = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
                 return std::isalnum(static_cast<unsigned char>(c));
             });
             b.status = v;
             return plain;
         }},
        {"return-code", "HOST=N: ReturnCode of every answer (1-999)", Integer(&HostBehaviour::returnCode, 1, 999)},
        {"http-status", "HOST=N: HTTP status of every answer (100-599)", Integer(&HostBehaviour::httpStatus, 100, 599)},
        {"no-reply", "HOST: read every request and never answer it", Flag(&HostBehaviour::noReply)},
        {"drop", "HOST: close each connection after its first request, unanswered", Flag(&HostBehaviour::drop)},
        {"close", "HOST: answer with \"Connection: close\" and close", Flag(&HostBehaviour::close)},
        {"refuse", "HOST: do not listen on HOST (connections are refused)", Flag(&HostBehaviour::refuse)},
        {"cert", "HOST=expired|wrong-name: serve a certificate that is expired or names another host",
         [](HostBehaviour& b, const std::string& v) {
             // Any word other than the two names maps to None and is reported as a bad value.
             b.cert = v == "expired" ? CertFault::Expired : v == "wrong-name" ? CertFault::WrongName : CertFault::None;
             return b.cert != CertFault::None;
         }},
        {"raw-reply", "HOST=HEX: answer every Transaction with exactly these bytes (HTTP head and body), then close",
         [](HostBehaviour& b, const std::string& v) { return ReadHexBytes(v, b.rawReply); }},
    };
    return switches;
}

}  // namespace

// Exact string match on the address; kDefault is a function-local static, so the returned
// reference stays valid for unnamed addresses too.
const HostBehaviour& SimOptions::For(const std::string& address) const {
    static const HostBehaviour kDefault;
    const auto it = hosts.find(address);
    return it == hosts.end() ? kDefault : it->second;
}

bool SimOptions::ApplyHostSwitch(const std::string& name, const std::string& spec, std::string& error) {
    const auto found =
        std::find_if(Switches().begin(), Switches().end(), [&](const HostSwitch& s) { return s.name == name; });
    if (found == Switches().end()) {
        error = "Unknown switch --" + name;
        return false;
    }
    const size_t equals = spec.find('=');
    const std::string host = spec.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : spec.substr(equals + 1);
    std::vector<std::string> targets;
    if (host == "all") {
        targets = listen;
    } else if (std::find(listen.begin(), listen.end(), host) != listen.end()) {
        targets.push_back(host);
    } else {
        error = "--" + name + " " + spec + ": " + host + " is not a listening address";
        return false;
    }
    for (const std::string& target : targets) {
        // operator[] creates a default HostBehaviour for a host not yet named, so switches
        // accumulate on top of the defaults; the loop stops at the first failing target, and
        // earlier targets keep what was set.
        if (!found->set(hosts[target], value)) {
            error = "--" + name + " " + spec + ": bad value";
            return false;
        }
    }
    return true;
}

// Built once from the switch table, in table order.
const std::vector<std::pair<std::string, std::string>>& SimOptions::HostSwitches() {
    static const std::vector<std::pair<std::string, std::string>> list = [] {
        std::vector<std::pair<std::string, std::string>> names;
        for (const HostSwitch& s : Switches()) names.emplace_back(s.name, s.help);
        return names;
    }();
    return list;
}

}  // namespace halvex::hostsim

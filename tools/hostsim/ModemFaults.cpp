/*
 * Maps each --modem-fault name to a bool member of ModemFaults through one table of pointers to
 * members, so Apply and Names share a single list. Apply only sets flags and never clears them, so
 * naming the same fault twice does no harm. Names joins the names in table order, separated by ",
 * ".
 */
#include "ModemFaults.h"

#include <utility>

namespace halvex::hostsim {

namespace {

using Flag = bool ModemFaults::*;
constexpr std::pair<std::string_view, Flag> kFaults[] = {
    {"no-init-answer", &ModemFaults::noInitAnswer},
    {"busy", &ModemFaults::busy},
    {"no-carrier", &ModemFaults::noCarrier},
    {"no-dial-answer", &ModemFaults::noDialAnswer},
    {"connect-no-carrier", &ModemFaults::connectNoCarrier},
    {"ignore-dtr", &ModemFaults::ignoreDtr},
    {"keep-call", &ModemFaults::keepCall},
    {"no-dsr", &ModemFaults::noDsr},
    {"no-cts", &ModemFaults::noCts},
    {"bad-lrc", &ModemFaults::badLrc},
    {"nak-enq", &ModemFaults::nakEnq},
    {"silence", &ModemFaults::silence},
    {"carrier-loss", &ModemFaults::carrierLoss},
    {"drop-after-reply", &ModemFaults::dropAfterReply},
};

}  // namespace

bool ModemFaults::Apply(std::string_view name) {
    for (const auto& [faultName, flag] : kFaults) {
        if (faultName == name) {
            this->*flag = true;
            return true;
        }
    }
    return false;
}

std::string ModemFaults::Names() {
    std::string names;
    for (const auto& [faultName, flag] : kFaults) names += (names.empty() ? "" : ", ") + std::string(faultName);
    return names;
}

}  // namespace halvex::hostsim

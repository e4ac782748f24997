/*
 * Turns the title facts into operator alert lines for a critical stop, a settlement in doubt and
 * pending reversals, each only when present and always in that order. HealthProblem joins them
 * into one line, so an empty result means nothing needs the operator.
 */
#include "app/monitor/MonitorAlerts.h"

#include <ctime>

#include "base/CriticalStop.h"
#include "base/Money.h"
#include "base/TextFormat.h"
#include "batch/BatchTexts.h"

namespace halvex {

namespace {

constexpr char kCriticalStop[] =
    "Critical stop recorded: every lane is refused until an operator has dealt with the cause, removed %s and "
    "restarted the interfaces (SIGHUP)";
constexpr char kSettlementInDoubt[] =
    "Settlement in doubt: batch %s, %d items, net %s, uploaded %s; no close uploads until the outcome is confirmed "
    "with the processor and given with halvex-server --settlement accepted|rejected";

}  // namespace

std::vector<std::string> OperatorAlerts(const TitleFacts& facts) {
    std::vector<std::string> alerts;
    // The format's single %s takes the critical-stop file name.
    if (facts.criticalStop) alerts.push_back(FormatText(kCriticalStop, CCriticalStop::kFileName));
    if (facts.settlementInDoubt) {
        const SettlementEntry& entry = facts.settlement;
        alerts.push_back(FormatText(kSettlementInDoubt, entry.batchNo.c_str(), entry.itemCount,
                                    FormatCents(std::to_string(entry.netCents)).c_str(),
                                    FormatLocalTime(entry.uploadedAt, "%Y-%m-%d %H:%M:%S").c_str()));
    }
    if (facts.pendingReversals > 0) alerts.push_back("Pending reversals: " + PendingReversalsText(facts));
    return alerts;
}

std::string HealthProblem(const TitleFacts& facts) {
    std::string joined;
    // Separators go only between alerts: two alerts give "A; B", and none gives an empty string.
    for (const std::string& alert : OperatorAlerts(facts)) joined += (joined.empty() ? "" : "; ") + alert;
    return joined;
}

}  // namespace halvex

/*
 * Resolves a settlement left in doubt. It holds the interactive instance name and checks the
 * service one, then opens the terminal database and finds the pending journal entry. It then
 * either closes that entry's items through CBatchClose or marks the entry rejected, and finally
 * logs and prints one summary line. Each refusal or failure returns 2 with its reason on the error
 * stream.
 */
#include "app/SettlementCommand.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/Money.h"
#include "base/TextFormat.h"
#include "base/config/Settings.h"
#include "base/log/LogWriter.h"
#include "batch/BatchClose.h"
#include "batch/BatchTexts.h"
#include "batch/SettlementJournal.h"
#include "batch/TerminalDatabase.h"
#include "batch/db/DBException.h"
#include "batch/db/Database.h"
#include "platform/InstanceLock.h"

namespace halvex {

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 2;
constexpr const char* kServiceSuffix = "_SERVICE";
constexpr const char* kAccepted = "accepted";
constexpr const char* kServerRuns = "The server is running: stop it before resolving a settlement.\n";
constexpr const char* kNothingInDoubt = "No settlement is in doubt.\n";
constexpr char kResolved[] = "Settlement of batch %s (%d items, net %s, uploaded %s) resolved by the operator as %s%s.";

// Applies the operator's answer to the entry in doubt; false with the reason in `error`.
bool Apply(mvCDatabase& database, const SettlementEntry& entry, bool accepted, std::string& error) {
    // One timestamp serves both outcomes as the resolution time.
    const std::time_t now = std::time(nullptr);
    // Accepting hands the whole close to CBatchClose with the entry's own control number; its
    // failure text arrives in error.
    if (accepted) return CBatchClose(database, CLogWriter::Instance()).Close(entry, entry.controlNo, now, error);
    try {
        // Rejecting only marks the journal entry; a database exception becomes the error text and
        // a false result.
        CSettlementJournal(database).Resolve(entry.id, CSettlementJournal::State::Rejected, std::string(), now);
    } catch (const mvCDBException& e) {
        error = e.m_strError;
        return false;
    }
    return true;
}

}  // namespace

int ResolveSettlement(const std::string& outcome, const CSettings& settings, std::FILE* out, std::FILE* err) {
    CInstanceLock lock(settings.instanceName);
    // The lock is held until return, which also refuses a service start, since a service checks
    // this name as the other mode's.
    if (!lock.Acquire() || CInstanceLock::IsTakenByOther(settings.instanceName + kServiceSuffix)) {
        std::fputs(kServerRuns, err);
        return kRefused;
    }
    const std::string path = TerminalDatabasePath();
    // The error_code form keeps exists from throwing; a path that cannot be examined counts as
    // nothing in doubt.
    std::error_code missing;
    SettlementEntry entry;
    std::string error;
    try {
        mvCDatabase database;
        if (!std::filesystem::exists(path, missing) || !database.Open(path) ||
            !CSettlementJournal(database).FindPending(entry)) {
            std::fputs(kNothingInDoubt, out);
            return kRefused;
        }
        const bool accepted = outcome == kAccepted;
        if (!Apply(database, entry, accepted, error)) {
            std::fprintf(err, "The settlement could not be resolved: %s\n", error.c_str());
            return kRefused;
        }
        const std::string control =
            accepted && !entry.controlNo.empty() ? " (control number " + entry.controlNo + ")" : "";
        const std::string net = FormatCents(std::to_string(entry.netCents));
        const std::string uploaded = FormatLocalTime(entry.uploadedAt, "%Y-%m-%d %H:%M:%S");
        const std::string line = FormatText(kResolved, entry.batchNo.c_str(), entry.itemCount, net.c_str(),
                                            uploaded.c_str(), outcome.c_str(), control.c_str());
        CLogWriter::Instance().Log("%s", line.c_str());
        CLogWriter::Instance().Flush();
        std::fprintf(out, "%s\n", line.c_str());
    } catch (const mvCDBException& e) {
        std::fprintf(err, "The terminal database could not be read: %s\n", e.m_strError.c_str());
        return kRefused;
    }
    return kDone;
}

}  // namespace halvex

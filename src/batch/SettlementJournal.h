#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace halvex {

class mvCDatabase;

// One settlement as the journal keeps it: what was uploaded, never any card data.
struct SettlementEntry {
    int64_t id = 0;
    std::string batchNo;  // "%03d"
    int itemCount = 0;  // items uploaded
    int64_t netCents = 0;  // signed net total of the upload
    std::time_t uploadedAt = 0;
    std::string reason;  // why its outcome is unknown, once known to be unknown
    std::string controlNo;  // the host's control number, when one arrived
};

// The settlement journal in the terminal database (tables SETTLEMENT and SETTLEMENT_ITEM).
// An upload is written, with the ids of the BATCH rows it closes, and committed before
// anything goes to the host; it stays Pending until its outcome is known. A Pending entry
// while no upload runs is a settlement in doubt: nothing is uploaded again until an
// operator says what the processor did. Every call raises mvCDBException on a database
// error. Used on the thread that owns the database connection it is given.
class CSettlementJournal {
public:
    enum class State { Pending, Settled, NotSent, Refused, Rejected };

    // The filter part that selects the BATCH rows of an entry: one "?" for its id.
    static constexpr const char* kItemsFilter = "Id IN (SELECT BatchId FROM SETTLEMENT_ITEM WHERE SettlementId = ?)";
    // The filter part that leaves out the BATCH rows of a pending upload: the host may have
    // settled them as uploaded, so no void or adjustment may change them.
    static constexpr const char* kNotPendingFilter =
        "Id NOT IN (SELECT BatchId FROM SETTLEMENT_ITEM WHERE SettlementId IN "
        "(SELECT Id FROM SETTLEMENT WHERE State = 'Pending'))";

    explicit CSettlementJournal(mvCDatabase& database) : database_(database) {}

    // Writes the entry (Pending) and its item ids in a write transaction of its own and
    // commits it; `entry.id` is set.
    void Begin(SettlementEntry& entry, const std::vector<int64_t>& itemIds);
    // Ends an entry: Settled with its control number, or not settled (NotSent, Refused,
    // Rejected). Runs in the caller's transaction when one is open.
    void Resolve(int64_t id, State state, const std::string& controlNo, std::time_t at);
    // Notes on a Pending entry why its outcome is unknown (and the control number, when
    // the host accepted but the close failed).
    void NoteDoubt(int64_t id, const std::string& reason, const std::string& controlNo);
    // The Pending entry, if any (the newest). False when there is none or the file has no
    // journal yet.
    bool FindPending(SettlementEntry& entry);

private:
    mvCDatabase& database_;
};

// The state's text as stored.
const char* SettlementStateText(CSettlementJournal::State state);

// The settlement in doubt for reading only (status page, metrics), over a connection of
// its own to the terminal database file when it exists. False when there is none;
// `error` set when the database could not be read.
bool ReadSettlementInDoubt(SettlementEntry& entry, std::string& error);

}  // namespace halvex

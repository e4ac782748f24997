#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace halvex {

class CLogWriter;
class mvCDatabase;
struct SettlementEntry;

// The close of a settled batch: exactly the items of one settlement journal entry leave
// the open batch with their card data destroyed and PostDate and PostTime stamped, the
// items still open move to the next batch number, and the entry is marked settled, all in
// one write transaction, so that a crash leaves either the whole close or the entry still
// in doubt. Row by row first; when a row cannot be marked, one statement closes the same
// items (the blanket close). Used by the database thread after an accepted trailer and by
// the operator's command; on the thread that owns the connection it is given.
class CBatchClose {
public:
    CBatchClose(mvCDatabase& database, CLogWriter& log) : database_(database), log_(log) {}

    // True when the close is stored (logged failures inside it are recovered by the
    // blanket close); false with the database's message in `error` when nothing of it is.
    bool Close(const SettlementEntry& entry, const std::string& controlNo, std::time_t now, std::string& error);

    // The batch number that follows `number` (999 is followed by 1).
    static int NextBatchNumber(int number);

private:
    // `handled` counts the rows taken up, for the log line of a failure.
    void MarkRows(int64_t entryId, std::time_t now, int& handled);
    void BlanketClose(int64_t entryId, std::time_t now);

    mvCDatabase& database_;
    CLogWriter& log_;
};

}  // namespace halvex

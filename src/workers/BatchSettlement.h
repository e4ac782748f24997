#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "batch/SettlementJournal.h"
#include "batch/SettlementRecords.h"
#include "core/Transaction.h"

namespace halvex {

class CBatchRecords;
class CBatchSet;
class CCriticalStop;
class CDatawireChannel;
class CDatawireLink;
class CLogWriter;
struct CServerContext;
class mvCDatabase;

// The batch close: uploads the settleable items of the open batch to the host as one
// settlement session (header, detail messages of two records, trailer), or record by record
// through the dial link when the transport asks for it, and, when the host accepts the
// trailer, closes exactly the uploaded items in the database. The upload is in the
// settlement journal before anything leaves; a trailer whose outcome is unknown leaves the
// settlement in doubt, and no close uploads anything until an operator has resolved it.
// A refusal leaves the batch as it was. Owned by the database thread and used on its
// worker only.
class CBatchSettlement {
public:
    CBatchSettlement(mvCDatabase& database, CServerContext& context, CLogWriter& log, CBatchRecords& records,
                     CCriticalStop& criticalStop);

    // 1000 (an answer for the client: accepted or refused), 1500 (batch unreadable, or the
    // upload could not be journaled: nothing sent), 2022 (critical stop), 4003 (host not
    // reached, a record not delivered, or the settlement in doubt; errorText set), 4016
    // (nothing to settle), 4027 (the server is stopping: nothing sent).
    int SendBatch(CTransaction& transaction);

    // The lane's text for a settlement in doubt.
    static std::string InDoubtText(const SettlementEntry& entry);

private:
    int Settle(CTransaction& transaction);
    enum class Stage { Header, Detail, Trailer };

    // Sends one record over the route of this settlement; true when the host answered (the
    // answer in answer_), false with the error text in error_.
    bool Deliver(Stage stage, const std::string& record, CTransaction& t);
    bool DialExchange(const std::string& record, bool first, CTransaction& t);
    bool DatawireExchange(Stage stage, const std::string& record);
    // The settleable items of the open batch and the ids of the rows their close takes
    // (the voided ones leave with them); false (1500 in `result`) when they cannot be read.
    bool ReadItems(std::vector<SettlementItem>& items, std::vector<int64_t>& ids, int& result);
    // Header, details and trailer; the result for the lane.
    int Upload(const std::vector<SettlementItem>& items, SettlementEntry& entry, CTransaction& t);
    // Sends the details of every item; false when the upload ended (result in `result`).
    bool SendDetails(const std::vector<SettlementItem>& items, CTransaction& t, int& result);
    // Whether the last send ended the upload: not delivered (4003) or refused (1000).
    bool Ended(bool delivered, CTransaction& t, int& result);
    // What the trailer's answer (or its absence) makes of the settlement.
    int Conclude(bool delivered, SettlementEntry& entry, CTransaction& t);
    int Closed(SettlementEntry& entry, const std::string& controlNo, CTransaction& t);
    // The outcome is unknown: noted in the journal as far as it can be, told to the lane.
    int InDoubt(const SettlementEntry& entry, const std::string& reason, const std::string& controlNo, CTransaction& t);
    // Ends the journal entry of an upload that did not settle; a failure leaves it in doubt.
    void NotSettled(const SettlementEntry& entry, CSettlementJournal::State state);

    mvCDatabase& database_;
    CServerContext& context_;
    CLogWriter& log_;
    CBatchRecords& records_;
    CCriticalStop& criticalStop_;
    // One settlement's state (SendBatch).
    bool dial_ = false;  // records go to the dial link through the queue
    CDatawireLink* link_ = nullptr;  // the Datawire session otherwise
    CDatawireChannel* channel_ = nullptr;
    std::string answer_;
    std::string error_;
    bool answered_ = false;  // the host answered the last record sent
};

}  // namespace halvex

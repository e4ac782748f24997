#pragma once

#include <cstdint>
#include <ctime>
#include <string>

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
// trailer, closes the batch in the database. A refused, lost or doubtful answer
// leaves the batch as it was. Owned by the database thread and used on its worker only.
class CBatchSettlement {
public:
    CBatchSettlement(mvCDatabase& database, CServerContext& context, CLogWriter& log, CBatchRecords& records,
                     CCriticalStop& criticalStop);

    // 1000 (an answer for the client: accepted or refused), 1500 (batch unreadable), 4003
    // (host not reached or a record not delivered; errorText set), 4016 (nothing to settle).
    int SendBatch(CTransaction& transaction);

    // Takes the open, not held items out of the batch, destroys their card data and moves
    // the batch number on; a blanket close when marking fails, a critical stop when even
    // that fails.
    void CloseOpenBatch();

private:
    enum class Stage { Header, Detail, Trailer };

    // Sends one record over the route of this settlement; true when the host answered (the
    // answer in answer_), false with the error text in error_.
    bool Deliver(Stage stage, const std::string& record, CTransaction& t);
    bool DialExchange(const std::string& record, bool first, CTransaction& t);
    // Sends the details of every row; false when the upload ended (result in `result`).
    bool SendDetails(CBatchSet& rows, CTransaction& t, int& result);
    // Whether the last send ended the upload: not delivered (4003) or refused (1000).
    bool Ended(bool delivered, CTransaction& t, int& result);
    void BlanketClose(std::time_t now);

    mvCDatabase& database_;
    CServerContext& context_;
    CLogWriter& log_;
    CBatchRecords& records_;
    CCriticalStop& criticalStop_;
    // One settlement's state (SendBatch).
    int count_ = 0;
    int64_t net_ = 0;
    bool dial_ = false;                   // records go to the dial link through the queue
    CDatawireLink* link_ = nullptr;       // the Datawire session otherwise
    CDatawireChannel* channel_ = nullptr;
    std::string answer_;
    std::string error_;
};

}  // namespace halvex

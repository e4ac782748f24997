#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Transaction.h"

namespace halvex {

class CBatchSet;
class CLogWriter;
struct CServerContext;
class mvCDatabase;

// The record operations on the open batch: storing approved items, matching voids,
// captures and adjustments with their stored originals, deleting held items, the
// scratch-write health test, and reading the batch number and counters from the batch.
// Values from requests reach SQL only as bound parameters. Every database failure is
// logged here and returned as a code; nothing throws out. Owned by the database thread
// and used on its worker thread only, on that thread's connection.
class CBatchRecords {
public:
    // Results of MarkOriginalVoid and UpdateOriginal.
    enum OriginalResult : int {
        kOriginalDone = 0,
        kOriginalDatabaseError = 1,
        kOriginalNotFound = 2,
        kOriginalVoided = 4,
        kOriginalDebit = 5,
    };
    // Result of batch administration that ended with an answer for the client.
    static constexpr int kAdminDone = 1000;

    // Uses the context's crypto service, clock and batch counters; logs to `log`.
    CBatchRecords(mvCDatabase& database, CServerContext& context, CLogWriter& log);
    ~CBatchRecords();
    CBatchRecords(const CBatchRecords&) = delete;
    CBatchRecords& operator=(const CBatchRecords&) = delete;

    // Start of the worker: checks that the batch table opens, works out the open batch
    // number (CBatchNumber) and recounts the open batch. False with the reason in `error`
    // (empty when the table cannot be opened).
    bool LoadOpenBatch(std::string& error);

    // Recounts the open items and the last ordinary and held sequence numbers into
    // the context's open-item and sequence counters. False with the database's message in
    // `error`.
    bool RefreshCounters(std::string& error);

    // Inserts the BATCH row of an approved item and counts it. False (logged) when the
    // row was not stored.
    bool StoreItem(const CTransaction& transaction);

    // Finds the open original of a void (by masked account, amount and approval code, or
    // by record number and amount) and marks it voided; the transaction takes the
    // original's approval data, record number and card data.
    int MarkOriginalVoid(CTransaction& transaction);

    // Finds the open original of a capture or adjustment and writes the new amounts; a
    // held pre-authorisation moves to the ordinary sequence.
    int UpdateOriginal(CTransaction& transaction);

    // Takes every held item out of the open batch and destroys its card data; on success
    // the transaction carries its built answer. 1000, 1500 (database error) or 4016
    // (nothing held). The caller recounts afterwards.
    int DeleteHolds(CTransaction& transaction);

    // The database check of every request of one pass: writes and deletes a scratch VERSION
    // row in one write transaction. Each check gets hostAuthCode "1" when the commit
    // worked, else "0" with the logged text in errorText; returnCode 1501 for the
    // session's answer.
    void ScratchWrite(const std::vector<CTransaction*>& checks);

private:
    int FindBatchNumber();
    bool VoidOriginal(CBatchSet& original, CTransaction& transaction);
    bool CaptureOriginal(CBatchSet& original, CTransaction& transaction);
    std::string Decrypted(const std::string& salt, const std::string& cipher);

    mvCDatabase& database_;
    CServerContext& context_;
    CLogWriter& log_;
    std::unique_ptr<CBatchSet> inserter_;  // opened once on an empty set; every item is added through it
};

}  // namespace halvex

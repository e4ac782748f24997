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

    // Inserts the BATCH row of an approved item and counts it (the caller recounts when
    // its transaction does not commit). False (logged) when the row was not stored.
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

    // The database check's write inside the caller's write transaction: adds and deletes a
    // scratch VERSION row under a savepoint, so that a failed check leaves nothing behind
    // and the transaction's other writes stand. False with the database's message in
    // `error`.
    bool WriteScratch(std::string& error);

    // Logs why an approved item was not stored, with its masked account and amount.
    void LogWriteError(const CTransaction& transaction, const std::string& error);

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

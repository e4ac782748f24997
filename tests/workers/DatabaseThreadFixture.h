#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/Money.h"
#include "base/log/LogWriter.h"
#include "batch/BatchSet.h"
#include "batch/TerminalDatabase.h"
#include "batch/TerminalDbFixture.h"
#include "batch/db/Database.h"
#include "core/CryptoFixture.h"
#include "core/SequenceCounter.h"
#include "core/TransactionQueue.h"
#include "platform/Clock.h"
#include "security/CryptoService.h"
#include "support/Process.h"
#include "workers/DatabaseThread.h"
#include "workers/ReversalSink.h"

namespace halvex::test {

// Keeps every reversal handed over, with the row it is kept under and its reason.
class RecordingReversals : public IReversalSink {
public:
    void AddKeptReversal(const CTransaction& reversal, int64_t rowId, const std::string& reason) override {
        transactions.push_back(reversal);
        rowIds.push_back(rowId);
        reasons.push_back(reason);
    }
    std::vector<CTransaction> transactions;
    std::vector<int64_t> rowIds;
    std::vector<std::string> reasons;
};

// A database thread on its own queue in a fresh working directory, with the process-wide
// crypto service started over the 1024-bit fixture key and a lane whose requests it
// answers. `db` is a second connection for seeding and inspecting the batch.
class DatabaseThreadTest : public CryptoFixture {
protected:
    static constexpr std::time_t kNow = 1767268800;  // 2026-01-01 12:00:00 UTC
    static constexpr uint32_t kWaitMs = 10000;

    DatabaseThreadTest() : CryptoFixture(kNow) {}

    void SetUp() override {
        CryptoFixture::SetUp();
        std::string error;
        ASSERT_TRUE(CreateTerminalDatabase(path_, error)) << error;
        ASSERT_TRUE(db.Open(path_));
        thread_ = std::make_unique<CDatabaseThread>(context_, CLogWriter::Instance());
        thread_->SetReversalSink(&reversals);
    }
    void TearDown() override {
        thread_->Stop();
        CryptoFixture::TearDown();
    }

    void StartThread() { ASSERT_TRUE(thread_->Start()) << thread_->FailureText(); }

    // A request as a lane sends it, parsed (so its key block opens the answer).
    CTransaction Request(const std::vector<std::string>& base, std::initializer_list<std::string> edits = {}) {
        CTransaction t;
        t.Parse(lane_->RequestFrame(FieldList(base, edits), "TRACE"), context_.crypto, context_.parameters,
                context_.openItems.Get());
        EXPECT_NE(t.tranCodeId, 0) << t.returnCode;
        t.clientAddress = "127.0.0.1:0004";
        return t;
    }

    // What the host worker hands over for an approved request: approval code, record
    // number, host date and time, and its answer already built.
    CTransaction HostApproved(const std::vector<std::string>& base, std::initializer_list<std::string> edits = {}) {
        CTransaction t = Request(base, edits);
        t.isApproved = true;
        t.isCaptured = true;
        t.hostAuthCode = "A12345";
        t.responseRefNo = "REF777";
        t.hostDate = "0101";
        t.hostTime = "1200";
        t.hostResponse =
            "1\x1c"
            "APA12345\x1c"
            "0101";
        t.responseRecordNo = context_.sequence.NextFor(t.tranCodeId);
        t.BuildResponse(std::string(), context_.crypto, context_.parameters);
        return t;
    }

    // Queues a transaction with a status and returns its queue id.
    int32_t Enqueue(CTransaction t, int32_t status) {
        t.status = status;
        EXPECT_EQ(queue.Add(t), CTransactionQueue::kAdded);
        return t.queueId;
    }

    // Waits (on queue changes, up to kWaitMs) until the entry leaves the statuses the
    // thread still works on, and returns it.
    CTransaction AwaitFinished(int32_t id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        CTransaction t;
        for (;;) {
            const uint64_t seen = queue.ChangeCount();
            EXPECT_TRUE(queue.Find(id, t)) << id;
            const bool working = t.status == kStatusQueued || t.status == kStatusApproved ||
                                 t.status == kStatusExclusiveReleased || t.status == kStatusDbCheckRequested ||
                                 t.status == kStatusIntentRequested ||
                                 (t.storeRowId != 0 && t.status != kStatusIntentKept);
            if (!working) return t;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ADD_FAILURE() << "queue entry " << id << " still has status " << t.status;
                return t;
            }
            queue.WaitForChange(seen, static_cast<uint32_t>(left.count()));
        }
    }

    CTransaction Process(const CTransaction& t, int32_t status) { return AwaitFinished(Enqueue(t, status)); }

    // The BATCH row with that Sequence (empty members when none).
    std::unique_ptr<CBatchSet> Row(const std::string& sequence) {
        auto set = std::make_unique<CBatchSet>(db);
        set->m_strFilter = "Sequence = ?";
        set->m_filterParams = {sequence};
        EXPECT_TRUE(set->Open());
        EXPECT_FALSE(set->IsEOF()) << "no row " << sequence;
        return set;
    }

    // The row stored last.
    std::unique_ptr<CBatchSet> NewestRow() {
        auto set = std::make_unique<CBatchSet>(db);
        set->m_strFilter = "Id = (SELECT max(Id) FROM BATCH)";
        EXPECT_TRUE(set->Open());
        EXPECT_FALSE(set->IsEOF()) << "no rows";
        return set;
    }

    std::string Query(const std::string& sql, const std::string& column, const std::vector<mvDbValue>& values = {}) {
        return QueryValue(db, sql, column, values);
    }

    // Every column of every BATCH row as text, for before/after comparisons and scans.
    std::vector<std::string> AllRows() {
        std::vector<std::string> rows;
        db.Execute("SELECT * FROM BATCH ORDER BY Id", {});
        mvDbRow row;
        while (db.Fetch(row)) {
            std::string text;
            for (size_t i = 0; i < row.values.size(); ++i)
                text += (*row.names)[i] + "=" + DbValueToText(row.values[i]) + ";";
            rows.push_back(text);
        }
        return rows;
    }

    // A money column as x.yy (the layer reads stored reals with ten decimals); empty
    // stays empty.
    static std::string Money(const std::string& column) {
        return column.empty() ? column : FormatCents(std::to_string(ReadStoredCents(column)));
    }

    std::string Decrypt(const std::string& salt, const std::string& cipher) {
        std::string plain;
        EXPECT_TRUE(context_.crypto.DecryptStrong_db3DES(salt, cipher, plain));
        return plain;
    }

    std::string Logs() {
        CLogWriter::Instance().Flush();
        return ReadLogs(workingDir_.Path());
    }

    CTransactionQueue& queue = context_.queue;
    RecordingReversals reversals;
    std::unique_ptr<CDatabaseThread> thread_;
    std::string path_;
    mvCDatabase db;
};

// Request field lists of the kinds the batch tests use (the keyed sale is kKeyedSale).
inline const std::vector<std::string> kReturn = {
    "TStream=Transaction", "TranType=Credit", "TranCode=Return",         "MerchantID=123456", "ClientID=CLIENT0001",
    "InvoiceNo=101",       "RefNo=201",       "AcctNo=4111111111111111", "ExpDate=1225",      "Purchase=12.34"};

}  // namespace halvex::test

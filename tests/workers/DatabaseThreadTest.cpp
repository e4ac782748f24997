#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "batch/BatchNumber.h"
#include "core/OpenItemCounter.h"
#include "core/TranCodes.h"
#include "core/Validation.h"
#include "support/CaseName.h"
#include "workers/DatabaseThreadFixture.h"

namespace halvex::test {
namespace {

// The request with some fields replaced or added.
std::vector<std::string> With(std::vector<std::string> fields, const std::vector<std::string>& edits) {
    for (const std::string& edit : edits) {
        const std::string key = edit.substr(0, edit.find('=') + 1);
        auto found =
            std::find_if(fields.begin(), fields.end(), [&](const std::string& f) { return f.rfind(key, 0) == 0; });
        if (found != fields.end()) {
            *found = edit;
        } else {
            fields.push_back(edit);
        }
    }
    return fields;
}

// Two two-digit fields of a moment in local time ("%m%d", "%H%M").
std::string LocalPair(std::time_t moment, bool date) {
    std::tm local{};
    localtime_r(&moment, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d", date ? local.tm_mon + 1 : local.tm_hour,
                  date ? local.tm_mday : local.tm_min);
    return text;
}

TEST_F(DatabaseThreadTest, ApprovedSaleBecomesAProtectedBatchRowAndIsAnsweredAsRecorded) {
    StartThread();
    const CTransaction approved = HostApproved(kKeyedSale, {"Gratuity=2.00", "OperatorID=OP7", "Memo=Lunch"});
    const CTransaction done = Process(approved, kStatusApproved);

    EXPECT_EQ(done.status, kStatusRecorded);
    EXPECT_EQ(done.responseFrame, approved.responseFrame);
    const std::string document = lane_->OpenAnswer(done.responseFrame);
    EXPECT_NE(document.find("<RecordNo>00001</RecordNo>"), std::string::npos) << document;
    EXPECT_NE(document.find("<CmdStatus>Approved</CmdStatus>"), std::string::npos);
    EXPECT_EQ(context_.openItems.Get(), 1);

    auto row = Row("00001");
    EXPECT_EQ(row->m_IsOpen, 1);
    EXPECT_EQ(row->m_IsHeld, 0);
    EXPECT_EQ(row->m_BatchNo, "001");
    EXPECT_EQ(row->m_Status, "A");
    EXPECT_EQ(row->m_TranCode, "Sale");
    EXPECT_EQ(row->m_CardType, "VISA");
    EXPECT_EQ(row->m_Account, "XXXXXXXXXXXX1111");
    EXPECT_EQ(row->m_Expiration, "XXXX");
    EXPECT_EQ(row->m_AccountSource, "K");
    EXPECT_EQ(row->m_FreeText, std::to_string(kNow));
    EXPECT_EQ(Decrypt(row->m_FreeText, row->m_eAccount), "4111111111111111");
    EXPECT_EQ(Decrypt(row->m_FreeText, row->m_eExpiration), "1225");
    EXPECT_EQ(Money(row->m_AuthAmount), "14.34");
    EXPECT_EQ(Money(row->m_PurchaseAmount), "12.34");
    EXPECT_EQ(Money(row->m_GratuityAmount), "2.00");
    EXPECT_EQ(Money(row->m_TranAmount), "14.34");
    EXPECT_EQ(row->m_AuthCode, "A12345");
    EXPECT_EQ(row->m_Reference, "REF777");
    EXPECT_EQ(row->m_InvoiceNo, "100");
    EXPECT_EQ(row->m_OperatorId, "OP7");
    EXPECT_EQ(row->m_Memo, "Lunch");
    EXPECT_EQ(row->m_ClientAddress, "127.0.0.1:0004");
    EXPECT_EQ(row->m_TraceData, "TRACE");
    EXPECT_EQ(row->m_NetDate, "0101");
    EXPECT_EQ(row->m_NetTime, "1200");
    EXPECT_EQ(row->m_SettleData, approved.settleData);
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH WHERE CashBackAmount IS NULL AND TaxAmount IS NULL AND "
                    "TransDateTime IS NULL AND PostDate IS NULL AND PostTime IS NULL",
                    "n"),
              "1");

    for (const std::string& text : AllRows()) EXPECT_EQ(text.find("4111111111111111"), std::string::npos) << text;
    EXPECT_NE(Logs().find("Approved Request -- Acct:XXX...1111 Amt:14.34 From:127.0.0.1:0004 App#:A12345"),
              std::string::npos);
}

// What each kind of approved item stores in its money and protected columns.
struct StoredCase {
    const char* name;
    const std::vector<std::string>* request;
    std::vector<std::string> edits;
    bool partial;
    const char* token;
    const char* auth;
    const char* purchase;
    const char* gratuity;
    const char* cashBack;
    const char* tran;
    const char* account;  // eAccount in clear (the token itself when there is one)
    const char* expiry;
    const char* source;
    const char* track;  // replaces the card data the request gave, when set
};

const StoredCase kStoredCases[] = {
    {"swiped sale",
     &kSwipedSale,
     {},
     false,
     "",
     "12.34",
     "12.34",
     "",
     "",
     "12.34",
     "4111111111111111",
     "1225",
     "M",
     nullptr},
    {"partial approval",
     &kKeyedSale,
     {"Gratuity=3.00", "PartialAuth=Allow"},
     true,
     "",
     "10.00",
     "10.00",
     "0.00",
     "0.00",
     "10.00",
     "4111111111111111",
     "1225",
     "K",
     nullptr},
    {"debit sale",
     &kDebitSale,
     {},
     false,
     "",
     "25.00",
     "20.00",
     "",
     "5.00",
     "25.00",
     "4111111111111111",
     "2512",
     "M",
     nullptr},
    {"debit track without expiry",
     &kDebitSale,
     {},
     false,
     "",
     "25.00",
     "20.00",
     "",
     "5.00",
     "25.00",
     "4111111111111111",
     "0000",
     "M",
     "4111111111111111"},
    {"token",
     &kKeyedSale,
     {},
     false,
     "TK:9999000011112222|XY77",
     "12.34",
     "12.34",
     "",
     "",
     "12.34",
     "TK:9999000011112222|XY77",
     "1225",
     "K",
     nullptr},
};

TEST_F(DatabaseThreadTest, StoredAmountsAndProtectedColumnsByKindOfItem) {
    StartThread();
    for (const StoredCase& c : kStoredCases) {
        SCOPED_TRACE(c.name);
        CTransaction t = HostApproved(With(*c.request, c.edits));
        if (c.partial) {
            t.isPartialApproval = true;
            t.authorizeAmount = "1000";
        }
        t.accountToken = c.token;
        if (c.track != nullptr) t.cardData = c.track;
        const CTransaction done = Process(t, kStatusApproved);
        ASSERT_EQ(done.status, kStatusRecorded);

        auto row = NewestRow();
        EXPECT_EQ(Money(row->m_AuthAmount), c.auth);
        EXPECT_EQ(Money(row->m_PurchaseAmount), c.purchase);
        EXPECT_EQ(Money(row->m_TranAmount), c.tran);
        EXPECT_EQ(row->m_AccountSource, c.source);
        EXPECT_EQ(row->m_Account, "XXXXXXXXXXXX1111");
        if (c.token[0] != '\0') {
            EXPECT_EQ(row->m_eAccount, c.token);
        } else {
            EXPECT_EQ(Decrypt(row->m_FreeText, row->m_eAccount), c.account);
        }
        EXPECT_EQ(Decrypt(row->m_FreeText, row->m_eExpiration), c.expiry);
        // Read through the query: the members show an absent amount as 0.00.
        const std::vector<mvDbValue> id = {int64_t{row->m_Id}};
        EXPECT_EQ(Money(Query("SELECT GratuityAmount FROM BATCH WHERE Id = ?", "GratuityAmount", id)), c.gratuity);
        EXPECT_EQ(Money(Query("SELECT CashBackAmount FROM BATCH WHERE Id = ?", "CashBackAmount", id)), c.cashBack);
    }
    for (const std::string& text : AllRows()) EXPECT_EQ(text.find("4111111111111111"), std::string::npos) << text;
}

TEST_F(DatabaseThreadTest, ReturnsAndVoiceAuthorisationsAreCompletedWithoutTheHost) {
    context_.sequence.Set(6, CSequenceCounter::kFirstHeld);
    StartThread();  // the recount of the empty batch starts the sequence again
    const CTransaction ret = Process(Request(kReturn), kStatusQueued);
    ASSERT_EQ(ret.status, kStatusRecorded);
    EXPECT_EQ(ret.settleData, "16" + std::string(18, ' '));
    EXPECT_EQ(ret.responseRecordNo, "00001");
    EXPECT_EQ(ret.hostDate, LocalPair(kNow, true));
    EXPECT_EQ(ret.hostTime, LocalPair(kNow, false));
    EXPECT_TRUE(ret.isApproved && ret.isCaptured);
    EXPECT_NE(lane_->OpenAnswer(ret.responseFrame).find("<RecordNo>00001</RecordNo>"), std::string::npos);

    auto returned = Row("00001");
    EXPECT_EQ(returned->m_TranCode, "Return");
    EXPECT_EQ(returned->m_SettleData.substr(0, 2), "16");
    EXPECT_EQ(Money(returned->m_AuthAmount), "-12.34");
    EXPECT_EQ(Money(returned->m_PurchaseAmount), "-12.34");
    EXPECT_EQ(Money(returned->m_TranAmount), "-12.34");
    EXPECT_EQ(returned->m_NetDate, LocalPair(kNow, true));
    EXPECT_EQ(returned->m_Reference, "201");  // no host reference: the request's

    const CTransaction voice = Process(Request(kKeyedSale, {"TranCode=VoiceAuth", "AuthCode=VOICE1"}), kStatusQueued);
    ASSERT_EQ(voice.status, kStatusRecorded);
    EXPECT_EQ(voice.settleData.substr(0, 2), "21");
    EXPECT_EQ(voice.responseRecordNo, "00002");
    EXPECT_NE(lane_->OpenAnswer(voice.responseFrame).find("<AuthCode>VOICE1</AuthCode>"), std::string::npos);
    auto voiced = Row("00002");
    EXPECT_EQ(voiced->m_AuthCode, "VOICE1");
    EXPECT_EQ(Money(voiced->m_TranAmount), "12.34");
}

TEST_F(DatabaseThreadTest, EachStatusAndTranCodeTakesItsRoute) {
    StartThread();
    // Left for the host worker: a queued sale; left for the reversal worker: approved reversals.
    CTransaction reversal = HostApproved(kKeyedSale);
    reversal.tranCodeId = kTranCreditReversal;
    const int32_t sale = Enqueue(Request(kKeyedSale), kStatusQueued);
    const int32_t debitReversal = [&] {
        CTransaction t = reversal;
        t.tranCodeId = kTranDebitReversal;
        return Enqueue(t, kStatusApproved);
    }();
    const int32_t creditReversal = Enqueue(reversal, kStatusApproved);
    // Approved but nothing to keep.
    std::vector<int32_t> unstored;
    for (const char* tranCode : {"AuthOnly", "ZeroAuth", "Balance"}) {
        unstored.push_back(Enqueue(HostApproved(kKeyedSale, {std::string("TranCode=") + tranCode}), kStatusApproved));
    }
    const CTransaction marker = Process(CTransaction(), kStatusDbCheckRequested);  // handled after all of them

    EXPECT_EQ(marker.status, kStatusDbCheckDone);
    for (int32_t id : unstored) EXPECT_EQ(AwaitFinished(id).status, kStatusRecorded);
    CTransaction t;
    ASSERT_TRUE(queue.Find(sale, t));
    EXPECT_EQ(t.status, kStatusQueued);
    ASSERT_TRUE(queue.Find(debitReversal, t));
    EXPECT_EQ(t.status, kStatusApproved);
    ASSERT_TRUE(queue.Find(creditReversal, t));
    EXPECT_EQ(t.status, kStatusApproved);
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH", "n"), "0");
    EXPECT_EQ(context_.openItems.Get(), 0);
}

TEST_F(DatabaseThreadTest, FailedWriteAnswersThatItemWith1500AndTheNextIsStored) {
    db.ExecuteSQL(
        "CREATE TRIGGER refuse BEFORE INSERT ON BATCH WHEN NEW.InvoiceNo = 'ABORT' "
        "BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
    db.ExecuteSQL(
        "CREATE TRIGGER drop_row BEFORE INSERT ON BATCH WHEN NEW.InvoiceNo = 'IGNORE' "
        "BEGIN SELECT RAISE(IGNORE); END");
    StartThread();
    const int32_t aborted = Enqueue(HostApproved(kKeyedSale, {"InvoiceNo=ABORT"}), kStatusApproved);
    const int32_t ignored = Enqueue(HostApproved(kKeyedSale, {"InvoiceNo=IGNORE"}), kStatusApproved);
    const int32_t stored = Enqueue(HostApproved(kKeyedSale), kStatusApproved);

    for (int32_t id : {aborted, ignored}) {
        const CTransaction t = AwaitFinished(id);
        EXPECT_EQ(t.status, kStatusFailed);
        EXPECT_EQ(t.returnCode, 1500);
    }
    EXPECT_EQ(AwaitFinished(stored).status, kStatusRecorded);
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH", "n"), "1");
    EXPECT_EQ(context_.openItems.Get(), 1);
    const std::string logs = Logs();
    EXPECT_NE(
        logs.find("Database Write Error -> disk refused \r\nAcct:XXX...1111 \r\nAmt:12.34 \r\nFrom:127.0.0.1:0004 "
                  "\r\nApp#:A12345"),
        std::string::npos)
        << logs;
    EXPECT_NE(logs.find("Database Write Error -> The row was not written."), std::string::npos);
}

TEST_F(DatabaseThreadTest, ItemWhoseCardDataCannotBeEncryptedIsNotStored) {
    StartThread();
    const CTransaction approved = HostApproved(kKeyedSale);
    context_.crypto.ShutdownCrypto();
    const CTransaction t = Process(approved, kStatusApproved);
    EXPECT_EQ(t.status, kStatusFailed);
    EXPECT_EQ(t.returnCode, 1500);
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH", "n"), "0");
    EXPECT_NE(Logs().find("Database Write Error -> The card data could not be encrypted."), std::string::npos);
}

TEST_F(DatabaseThreadTest, ScratchWriteMarksTheDatabaseCheckDone) {
    StartThread();
    const CTransaction ok = Process(CTransaction(), kStatusDbCheckRequested);
    EXPECT_EQ(ok.status, kStatusDbCheckDone);
    EXPECT_EQ(ok.hostAuthCode, "1");
    EXPECT_EQ(ok.returnCode, 1501);
    EXPECT_EQ(Query("SELECT count(*) AS n FROM VERSION WHERE Name = 'DB_SCRATCH'", "n"), "0");

    db.ExecuteSQL("CREATE TRIGGER refuse BEFORE INSERT ON VERSION BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    const CTransaction failed = Process(CTransaction(), kStatusDbCheckRequested);
    EXPECT_EQ(failed.status, kStatusDbCheckDone);
    EXPECT_EQ(failed.hostAuthCode, "0");
    EXPECT_EQ(failed.errorText, "Database Error During ScratchWrite [disk full]");
    EXPECT_NE(Logs().find("Database Error During ScratchWrite [disk full]"), std::string::npos);
}

// The checks waiting together share one write transaction: all pass with its commit, and
// all fail when the database cannot be written (here another connection holds the write
// lock past the busy time-out), with nothing left behind either way.
TEST_F(DatabaseThreadTest, ChecksOfOnePassShareOneCommit) {
    std::vector<int32_t> checks;
    for (int i = 0; i < 3; ++i) checks.push_back(Enqueue(CTransaction(), kStatusDbCheckRequested));
    StartThread();
    for (int32_t id : checks) EXPECT_EQ(AwaitFinished(id).hostAuthCode, "1");

    db.ExecuteSQL("BEGIN IMMEDIATE");
    checks.clear();
    for (int i = 0; i < 3; ++i) checks.push_back(Enqueue(CTransaction(), kStatusDbCheckRequested));
    for (int32_t id : checks) {
        const CTransaction failed = AwaitFinished(id);
        EXPECT_EQ(failed.hostAuthCode, "0");
        EXPECT_EQ(failed.errorText, "Database Error During ScratchWrite [database is locked]");
    }
    db.ExecuteSQL("ROLLBACK");
    EXPECT_EQ(Process(CTransaction(), kStatusDbCheckRequested).hostAuthCode, "1");
    EXPECT_EQ(Query("SELECT count(*) AS n FROM VERSION WHERE Name = 'DB_SCRATCH'", "n"), "0");
}

// How a writer pass is kept from committing: SQLite rolling the transaction back on its own
// half way through (as after an I/O error or a full disk), or another connection holding the
// write lock past the busy time-out.
struct CommitFault {
    const char* name;
    bool rollsBackMidPass;
};

class WriterPassCommitTest : public DatabaseThreadTest, public ::testing::WithParamInterface<CommitFault> {};

// Nothing of a pass that does not commit is answered as done or left in the batch: every
// item of it (before and after the failing write) fails with 1500, the void's original stays
// open and is not handed over for reversal, the counters are read again, and the next pass
// works.
TEST_P(WriterPassCommitTest, NothingOfThePassIsAnsweredStoredOrKept) {
    StartThread();
    const CTransaction original = Process(HostApproved(kKeyedSale, {"Purchase=9.99"}), kStatusApproved);
    ASSERT_EQ(original.status, kStatusRecorded);
    if (GetParam().rollsBackMidPass) {
        thread_->Stop();  // so that everything below is taken by one pass
        db.ExecuteSQL(
            "CREATE TRIGGER fail BEFORE INSERT ON BATCH WHEN NEW.InvoiceNo = 'FAIL' "
            "BEGIN SELECT RAISE(ROLLBACK, 'disk I/O error'); END");
    } else {
        db.ExecuteSQL("BEGIN IMMEDIATE");  // every pass fails, however the entries fall into passes
    }
    const std::vector<int32_t> items = {
        Enqueue(HostApproved(kKeyedSale, {"InvoiceNo=BEFORE"}), kStatusApproved),
        Enqueue(Request(kReturn), kStatusQueued),
        Enqueue(Request(kKeyedSale, {"TranCode=VoidSale", "Purchase=9.99", "AuthCode=A12345"}), kStatusQueued),
        Enqueue(HostApproved(kKeyedSale, {"InvoiceNo=FAIL"}), kStatusApproved),
        Enqueue(HostApproved(kKeyedSale, {"InvoiceNo=AFTER"}), kStatusApproved),
    };
    const int32_t check = Enqueue(CTransaction(), kStatusDbCheckRequested);
    if (GetParam().rollsBackMidPass) StartThread();

    for (int32_t id : items) {
        const CTransaction t = AwaitFinished(id);
        EXPECT_EQ(t.status, kStatusFailed) << id;
        EXPECT_EQ(t.returnCode, 1500) << id;
    }
    const CTransaction checked = AwaitFinished(check);
    EXPECT_EQ(checked.status, kStatusDbCheckDone);
    EXPECT_EQ(checked.hostAuthCode, "0");
    if (!GetParam().rollsBackMidPass) db.ExecuteSQL("ROLLBACK");

    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH", "n"), "1");
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH WHERE Status = 'V'", "n"), "0");
    EXPECT_TRUE(reversals.transactions.empty());
    EXPECT_EQ(context_.openItems.Get(), 1);

    db.ExecuteSQL("DROP TRIGGER IF EXISTS fail");
    const CTransaction next = Process(Request(kReturn), kStatusQueued);
    EXPECT_EQ(next.status, kStatusRecorded);
    EXPECT_EQ(next.responseRecordNo, "00002");  // the failed pass's record numbers were given back
    EXPECT_EQ(context_.openItems.Get(), 2);
}

INSTANTIATE_TEST_SUITE_P(DatabaseThread, WriterPassCommitTest,
                         ::testing::Values(CommitFault{"SQLiteRollsBackMidPass", true},
                                           CommitFault{"AnotherWriterHoldsTheLock", false}),
                         CaseName());

// A database file deleted while the server runs takes every later write with it (the rows
// vanish at the next start): nothing is answered stored from then on, and the check that
// comes before a sale fails, so no new sale reaches the host.
TEST_F(DatabaseThreadTest, DeletedDatabaseFileAnswersNothingStored) {
    StartThread();
    ASSERT_EQ(Process(HostApproved(kKeyedSale), kStatusApproved).status, kStatusRecorded);
    ASSERT_TRUE(std::filesystem::remove(path_));

    const CTransaction lost = Process(HostApproved(kKeyedSale), kStatusApproved);
    EXPECT_EQ(lost.status, kStatusFailed);
    EXPECT_EQ(lost.returnCode, 1500);
    EXPECT_EQ(Process(Request(kReturn), kStatusQueued).returnCode, 1500);
    const CTransaction check = Process(CTransaction(), kStatusDbCheckRequested);
    EXPECT_EQ(check.hostAuthCode, "0");
    EXPECT_EQ(check.errorText,
              "Database Error During ScratchWrite [The database file was deleted or replaced while the server runs.]");
    const std::string logs = Logs();
    EXPECT_NE(logs.find("CRITICAL: the database file " + path_ + " was deleted or replaced"), std::string::npos)
        << logs;
}

// The batch limit is kept at admission, counting the items still on their way: an item the
// host has approved is stored even when the batch filled up meanwhile, and changes to stored
// items still work in a full batch.
TEST_F(DatabaseThreadTest, ApprovedItemIsStoredInAFullBatch) {
    StartThread();
    const CTransaction stored = Process(HostApproved(kKeyedSale, {"Purchase=9.99"}), kStatusApproved);
    ASSERT_EQ(stored.status, kStatusRecorded);
    const CTransaction sale = HostApproved(kKeyedSale);
    const CTransaction voiding = Request(kKeyedSale, {"TranCode=VoidSale", "Purchase=9.99", "AuthCode=A12345"});

    context_.openItems.Set(kBatchFullItems);  // as if the batch held 975 items
    EXPECT_EQ(Process(sale, kStatusApproved).status, kStatusRecorded);
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH", "n"), "2");
    EXPECT_EQ(Process(voiding, kStatusQueued).status, kStatusRecorded);
}

TEST_F(DatabaseThreadTest, StopEndsTheWorkerAndLeavesTheQueueAlone) {
    StartThread();
    thread_->Stop();
    thread_->Stop();
    const int32_t id = Enqueue(HostApproved(kKeyedSale), kStatusApproved);
    CTransaction t;
    ASSERT_TRUE(queue.Find(id, t));
    EXPECT_EQ(t.status, kStatusApproved);
    EXPECT_EQ(CBatchNumber::Current(), 1);
}

}  // namespace
}  // namespace halvex::test

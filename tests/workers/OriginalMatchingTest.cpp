/*
 * Tests how the database thread finds a stored original for voids, captures, adjustments and FSA
 * reversals. SetUp starts the thread, so every test runs against it. Store sends host-approved
 * items through the thread to serve as originals. Local sends follow-up requests through the local
 * pass, and each answer is returned once finished. Checks cover the refusal code, the original
 * BATCH row read back with Row, any reversal handed to the reversal worker, and the thread's logs.
 * In these tests, 4012 pairs with a debit original, 4013 with an original already changed, 4014
 * with none found, and 1500 with a database error.
 */
#include <gtest/gtest.h>

#include "batch/SettlementJournal.h"
#include "core/TranCodes.h"
#include "workers/DatabaseThreadFixture.h"

namespace halvex::test {
namespace {

// Voids, captures and adjustments against items the thread stored itself.
class OriginalMatchingTest : public DatabaseThreadTest {
protected:
    void SetUp() override {
        DatabaseThreadTest::SetUp();
        StartThread();
    }

    // Stores an approved item through the thread and returns it as answered.
    CTransaction Store(const std::vector<std::string>& base, std::initializer_list<std::string> edits = {}) {
        // The item reaches the thread as already approved by the host, and must end recorded
        // before it can serve as an original.
        const CTransaction done = Process(HostApproved(base, edits), kStatusApproved);
        EXPECT_EQ(done.status, kStatusRecorded);
        return done;
    }

    // Queues a request for the local pass and returns it once the thread has finished it.
    CTransaction Local(const std::vector<std::string>& base, std::initializer_list<std::string> edits = {}) {
        // Entering at kStatusQueued sends the request through the thread's local pass, where the
        // original is searched for.
        return Process(Request(base, edits), kStatusQueued);
    }

    void ExpectRefused(const CTransaction& t, int code) {
        // A refusal is always kStatusFailed, with the reason carried in returnCode.
        EXPECT_EQ(t.status, kStatusFailed);
        EXPECT_EQ(t.returnCode, code);
    }
};

TEST_F(OriginalMatchingTest, VoidSaleByAccountMarksTheOriginalAndTakesItsApprovalData) {
    // This first item matches the void's amount but not its card, so matching must skip it and
    // pick the second sale.
    Store(kKeyedSale, {"AcctNo=4000000000000002", "Purchase=9.99"});  // another card, same amount below
    const CTransaction sale = Store(kKeyedSale, {"Purchase=9.99"});
    // The void keeps its own AuthCode but takes the original's record number, reference, card data
    // and settle data.
    const CTransaction voided = Local(kKeyedSale, {"TranCode=VoidSale", "Purchase=9.99", "AuthCode=A12345"});

    ASSERT_EQ(voided.status, kStatusRecorded);
    EXPECT_EQ(voided.responseRecordNo, sale.responseRecordNo);
    EXPECT_EQ(voided.hostAuthCode, "A12345");
    EXPECT_EQ(voided.responseRefNo, "REF777");
    EXPECT_EQ(voided.account, "4111111111111111");
    EXPECT_EQ(voided.expDate, "1225");
    EXPECT_EQ(voided.cardType, "VISA");
    EXPECT_EQ(voided.originalSettleData, sale.settleData);
    // The answer frame is opened through the lane to see the record number and capture status the
    // client will actually receive.
    const std::string document = lane_->OpenAnswer(voided.responseFrame);
    EXPECT_NE(document.find("<RecordNo>" + sale.responseRecordNo + "</RecordNo>"), std::string::npos) << document;
    EXPECT_NE(document.find("<CaptureStatus>Captured</CaptureStatus>"), std::string::npos);

    auto original = Row(sale.responseRecordNo);
    // The original row becomes V and takes the void's TranCode, while staying in batch 001.
    EXPECT_EQ(original->m_Status, "V");
    EXPECT_EQ(original->m_TranCode, "VoidSale");
    EXPECT_EQ(original->m_BatchNo, "001");
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH WHERE Status = 'V'", "n"), "1");

    // The credit reversal of the original, kept in the void's own commit.
    ASSERT_EQ(reversals.transactions.size(), 1u);
    EXPECT_EQ(reversals.reasons[0], "Voided Transaction");
    const CTransaction& reversal = reversals.transactions[0];
    EXPECT_EQ(reversal.tranCodeId, kTranCreditReversal);
    EXPECT_EQ(reversal.authCode, "A12345");
    // The reversal carries the request's AuthCode, but neither a host auth code nor a reference.
    EXPECT_TRUE(reversal.hostAuthCode.empty());
    EXPECT_TRUE(reversal.responseRefNo.empty());
    EXPECT_EQ(reversal.originalSettleData, sale.settleData);
    EXPECT_EQ(reversal.account, "4111111111111111");
    // The reversal's row id must name a STORE_AND_FORWARD row with status 1.
    EXPECT_EQ(Query("SELECT count(*) AS n FROM STORE_AND_FORWARD WHERE Status = 1 AND Id = " +
                        std::to_string(reversals.rowIds[0]),
                    "n"),
              "1");

    // A second void of the same sale finds it already voided (4013). One with an unknown AuthCode
    // finds nothing (4014). Neither refusal adds a reversal.
    ExpectRefused(Local(kKeyedSale, {"TranCode=VoidSale", "Purchase=9.99", "AuthCode=A12345"}), 4013);
    ExpectRefused(Local(kKeyedSale, {"TranCode=VoidSale", "Purchase=9.99", "AuthCode=ZZZZZZ"}), 4014);
    EXPECT_EQ(reversals.transactions.size(), 1u);
}

TEST_F(OriginalMatchingTest, VoidByRecordNumberAndByOriginallyAuthorizedAmount) {
    const CTransaction first = Store(kKeyedSale, {"Purchase=20.00", "Gratuity=4.00"});
    const CTransaction second = Store(kKeyedSale, {"Purchase=30.00"});

    // The first item was 20.00 plus a 4.00 gratuity. A void for 21.00 finds nothing, while one for
    // 20.00 matches, so the purchase is compared without the gratuity.
    ExpectRefused(Local(kRecordVoid, {"RecordNo=" + first.responseRecordNo, "Purchase=21.00"}), 4014);
    const CTransaction byRecord = Local(kRecordVoid, {"RecordNo=" + first.responseRecordNo, "Purchase=20.00"});
    ASSERT_EQ(byRecord.status, kStatusRecorded);
    EXPECT_EQ(byRecord.account, "4111111111111111");
    EXPECT_EQ(Row(first.responseRecordNo)->m_Status, "V");
    ExpectRefused(Local(kRecordVoid, {"RecordNo=" + first.responseRecordNo, "Purchase=20.00"}), 4013);
    // Record number 00099 was never stored.
    ExpectRefused(Local(kRecordVoid, {"RecordNo=00099", "Purchase=20.00"}), 4014);

    // With OriginalAuthorized the stored authorised amount is compared, not the purchase.
    const CTransaction byAuthorized =
        Local(kKeyedSale, {"TranCode=VoidSale", "Purchase=1.00", "OriginalAuthorized=30.00", "AuthCode=A12345"});
    ASSERT_EQ(byAuthorized.status, kStatusRecorded);
    EXPECT_EQ(byAuthorized.responseRecordNo, second.responseRecordNo);
    // One reversal for each credit void that succeeded.
    EXPECT_EQ(reversals.transactions.size(), 2u);
}

// The host may have settled an item of an upload in doubt as it was sent: neither a void
// nor an adjustment finds it until the operator has resolved the settlement.
TEST_F(OriginalMatchingTest, ItemsOfASettlementInDoubtAreNotChanged) {
    const CTransaction sale = Store(kKeyedSale, {"Purchase=20.00"});
    SettlementEntry entry;
    entry.batchNo = "001";
    entry.itemCount = 1;
    entry.netCents = 2000;
    CSettlementJournal journal(db);
    // Begin opens a settlement in doubt that holds the only BATCH id, which hides that item from
    // matching.
    journal.Begin(entry, {std::stoll(Query("SELECT Id FROM BATCH", "Id"))});

    ExpectRefused(Local(kRecordVoid, {"RecordNo=" + sale.responseRecordNo, "Purchase=20.00"}), 4014);
    ExpectRefused(Local(kRecordVoid, {"TranCode=AdjustByRecordNo", "RecordNo=" + sale.responseRecordNo,
                                      "Purchase=20.00", "Gratuity=3.00"}),
                  4014);
    // The refused adjustment left the row unchanged.
    EXPECT_EQ(Row(sale.responseRecordNo)->m_Status, "A");

    // Once the settlement is resolved as rejected, the same void finds the item again.
    journal.Resolve(entry.id, CSettlementJournal::State::Rejected, "", 0);
    EXPECT_EQ(Local(kRecordVoid, {"RecordNo=" + sale.responseRecordNo, "Purchase=20.00"}).status, kStatusRecorded);
}

TEST_F(OriginalMatchingTest, VoidOfADebitOriginalIsRefused) {
    Store(kDebitSale);
    ExpectRefused(Local(kKeyedSale, {"TranCode=VoidSale", "Purchase=20.00", "AuthCode=A12345"}), 4012);
    // The refused void leaves the debit row untouched.
    EXPECT_EQ(Query("SELECT Status FROM BATCH", "Status"), "A");
}

TEST_F(OriginalMatchingTest, VoidReturnFindsTheNegativeOriginal) {
    // The return is recorded through the local pass alone, with no host approval stored first.
    const CTransaction ret = Local(kReturn);
    ASSERT_EQ(ret.status, kStatusRecorded);
    const CTransaction voided = Local(kReturn, {"TranCode=VoidReturn"});
    ASSERT_EQ(voided.status, kStatusRecorded);
    EXPECT_EQ(voided.responseRecordNo, ret.responseRecordNo);
    EXPECT_EQ(Row(ret.responseRecordNo)->m_TranCode, "VoidReturn");
    // The record-number form finds the return already voided. No reversal is made for a return.
    ExpectRefused(Local(kRecordVoid, {"TranCode=VoidReturnByRecordNo", "RecordNo=" + ret.responseRecordNo}), 4013);
    EXPECT_TRUE(reversals.transactions.empty());
}

TEST_F(OriginalMatchingTest, ApprovedFsaReversalMarksItsOriginal) {
    const CTransaction fsa = Store(kKeyedSale, {"TranCode=FSASale", "FSAPrescription=12.34"});
    // The reversal's own auth code and reference differ from the original's, so the test can see
    // which ones end up on the row.
    CTransaction reversal = HostApproved(kKeyedSale, {"TranCode=ReverseFSASale", "AuthCode=A12345"});
    reversal.hostAuthCode = "R99999";
    reversal.responseRefNo = "REVREF";
    const CTransaction done = Process(reversal, kStatusApproved);

    ASSERT_EQ(done.status, kStatusRecorded);
    EXPECT_EQ(done.responseRecordNo, fsa.responseRecordNo);
    EXPECT_NE(lane_->OpenAnswer(done.responseFrame).find("<RecordNo>" + fsa.responseRecordNo + "</RecordNo>"),
              std::string::npos);
    auto original = Row(fsa.responseRecordNo);
    EXPECT_EQ(original->m_Status, "V");
    EXPECT_EQ(original->m_TranCode, "ReverseFSASale");
    // The original row takes the reversal's auth code and reference in place of its own.
    EXPECT_EQ(original->m_AuthCode, "R99999");
    EXPECT_EQ(original->m_Reference, "REVREF");

    // Nothing left to reverse (the original now carries the reversal's code): logged, and
    // the client still gets its answer.
    const CTransaction again =
        Process(HostApproved(kKeyedSale, {"TranCode=ReverseFSASale", "AuthCode=R99999"}), kStatusApproved);
    EXPECT_EQ(again.status, kStatusRecorded);
    EXPECT_NE(Logs().find("Error Marking FSAReversal as Void [VOID FOUND]"), std::string::npos);
}

TEST_F(OriginalMatchingTest, CaptureMovesAHeldPreAuthToTheOrdinarySequenceAndAdjustFindsItAgain) {
    SetParameters({{7, "1"}});  // pre-authorisations are for restaurants
    Store(kKeyedSale, {"Purchase=1.00"});  // ordinary item 00001
    // The pre-authorisation is numbered 10003 once the sequence is set to 10002. The capture below
    // gets 00002, the ordinary number after the first item's 00001.
    context_.sequence.Set(context_.sequence.Normal(), 10002);
    const CTransaction preAuth = Store(kKeyedSale, {"TranCode=PreAuth", "Purchase=12.34", "Authorize=15.00"});
    ASSERT_EQ(preAuth.responseRecordNo, "10003");
    // m_IsHeld marks the pre-authorisation as held until it is captured.
    EXPECT_EQ(Row("10003")->m_IsHeld, 1);

    const CTransaction capture =
        Local(kKeyedSale, {"TranCode=PreAuthCapture", "Purchase=12.34", "Gratuity=2.00", "AuthCode=A12345"});
    ASSERT_EQ(capture.status, kStatusRecorded);
    EXPECT_EQ(capture.responseRecordNo, "00002");
    EXPECT_EQ(capture.hostAuthCode, "A12345");
    EXPECT_NE(lane_->OpenAnswer(capture.responseFrame).find("<RecordNo>00002</RecordNo>"), std::string::npos);
    auto captured = Row("00002");
    EXPECT_EQ(captured->m_IsHeld, 0);
    EXPECT_EQ(captured->m_TranCode, "PreAuthCapture");
    EXPECT_EQ(Money(captured->m_PurchaseAmount), "12.34");
    EXPECT_EQ(Money(captured->m_GratuityAmount), "2.00");
    // The amount is rebuilt from purchase and gratuity: 12.34 + 2.00 = 14.34.
    EXPECT_EQ(Money(captured->m_TranAmount), "14.34");
    // No row is left under the held number 10003.
    EXPECT_EQ(Query("SELECT count(*) AS n FROM BATCH WHERE Sequence = '10003'", "n"), "0");

    // The captured item has a gratuity now: only the second search (any gratuity) finds it.
    const CTransaction adjust =
        Local(kRecordVoid, {"TranCode=AdjustByRecordNo", "RecordNo=00002", "Purchase=12.34", "Gratuity=3.00"});
    ASSERT_EQ(adjust.status, kStatusRecorded);
    EXPECT_EQ(adjust.responseRecordNo, "00002");
    auto adjusted = Row("00002");
    EXPECT_EQ(Money(adjusted->m_GratuityAmount), "3.00");
    // The new gratuity replaces the old one: 12.34 + 3.00 = 15.34.
    EXPECT_EQ(Money(adjusted->m_TranAmount), "15.34");
}

TEST_F(OriginalMatchingTest, CaptureRefusalsFollowWhatTheSearchMet) {
    SetParameters({{7, "1"}});
    const CTransaction sale = Store(kKeyedSale, {"Purchase=5.00"});
    // The capture names a record number that was never stored.
    ExpectRefused(Local(kRecordVoid, {"TranCode=PreAuthCaptureByRecordNo", "RecordNo=00077", "Purchase=5.00"}), 4014);
    // Voids the sale so that the adjustment below meets an original that has already changed.
    Local(kRecordVoid, {"RecordNo=" + sale.responseRecordNo, "Purchase=5.00"});
    ExpectRefused(
        Local(kRecordVoid, {"TranCode=AdjustByRecordNo", "RecordNo=" + sale.responseRecordNo, "Purchase=5.00"}), 4013);
    Store(kDebitSale);
    // A capture whose only candidate is a debit item is refused with 4012.
    ExpectRefused(Local(kKeyedSale, {"TranCode=PreAuthCapture", "Purchase=20.00", "AuthCode=A12345"}), 4012);
}

TEST_F(OriginalMatchingTest, QuotesAndSqlInRequestFieldsFindNothingAndChangeNothing) {
    const CTransaction sale = Store(kKeyedSale);
    const std::vector<std::string> before = AllRows();
    // Each text is placed in the record number, auth code and account with an amount that matches
    // nothing. It is then placed in both amount fields with the real account. That is 5 texts × 4
    // TranCodes × 2 requests = 40 refusals, all 4014.
    const char* const hostile[] = {"1' OR '1'='1", "00001' --", "'; DELETE FROM BATCH; --", "\" OR 1=1 --",
                                   "x') OR ('a'='a"};
    for (const char* text : hostile) {
        SCOPED_TRACE(text);
        for (int tranCodeId : {kTranVoidSale, kTranPreAuthCapture, kTranVoidSaleByRecordNo, kTranAdjustByRecordNo}) {
            // Record-number TranCodes are built from kRecordVoid, the others from kKeyedSale.
            CTransaction t = Request(IsRecordNumberTranCode(tranCodeId) ? kRecordVoid : kKeyedSale);
            t.tranCodeId = tranCodeId;
            t.recordNo = text;
            t.authCode = text;
            t.account = text;
            t.purchaseAmount = "1234";
            ExpectRefused(Process(t, kStatusQueued), 4014);
            t.account = sale.account;
            t.purchaseAmount = text;
            t.originalAuthorized = text;
            ExpectRefused(Process(t, kStatusQueued), 4014);
        }
    }
    // AllRows taken before and after shows that no request changed anything.
    EXPECT_EQ(AllRows(), before);
}

TEST_F(OriginalMatchingTest, DatabaseErrorWhileMatchingAnswers1500AndTheLoopGoesOn) {
    const CTransaction sale = Store(kKeyedSale);
    const std::vector<std::string> before = AllRows();
    // This trigger aborts any BATCH update that would set Status to V.
    db.ExecuteSQL(
        "CREATE TRIGGER refuse BEFORE UPDATE ON BATCH WHEN NEW.Status = 'V' "
        "BEGIN SELECT RAISE(ABORT, 'batch locked'); END");
    // This trigger drops any update setting TranCode to PreAuthCapture, with no error, so that row
    // is simply not written.
    db.ExecuteSQL(
        "CREATE TRIGGER skip BEFORE UPDATE ON BATCH WHEN NEW.TranCode = 'PreAuthCapture' "
        "BEGIN SELECT RAISE(IGNORE); END");

    ExpectRefused(Local(kRecordVoid, {"RecordNo=" + sale.responseRecordNo}), 1500);
    ExpectRefused(Local(kRecordVoid, {"TranCode=AdjustByRecordNo", "RecordNo=" + sale.responseRecordNo}), 1500);
    EXPECT_EQ(AllRows(), before);
    EXPECT_TRUE(reversals.transactions.empty());
    // After both database errors the thread still records a return, so its loop goes on.
    EXPECT_EQ(Local(kReturn).status, kStatusRecorded);

    const std::string logs = Logs();
    // Each failing step is logged by name together with the reason it failed.
    EXPECT_NE(logs.find("Database Error During MarkOriginalVoid(1) [batch locked]"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Database Error During UpdateOriginal [The row was not written.]"), std::string::npos);
}

}  // namespace
}  // namespace halvex::test

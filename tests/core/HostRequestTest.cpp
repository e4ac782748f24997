/*
 * Checks that CTransaction::BuildHostRequest turns a prepared transaction into the host record and
 * rewrites its settlement data, and that CHostFieldList orders and announces fields. Each
 * RecordCase pairs a factory lambda with the exact record and settlement string expected. The
 * parameterized test sets parameter 13 from useToken, seeds settleData with stale text, builds,
 * and compares both strings. The helper factories build on the fixture's Swiped, and Keyed,
 * WithZip, Debit and CreditReversal each copy and adjust a transaction. Two fixture tests use a
 * millisecond clock to pin the debit reference and show that ClearHostResults keeps it for a later
 * reversal.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/HostRecordFixture.h"
#include "core/TranCodes.h"
#include "core/hostrecord/HostFieldList.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// Field 21 pieces, each written out from the group descriptions.
const std::string kPlainRef = "A014 " + Blanks(33) + Zeros(12);  // Mastercard, Discover
// Both pieces are 50 characters: kPlainRef is "A014 " plus 33 blanks and 12 zeros, while the Amex
// piece is X followed by 45 blanks.
const std::string kAmexRef = "A014X" + Blanks(45);
// Present in exactly the cases that set useToken, placed after the card's other groups in field
// 21.
const std::string kTokenRequest = "A0SP015010013060040001";
const std::string kAmount12 = "000000001234";  // 1234 cents as 12 digits
const std::string kVisaAccount = "4111111111111111";

// Bitmaps. Byte 0 holds fields 3-8, byte 2 fields 19-24, byte 3 fields 27-32 (0x01 in it
// announces bytes 4-7), byte 4 fields 35-40, byte 5 fields 43-48.
const std::string kBitmapKeyed = "\x6C\x40\x48\x4E";  // 3 5 6 21 29 30 31
const std::string kBitmapSwipedNo21 = "\x70\x40\x40\x4E";  // 3 4 29 30 31
const std::string kBitmapKeyedNo21 = "\x6C\x40\x40\x4E";  // 3 5 6 29 30 31
// Field 45 lies beyond byte 3, so the Zip forms run to eight bytes.
const std::string kBitmapKeyedZip = "\x6C\x40\x48\x4F\x40\x48\x40\x40";  // + 45
const std::string kBitmapKeyed22 = "\x6C\x40\x4C\x4E";  // 3 5 6 21 22 29 30 31
const std::string kBitmapKeyed22No21 = "\x6C\x40\x44\x4E";  // 3 5 6 22 29 30 31
const std::string kBitmapKeyed22Zip = "\x6C\x40\x4C\x4F\x40\x48\x40\x40";  // + 45
const std::string kBitmapSwiped22 = "\x70\x40\x4C\x4E";  // 3 4 21 22 29 30 31

// Starts from the fixture's swiped transaction and switches it to keyed entry. The account and the
// fixed expiry 1226 become separate record fields, which is why keyed cases show the account and
// "1226" where swiped ones show kTrack. cardData joins the two with the FS text.
CTransaction Keyed(int id, const char* cardType, const std::string& account = "5454545454545454") {
    CTransaction t = Swiped(id, cardType);
    t.isSwiped = false;
    t.account = account;
    t.expDate = "1226";
    t.cardData = account + kFsText + "1226";
    return t;
}

// Takes and returns the transaction by value so it can wrap another factory's result; the zip and
// street set here are the inputs that kAddressField lays out as field 45.
CTransaction WithZip(CTransaction t) {
    t.hasZip = true;
    t.avsZip = "30301";
    t.avsAddress = "12 Main St";
    return t;
}

// Field 45 of WithZip: the zip padded to 9, the street padded to 20.
const std::string kAddressField = "30301" + Blanks(4) + "12 Main St" + Blanks(10);

// Builds a swiped debit sale or reversal carrying a PIN block and derived key; the purchase is
// fixed at 2000 so the cash back alone decides the totals.
CTransaction Debit(int id, const char* cashBack) {
    CTransaction t = Swiped(id, "Debit");
    t.accountClass = kAccountDebit;
    t.purchaseAmount = "2000";
    t.cashBackAmount = cashBack;
    // The authorised amount is purchase plus cash back, so "2000" gives 4000 and "500" gives 2500,
    // matching the records' amount fields; cashBack must be numeric or std::stoi throws.
    t.authorizeAmount = std::to_string(2000 + std::stoi(cashBack));
    t.pinBlock = "0123456789ABCDEF";
    t.derivedKey = "9876543210E00001";
    return t;
}
const std::string kPinKeyGroup = "A056FFFF9876543210E00001";  // padded with F to 20

// Credit reversals are keyed and carry the original approval code, which each record sends as
// field 22, plus the settlement string of the original sale, which the cases vary character by
// character.
CTransaction CreditReversal(const char* cardType, const char* originalSettle) {
    CTransaction t = Keyed(kTranCreditReversal, cardType);
    t.authCode = "654321";
    t.originalSettleData = originalSettle;
    return t;
}

// One parameterized case: make builds a fresh transaction on each run, both expected strings are
// compared whole, and useToken selects parameter 13.
struct RecordCase {
    const char* name;
    std::function<CTransaction()> make;
    std::string expectedRecord;
    std::string expectedSettle;
    bool useToken = false;
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// In every settlement string here longer than two characters, the first two characters repeat the
// record's transaction code and the last five repeat fields 29 to 31. For example "11   90100"
// follows "11" and "90", "1", "00". The balance, FSA, debit and reversal cases keep only the
// two-character code.
const RecordCase kRecords[] = {
    // Credit authorisation.
    {"SwipedVisaSale", [] { return Swiped(kTranSale, "VISA"); },
     Record({kHeader, kBitmapSwiped, "11", "1234", kTrack, kVisaRef + "A0VI000" + kA069, "90", "1", "00"}),
     Settle("11   90100")},
    {"KeyedVisaAuthOnlyWithZip", [] { return WithZip(Keyed(kTranAuthOnly, "VISA", kVisaAccount)); },
     Record({kHeader, kBitmapKeyedZip, "41", "1234", kVisaAccount, "1226", kVisaRef + "A0VI000" + kA069, "01", "1",
             "71", kAddressField}),
     Settle("41   01171")},
    {"KeyedMastercardSaleWithLane7",
     [] {
         // Lane key 7 becomes the LN group value 00000007, zero-padded to eight digits.
         CTransaction t = Keyed(kTranSale, "M/C");
         t.laneKey = "7";
         return t;
     },
     Record({kHeader, kBitmapKeyed, "11", "1234", "5454545454545454", "1226",
             kPlainRef + kA069 + "A0SD013LN008" + "00000007", "01", "1", "00"}),
     Settle("11   01100")},
    {"ContactlessAmexSaleWithEveryOption",
     [] {
         // Contactless entry changes the entry field from 90 to 91, and the options add the
         // A068211 and A0491 123 groups ahead of the token request.
         CTransaction t = Swiped(kTranSale, "AMEX");
         t.isContactless = true;
         t.allowPartialAuth = true;
         t.hasCvv = true;
         t.cvvData = "123";
         return t;
     },
     Record({kHeader, kBitmapSwiped, "11", "1234", kTrack, kAmexRef + "A068211" + kA069 + "A0491 123" + kTokenRequest,
             "91", "1", "00"}),
     Settle("11   91100"), true},
    {"MastercardTokenBeforeLane",
     [] {
         // A four-digit CVV fills the A049 value without the leading blank a three-digit one gets,
         // and for Mastercard the token request comes before the lane group.
         CTransaction t = Swiped(kTranPreAuth, "M/C");
         t.hasCvv = true;
         t.cvvData = "1234";
         return t;
     },
     Record({kHeader, kBitmapSwiped, "11", "1234", kTrack,
             kPlainRef + kA069 + "A04911234" + kTokenRequest + "A0SD013LN00800000001", "90", "1", "00"}),
     Settle("11   90100"), true},
    {"VisaCvvWithLetterHasNoGroup",
     [] {
         // A CVV containing a letter adds no A049 group, leaving the record identical to
         // SwipedVisaSale's.
         CTransaction t = Swiped(kTranSale, "VISA");
         t.hasCvv = true;
         t.cvvData = "12A";
         return t;
     },
     Record({kHeader, kBitmapSwiped, "11", "1234", kTrack, kVisaRef + "A0VI000" + kA069, "90", "1", "00"}),
     Settle("11   90100")},
    {"VisaCvvDigits",
     [] {
         CTransaction t = Swiped(kTranSale, "VISA");
         t.hasCvv = true;
         t.cvvData = "123";
         return t;
     },
     Record({kHeader, kBitmapSwiped, "11", "1234", kTrack, kVisaRef + "A0VI000" + kA069 + "A0491 123", "90", "1",
             "00"}),
     Settle("11   90100")},
    {"DiscoverZeroAuthWithZip", [] { return WithZip(Keyed(kTranZeroAuth, "DCVR")); },
     Record({kHeader, kBitmapKeyedZip, "41", "1234", "5454545454545454", "1226", kPlainRef + "A0DS000" + kA069, "01",
             "1", "00", kAddressField}),
     Settle("41   01100")},
    {"JcbTravelsLikeDiscover", [] { return Swiped(kTranSale, "JCB"); },
     Record({kHeader, kBitmapSwiped, "11", "1234", kTrack, kPlainRef + "A0DS000" + kA069, "90", "1", "00"}),
     Settle("11   90100")},
    {"OtherCardHasNoField21", [] { return Swiped(kTranPreAuth, "OTHER"); },
     Record({kHeader, kBitmapSwipedNo21, "11", "1234", kTrack, "90", "1", "00"}), Settle("11   90100")},

    // Balance inquiry.
    {"BalanceVisa", [] { return Swiped(kTranBalance, "VISA"); },
     Record({kHeader, kBitmapSwiped, "51", "000", kTrack, kVisaRef + "A0VI000" + "A0681" + kA069, "90", "1", "00"}),
     Settle("51")},
    {"BalanceMastercardKeyed", [] { return Keyed(kTranBalance, "M/C"); },
     Record({kHeader, kBitmapKeyed, "51", "000", "5454545454545454", "1226",
             "A014P" + Blanks(45) + "A068210" + kA069, "01", "1", "00"}),
     Settle("51")},
    {"BalanceAmex", [] { return Swiped(kTranBalance, "AMEX"); },
     Record({kHeader, kBitmapSwiped, "51", "000", kTrack, kAmexRef + "A068210", "90", "1", "00"}), Settle("51")},
    {"BalanceDiscover", [] { return Swiped(kTranBalance, "DCVR"); },
     Record({kHeader, kBitmapSwiped, "51", "000", kTrack, "A0DS000A068210", "90", "1", "00"}), Settle("51")},
    {"BalanceOther", [] { return Swiped(kTranBalance, "OTHER"); },
     Record({kHeader, kBitmapSwipedNo21, "51", "000", kTrack, "90", "1", "00"}), Settle("51")},

    // Healthcare.
    {"FsaSaleVisa",
     [] {
         // Each FSA amount becomes a 20-character entry: 004, a letter, 840C, then the amount
         // zero-padded to 12 digits, so 500 gives 000000000500. These follow the S entry for the
         // whole amount, and the digit 3 before them counts the entries.
         CTransaction t = Swiped(kTranFsaSale, "VISA");
         t.fsaPrescription = "500";
         t.fsaVision = "250";
         return t;
     },
     Record({kHeader, kBitmapSwiped, "11", "1234", kTrack,
             "A014Y" + Blanks(19) + "M " + Zeros(24) + "A068211" + Blanks(8) + "3" + "004S840C" + kAmount12 +
                 "004U840C000000000500" + "004V840C000000000250" + "A0VI000" + kA069,
             "90", "1", "00"}),
     Settle("11")},
    {"FsaSaleMastercardClinicalBeforeDental",
     [] {
         // Clinical (W) is emitted before dental (X) even though dental is assigned first, so the
         // builder fixes the entry order.
         CTransaction t = Keyed(kTranFsaSale, "M/C");
         t.fsaDental = "100";
         t.fsaClinical = "200";
         return t;
     },
     Record({kHeader, kBitmapKeyed, "11", "1234", "5454545454545454", "1226",
             "A014P" + Blanks(19) + "M" + Blanks(25) + "A068211" + Blanks(8) + "3" + "004S840C" + kAmount12 +
                 "004W840C000000000200" + "004X840C000000000100",
             "01", "1", "00"}),
     Settle("11")},
    {"ReverseFsaSaleVisaWithTokenAfterPartial",
     [] {
         // originalToken replaces the account field with 19 blanks and is rebuilt as an R0SP group
         // whose entries 07 and 10 hold the parts around the |. The pAL-ending acqRefData comes
         // with an R053 group.
         CTransaction t = Keyed(kTranReverseFsaSale, "VISA", kVisaAccount);
         t.authCode = "A1B2C3";
         t.originalToken = "TK:ABC123|XYZ";
         t.acqRefData = "123456789012345678pAL";
         return t;
     },
     Record({kHeader, kBitmapKeyed22, "31", "1234", Blanks(19), "1226",
             "R014Y" + Blanks(19) + "M " + kAmount12 + kAmount12 + "A068211" + Blanks(8) + "1" + "004S840C" +
                 kAmount12 + "A0VI000" + kA069 + "R053" + kAmount12 +
                 // 15 + (2 + 3 + 6) + (2 + 3 + 3) = 34 characters
                 "R0SP034" + "010013060040001" + "07006ABC123" + "10003XYZ",
             "A1B2C3", "01", "1", "00"}),
     Settle("31")},
    {"ReverseFsaSaleMastercardSwiped",
     [] {
         // Mastercard puts 12 blanks where Visa repeats the amount, and the authorisation code
         // still follows field 21 as field 22.
         CTransaction t = Swiped(kTranReverseFsaSale, "M/C");
         t.authCode = "A1B2C3";
         return t;
     },
     Record({kHeader, kBitmapSwiped22, "31", "1234", kTrack,
             "R014P" + Blanks(19) + "M " + Blanks(12) + kAmount12 + "A068211" + Blanks(8) + "1" + "004S840C" +
                 kAmount12,
             "A1B2C3", "90", "1", "00"}),
     Settle("31")},
    {"FsaSaleAmexHasNoField21", [] { return Swiped(kTranFsaSale, "AMEX"); },
     Record({kHeader, kBitmapSwipedNo21, "11", "1234", kTrack, "90", "1", "00"}), Settle("11")},

    // Debit.
    {"DebitSaleWithCashBack", [] { return Debit(kTranDebitSale, "2000"); },
     // 3 4 | 21 | 29 30 31 + 0x01 | 35 36 37 38 39
     Record({kHeader, "\x70\x40\x48\x4F\x7E\x40\x40\x40", "13", "4000", kTrack, kPinKeyGroup + "A066000000", "90", "1",
             "00", "0123456789ABCDEF", "9", "231114221320", "736000", "2000"}),
     Settle("13")},
    {"DebitSaleWithToken", [] { return Debit(kTranDebitSale, "00"); },
     Record({kHeader, "\x70\x40\x48\x4F\x7C\x40\x40\x40", "11", "2000", kTrack,
             kPinKeyGroup + "A066000000" + kTokenRequest, "90", "1", "00", "0123456789ABCDEF", "9", "231114221320",
             "736000"}),
     Settle("11"), true},
    {"DebitReversalOfTrackWithCashBack",
     [] {
         // A debit reversal sends the stored responseRefNo as its reference field, and the 500
         // cash back appears as the final field with code 73 instead of 71.
         CTransaction t = Debit(kTranDebitReversal, "500");
         t.responseRefNo = "123456";
         return t;
     },
     Record({kHeader, "\x6C\x40\x48\x4F\x7E\x40\x40\x40", "73", "2500", kVisaAccount, "1225", kPinKeyGroup, "01", "1",
             "00", "0123456789ABCDEF", "9", "231114221320", "123456", "500"}),
     Settle("73")},
    {"DebitReversalWithoutEquals",
     [] {
         // Card data without the track separator is sent whole as one field; with no cash back the
         // code is 71 and the cash-back field is absent.
         CTransaction t = Debit(kTranDebitReversal, "00");
         t.cardData = "4111111111111111";
         t.responseRefNo = "123456";
         return t;
     },
     Record({kHeader, "\x70\x40\x48\x4F\x7C\x40\x40\x40", "71", "2000", "4111111111111111", kPinKeyGroup, "90", "1",
             "00", "0123456789ABCDEF", "9", "231114221320", "123456"}),
     Settle("71")},

    // Credit reversal.
    {"CreditReversalVisaPartialWithReference",
     [] {
         // The 1 at index 4 of "11AB190100" marks the original as partial, which adds the R053
         // group; the 20-character acqRefData fills R014 ahead of two blanks.
         CTransaction t = CreditReversal("VISA", "11AB190100");
         t.acqRefData = "ACQREF01234567890123";
         return t;
     },
     Record({kHeader, kBitmapKeyed22, "31", "1234", "5454545454545454", "1226",
             "R014ACQREF01234567890123" + Blanks(2) + kAmount12 + kAmount12 + "R053" + kAmount12, "654321", "90",
             "1", "00"}),
     Settle("31")},
    {"CreditReversalVisaWithoutReference", [] { return CreditReversal("VISA", "11   90100"); },
     Record({kHeader, kBitmapKeyed22, "31", "1234", "5454545454545454", "1226",
             "R014Y" + Blanks(21) + kAmount12 + kAmount12, "654321", "90", "1", "00"}),
     Settle("31")},
    {"CreditReversalMastercardTokenAndZip",
     [] {
         // The token blanks the account and adds R0SP, and field 45 follows from WithZip; the
         // trailing 01, 1, 00 come from characters 5 to 9 of "41   01100".
         CTransaction t = WithZip(CreditReversal("M/C", "41   01100"));
         t.originalToken = "TK:T1|S2";
         return t;
     },
     Record({kHeader, kBitmapKeyed22Zip, "31", "1234", Blanks(19), "1226",
             // 15 + (2 + 3 + 2) + (2 + 3 + 2) = 29 characters
             "R014P" + Blanks(33) + kAmount12 + "R0SP029" + "010013060040001" + "07002T1" + "10002S2", "654321",
             "01", "1", "00", kAddressField}),
     Settle("31")},
    {"CreditReversalMastercardWithReference",
     [] {
         // Mastercard's reference also takes 20 characters, followed by 12 blanks where Visa would
         // repeat the amount.
         CTransaction t = CreditReversal("M/C", "11   01100");
         t.acqRefData = "MCREF678901234567890";
         return t;
     },
     Record({kHeader, kBitmapKeyed22, "31", "1234", "5454545454545454", "1226",
             "R014MCREF678901234567890" + Blanks(2) + Blanks(12) + kAmount12, "654321", "01", "1", "00"}),
     Settle("31")},
    {"CreditReversalAmexKeepsEmptyField21", [] { return CreditReversal("AMEX", "11   90100"); },
     Record({kHeader, kBitmapKeyed22, "31", "1234", "5454545454545454", "1226", "", "654321", "90", "1", "00"}),
     Settle("31")},
    {"CreditReversalDiscoverPartial", [] { return CreditReversal("DCVR", "11  190100"); },
     Record({kHeader, kBitmapKeyed22, "31", "1234", "5454545454545454", "1226",
             "R014" + Blanks(34) + kAmount12 + "R053" + kAmount12, "654321", "90", "1", "00"}),
     Settle("31")},
    {"CreditReversalOtherWithoutSettleData", [] { return CreditReversal("OTHER", ""); },
     Record({kHeader, kBitmapKeyed22No21, "31", "1234", "5454545454545454", "1226", "654321", "  ", " ", "  "}),
     Settle("31")},
};

// Combines the record fixture, which supplies context_ and clock_, with gtest's parameter
// interface over RecordCase.
class HostRequestTest : public HostRecordFixture, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(HostRequestTest, BuildsTheRecordAndSettlementData) {
    const RecordCase& c = GetParam();
    // Set before the build, which reads context_.parameters to decide whether the token request
    // group is added.
    SetParameters({{13, c.useToken ? "Y" : "N"}});
    CTransaction t = c.make();
    // Seeded with junk so each case proves BuildHostRequest overwrites settleData instead of
    // leaving it.
    t.settleData = "stale settlement data";
    t.BuildHostRequest(context_.parameters, clock_);
    EXPECT_EQ(t.hostRequest, c.expectedRecord);
    EXPECT_EQ(t.settleData, c.expectedSettle);
}

INSTANTIATE_TEST_SUITE_P(Records, HostRequestTest, ::testing::ValuesIn(kRecords), test::CaseName());

// A clock that knows milliseconds, for the tenths digit of the debit reference.
class CMillisecondClock final : public IClock {
public:
    uint32_t TickCount() const override { return 0; }
    std::time_t WallTime() const override { return 1700000000; }
    // Only this method carries the extra 123 ms. The debit reference takes its tenths from it, so
    // the fixture clock's 736000 in the record cases becomes 736001 here.
    int64_t WallTimeMs() const override { return 1700000000123; }
};

TEST_F(HostRecordFixture, DebitReferenceCountsTenthsOfASecondAndIsKept) {
    CTransaction t = Debit(kTranDebitSale, "00");
    t.BuildHostRequest(context_.parameters, CMillisecondClock());
    // (1700000000123 ms + 11644473600000 ms from 1601) / 100 = 133444736001
    EXPECT_EQ(t.responseRefNo, "736001");
    // The quotient 133444736001 keeps its last six digits, and the reference also appears in the
    // record as its own field between FS separators.
    EXPECT_NE(t.hostRequest.find(kFsText + "736001" + kFsText), std::string::npos);
}

// A record sent again after a failed exchange (the dial retry) keeps its reference, so the
// reversal of the second attempt still carries it.
TEST_F(HostRecordFixture, ClearedHostResultsKeepTheDebitReferenceForTheReversal) {
    CTransaction t = Debit(kTranDebitSale, "00");
    t.BuildHostRequest(context_.parameters, CMillisecondClock());
    t.hostResponse = "answer";
    t.hostAuthCode = "123456";
    t.isApproved = true;
    // Clears the reply fields so the exchange can be repeated, but leaves responseRefNo as it was.
    t.ClearHostResults();
    EXPECT_TRUE(t.hostResponse.empty());
    EXPECT_TRUE(t.hostAuthCode.empty());
    EXPECT_FALSE(t.isApproved);
    EXPECT_EQ(t.responseRefNo, "736001");

    // Rebuilding the same transaction as a reversal sends the stored 736001 as its reference.
    t.tranCodeId = kTranDebitReversal;
    t.BuildHostRequest(context_.parameters, CMillisecondClock());
    EXPECT_NE(t.hostRequest.find(kFsText + "736001" + kFsText), std::string::npos);
}

// Adds fields out of order, including a repeated 21. Text emits them by ascending number with
// duplicates in insertion order, and adding 45 switches the bitmap to its eight-byte form.
TEST(HostFieldListTest, KeepsFieldsSortedAndAnnouncesThemInTheBitmap) {
    CHostFieldList fields;
    for (int n : {31, 3, 30, 21, 4, 29}) fields.Add(n, std::to_string(n));
    fields.Add(21, "21b");  // a repeated number goes after the first
    EXPECT_EQ(fields.Bitmap(), "\x70\x40\x48\x4E");
    EXPECT_EQ(fields.Text(), Record({"3", "4", "21", "21b", "29", "30", "31"}));
    fields.Add(45, "45");
    EXPECT_EQ(fields.Bitmap(), "\x70\x40\x48\x4F\x40\x48\x40\x40");
}

TEST(HostFieldListTest, BitsZeroAndOneAndNumbersOutOfRangeAnnounceNothing) {
    CHostFieldList fields;
    // Add accepts numbers in a byte's two leading positions (1, 2, 9, 10) and numbers outside 1 to
    // 64, but none of them sets a bit.
    for (int n : {1, 2, 9, 10, 0, 65, -3}) fields.Add(n, "x");
    EXPECT_EQ(fields.Bitmap(), "\x40\x40\x40\x40");
    fields.Add(33, "x");  // bit 0 of byte 4: nothing set, but the long form is used
    EXPECT_EQ(fields.Bitmap(), "\x40\x40\x40\x41\x40\x40\x40\x40");
    // 64 is the highest number the eight-byte bitmap announces, in the last position of its last
    // byte.
    fields.Add(64, "x");
    EXPECT_EQ(fields.Bitmap(), "\x40\x40\x40\x41\x40\x40\x40\x41");
}

}  // namespace
}  // namespace halvex::test

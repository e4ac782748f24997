/*
 * Drives CFieldListParser over field lists built from base requests and checks two things: the
 * return code each rule gives, and what an accepted request stores in CTransaction. Each case
 * starts from a base list and applies edits, where "-Key" drops a key and "Key=Value" sets one, so
 * a case differs from a valid request only in what it tests. Rows that break two rules at once pin
 * the order of the checks, because only the first failing rule's code is kept. The parser is built
 * with the context's parameters and open item count, so restaurant and batch-full cases set those
 * before parsing.
 */
#include "core/FieldListParser.h"

#include <gtest/gtest.h>

#include "core/CoreFixture.h"
#include "core/ReturnCodes.h"
#include "core/TranCodes.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// One rule case. It holds a base list and its edits, the return code expected (0 for accepted),
// the TranCode id an accepted request gets, whether parameter 7 is set to 1 first, and the open
// item count the parser sees.
struct ParseCase {
    const char* name;
    const std::vector<std::string>* base;
    std::initializer_list<std::string> edits;
    int expectedCode;  // 0: accepted
    int expectedId = 0;
    bool restaurant = false;
    int openItems = 0;
};

// gtest prints a parameter through PrintTo, so failure output shows the case name instead of the
// raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// One-letter aliases keep each row of the tables below on a single line.
const auto& K = kKeyedSale;
const auto& S = kSwipedSale;
const auto& D = kDebitSale;
const auto& R = kRecordVoid;
const auto& A = kAdmin;

const ParseCase kCases[] = {
    // Request level, in the order the checks run.
    {"TStreamMissing", &K, {"-TStream"}, 4019},
    {"TStreamUnknown", &K, {"TStream=Batch"}, 100221},
    {"MerchantMissing", &K, {"-MerchantID"}, 4018},
    {"MerchantBeforeClient", &K, {"-MerchantID", "-ClientID"}, 4018},
    {"ClientMissing", &K, {"-ClientID"}, 4201},
    {"LaneWithDash", &K, {"LaneID=LANE-1"}, 100257},
    {"LaneBeforeTranType", &K, {"LaneID=LANE-1", "-TranType"}, 100257},
    {"TranTypeMissing", &K, {"-TranType"}, 100201},
    {"InvoiceMissing", &K, {"-InvoiceNo"}, 4022},
    {"RefNoMissing", &K, {"-RefNo"}, 4023},
    {"InvoiceBeforeRefNo", &K, {"-InvoiceNo", "-RefNo"}, 4022},
    {"OriginalAuthorizedMalformed", &K, {"OriginalAuthorized=12.3"}, 100232},
    {"EncryptedFormatUnknown", &K, {"EncryptedFormat=Other"}, 100252},
    {"EncryptedBlockMissing", &K, {"EncryptedFormat=UniMagIIQpx", "EncryptedKey=00"}, 100254},
    {"EncryptedKeyMissing", &K, {"EncryptedFormat=UniMagIIQpx", "EncryptedBlock=00"}, 100255},
    {"TranTypeUnknown", &K, {"TranType=Check"}, 100201},
    {"RefNoBeforeTranTypeValue", &K, {"-RefNo", "TranType=Check"}, 4023},

    // Credit, in order.
    {"TranCodeMissing", &K, {"-TranCode"}, 100219},
    {"TranCodeUnknown", &K, {"TranCode=Refund"}, 100219},
    {"PreAuthRetail", &K, {"TranCode=PreAuth", "Authorize=20.00"}, 4021},
    {"AdjustRetail", &K, {"TranCode=Adjust", "AuthCode=123456"}, 4021},
    {"PreAuthRestaurant", &K, {"TranCode=PreAuth", "Authorize=20.00"}, 0, kTranPreAuth, true},
    {"TrackTooLong", &S, {"Track2=4111111111111111=251210112345678901234"}, 100212},
    {"AccountMissing", &K, {"-AcctNo"}, 100204},
    {"ExpiryMissing", &K, {"-ExpDate"}, 100205},
    {"ExpiryThreeCharacters", &K, {"ExpDate=122"}, 100205},
    {"ExpirySlashed", &K, {"ExpDate=12/25"}, 100205},
    {"AccountBeforeExpiry", &K, {"-AcctNo", "-ExpDate"}, 100204},
    {"FsaPrescription", &K, {"FSAPrescription=1"}, 100248},
    {"FsaVision", &K, {"FSAVision=1.0"}, 100249},
    {"FsaDental", &K, {"FSADental=abc"}, 100250},
    {"FsaClinical", &K, {"FSAClinical=1.2.3"}, 100251},
    {"FsaBeforeShortCard", &K, {"FSAPrescription=1", "AcctNo=4111111"}, 100248},
    {"CardTextShort", &K, {"AcctNo=4111111"}, 100204},
    {"PurchaseMissing", &K, {"-Purchase"}, 100211},
    {"PurchaseOneDecimal", &K, {"Purchase=12.3"}, 100211},
    {"PurchaseTenCharacters", &K, {"Purchase=1234567.89"}, 100211},
    {"GratuityMalformed", &K, {"Gratuity=1.0"}, 100210},
    {"GratuityTooLarge", &K, {"Gratuity=1000.00"}, 4215},
    {"GratuityLargestAccepted", &K, {"Gratuity=999.99"}, 0, kTranSale},
    {"AuthorisedZero", &K, {"Purchase=0.00"}, 100208},
    {"PreAuthAuthorizeMissing", &K, {"TranCode=PreAuth"}, 100208, 0, true},
    {"PreAuthPurchaseMissing", &K, {"TranCode=PreAuth", "Authorize=20.00", "-Purchase"}, 100211, 0, true},
    {"PreAuthAuthorizeZero", &K, {"TranCode=PreAuth", "Authorize=0.00"}, 100208, 0, true},
    {"ZeroAuthWithoutAmounts", &K, {"TranCode=ZeroAuth", "-Purchase"}, 0, kTranZeroAuth},
    {"BalanceWithoutPurchase", &K, {"TranCode=Balance", "-Purchase"}, 100211},
    {"BalancePurchaseUnchecked", &K, {"TranCode=Balance", "Purchase=x"}, 0, kTranBalance},
    {"AmexSixteenDigits", &K, {"AcctNo=3700000000000007"}, 4040},
    {"CardTypeBeforeAmount", &K, {"AcctNo=3700000000000007", "Purchase=1"}, 100211},
    {"CheckDigit", &K, {"AcctNo=4111111111111112"}, 4017},
    {"CheckDigitBeforeAuthCode", &K, {"TranCode=VoidSale", "AcctNo=4111111111111112"}, 4017},
    {"VoidSaleAuthCodeMissing", &K, {"TranCode=VoidSale"}, 100206},
    {"VoiceAuthAuthCodeMissing", &K, {"TranCode=VoiceAuth"}, 100206},
    {"ReverseFsaAuthCodeMissing", &K, {"TranCode=ReverseFSASale"}, 100206},
    {"CaptureAuthCodeMissing", &K, {"TranCode=PreAuthCapture"}, 100206, 0, true},
    {"ReturnNeedsNoAuthCode", &K, {"TranCode=Return"}, 0, kTranReturn},
    {"SaleBatchFull", &K, {}, 4050, 0, false, 975},
    {"SaleBelowBatchFull", &K, {}, 0, kTranSale, false, 974},
    {"ReturnBatchFull", &K, {"TranCode=Return"}, 4050, 0, false, 975},
    {"VoidSaleBatchFull", &K, {"TranCode=VoidSale", "AuthCode=123456"}, 0, kTranVoidSale, false, 975},
    {"CaptureBatchFull", &K, {"TranCode=PreAuthCapture", "AuthCode=1"}, 0, kTranPreAuthCapture, true, 975},
    {"AuthCodeBeforeBatchFull", &K, {"TranCode=VoiceAuth"}, 100206, 0, false, 975},
    {"SwipedSale", &S, {}, 0, kTranSale},
    {"FsaSale", &S, {"TranCode=FSASale", "FSAPrescription=5.00"}, 0, kTranFsaSale},

    // Record-number operations.
    {"RecordVoid", &R, {}, 0, kTranVoidSaleByRecordNo},
    {"RecordNoMissing", &R, {"-RecordNo"}, 100231},
    {"RecordNoEmpty", &R, {"RecordNo="}, 100231},
    {"RecordPurchaseMissing", &R, {"-Purchase"}, 100211},
    {"RecordPurchaseBeforeRecordNo", &R, {"-Purchase", "-RecordNo"}, 100211},
    {"RecordGratuityMalformed", &R, {"Gratuity=5"}, 100210},
    {"RecordGratuityTooLarge", &R, {"Gratuity=1000.00", "-RecordNo"}, 4215},
    {"RecordAdjustRetail", &R, {"TranCode=AdjustByRecordNo"}, 0, kTranAdjustByRecordNo},
    {"RecordIgnoresBatchFull", &R, {}, 0, kTranVoidSaleByRecordNo, false, 975},

    // Debit.
    {"DebitSale", &D, {}, 0, kTranDebitSale},
    {"DebitReturn", &D, {"TranCode=Return"}, 100219},
    {"DebitTrackMissing", &D, {"-Track2"}, 100212},
    {"DebitTrackShort", &D, {"Track2=4111111"}, 100212},
    {"DebitTrackTooLong", &D, {"Track2=4111111111111111=251210112345678901234"}, 100212},
    {"DebitPurchaseMissing", &D, {"-Purchase"}, 100211},
    {"DebitCashBackTooLarge", &D, {"CashBack=1000.00"}, 100209},
    {"DebitCashBackLargestAccepted", &D, {"CashBack=999.99"}, 0, kTranDebitSale},
    {"DebitCashBackMalformed", &D, {"CashBack=5"}, 100209},
    {"DebitAuthorisedZero", &D, {"Purchase=0.00", "-CashBack"}, 100208},
    {"DebitPinBlockShort", &D, {"PINBlock=0123456789ABCDE"}, 100213},
    {"DebitPinBeforeKey", &D, {"-PINBlock", "-DervdKey"}, 100213},
    {"DebitKeyShort", &D, {"DervdKey=FFFF9876543210E"}, 100214},
    {"DebitKeyLong", &D, {"DervdKey=FFFF9876543210E000012"}, 100214},
    {"DebitBatchFull", &D, {}, 4050, 0, false, 975},
    {"DebitNoCheckDigit", &D, {"Track2=4111111111111112=2512"}, 0, kTranDebitSale},

    // Batch administration.
    {"AdminTranCodeMissing", &A, {"-TranCode"}, 100219},
    {"AdminUnknown", &A, {"TranCode=Settle"}, 100219},
    {"AdminWrongTranType", &A, {"TranType=Credit"}, 100219},
    {"AdminTranTypeMissing", &A, {"-TranType"}, 100219},
    {"BatchSummary", &A, {}, 0, kTranBatchSummary},
    {"BatchClose", &A, {"TranCode=BatchClose"}, 0, kTranBatchClose},
    {"DeleteHolds", &A, {"TranCode=DeleteHolds"}, 0, kTranDeleteHolds},
    {"ServerVersionWithoutTranType", &A, {"TranCode=ServerVersion", "-TranType"}, 0, kTranServerVersion},
    {"ServerVersionAnyTranType", &A, {"TranCode=ServerVersion", "TranType=Credit"}, 0, kTranServerVersion},
    {"AdminNeedsNoInvoice", &A, {"-InvoiceNo"}, 0, kTranBatchSummary},
};

// The fixture supplies context_, whose crypto service, parameters and open item counter the parser
// is built with.
class FieldListParserTest : public CoreFixture, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(FieldListParserTest, AcceptsOrRejectsWithTheFirstFailingRule) {
    const ParseCase& c = GetParam();
    // Setting parameter 7 to 1 admits PreAuth, Adjust and the Authorize amount. Without it,
    // PreAuthRetail and AdjustRetail get 4021; with it, PreAuthRestaurant is accepted.
    if (c.restaurant) SetParameters({{7, "1"}});
    // The count reaches the parser through Get when it is constructed, so it has to be set before
    // that.
    context_.openItems.Set(c.openItems);
    CTransaction t;
    t.kind = kKindParsed;
    // Parse writes its outcome into t: either a tranCodeId and name, or a return code with
    // tranCodeId left at 0.
    CFieldListParser(t, context_.crypto, context_.parameters, context_.openItems.Get())
        .Parse(FieldList(*c.base, c.edits));
    if (c.expectedCode == 0) {
        // An accepted request still holds kRcInvalidCommandFormat as its return code, so
        // acceptance shows in tranCodeId and its name, not in returnCode.
        EXPECT_EQ(t.returnCode, kRcInvalidCommandFormat);
        EXPECT_EQ(t.tranCodeId, c.expectedId);
        EXPECT_EQ(t.tranCodeName, TranCodeName(c.expectedId));
    } else {
        EXPECT_EQ(t.returnCode, c.expectedCode);
        // A rejection must not leave a partly set TranCode id behind.
        EXPECT_EQ(t.tranCodeId, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, FieldListParserTest, ::testing::ValuesIn(kCases), test::CaseName());

// What an accepted request stores.
struct StoredCase {
    const char* name;
    const std::vector<std::string>* base;
    std::initializer_list<std::string> edits;
    // Points to the CTransaction string member the row reads, so one table covers every stored
    // field; the test reads it as t.*c.field.
    std::string CTransaction::*field;
    const char* expected;
    bool restaurant = false;
};

// Purchase 12.34 with Gratuity 1.00 stores 1234 and 100 and authorizes 1334. Purchase 0.05 keeps
// its digits as 005, but the authorized sum is written plainly as 5. Track
// 4111111111111111=2512101 gives the account before the equals sign and expiry 2512 turned to
// 1225, while keyed card data is account, \x1c, expiry. TerminalID, Name, OperatorID and AuthCode
// keep their first 24, 30, 20 and 6 characters; InvoiceNo and RefNo keep their last 10 and 16. The
// lane key is the last eight characters of ClientID or LaneID.
const StoredCase kStored[] = {
    {"TrackAccount", &S, {}, &CTransaction::account, "4111111111111111"},
    {"TrackExpiryTurned", &S, {}, &CTransaction::expDate, "1225"},
    {"TrackCardData", &S, {}, &CTransaction::cardData, "4111111111111111=2512101"},
    {"TrackWithoutExpiry", &S, {"Track2=4111111111111111=251"}, &CTransaction::expDate, ""},
    {"TrackWithoutEquals", &S, {"Track2=4111111111111111"}, &CTransaction::account, "4111111111111111"},
    {"KeyedCardData",
     &K,
     {},
     &CTransaction::cardData,
     "4111111111111111\x1c"
     "1225"},
    {"KeyedExpiryAsSent", &K, {}, &CTransaction::expDate, "1225"},
    {"KeyedZip", &K, {"Zip=30301", "Address=1 Main St"}, &CTransaction::avsZip, "30301"},
    {"KeyedAddress", &K, {"Zip=30301", "Address=1 Main St"}, &CTransaction::avsAddress, "1 Main St"},
    {"AddressNeedsZip", &K, {"Address=1 Main St"}, &CTransaction::avsAddress, ""},
    {"SwipedIgnoresZip", &S, {"Zip=30301"}, &CTransaction::avsZip, ""},
    {"CardType", &K, {}, &CTransaction::cardType, "VISA"},
    {"PurchaseCents", &K, {"Gratuity=1.00"}, &CTransaction::purchaseAmount, "1234"},
    {"GratuityCents", &K, {"Gratuity=1.00"}, &CTransaction::gratuityAmount, "100"},
    {"AuthorisedSum", &K, {"Gratuity=1.00"}, &CTransaction::authorizeAmount, "1334"},
    {"SmallPurchaseKeepsDigits", &K, {"Purchase=0.05"}, &CTransaction::purchaseAmount, "005"},
    {"SmallAuthorisedPlain", &K, {"Purchase=0.05"}, &CTransaction::authorizeAmount, "5"},
    {"RetailIgnoresAuthorize", &K, {"Authorize=20.00"}, &CTransaction::authorizeAmount, "1234"},
    {"RestaurantAuthorize", &K, {"Authorize=20.00"}, &CTransaction::authorizeAmount, "2000", true},
    {"RestaurantMalformedAuthorize", &K, {"Authorize=20"}, &CTransaction::authorizeAmount, "1234", true},
    {"PreAuthTakesAuthorize",
     &K,
     {"TranCode=PreAuth", "Authorize=20.00"},
     &CTransaction::authorizeAmount,
     "2000",
     true},
    {"ZeroAuthPurchase", &K, {"TranCode=ZeroAuth"}, &CTransaction::purchaseAmount, "0"},
    {"ZeroAuthGratuity", &K, {"TranCode=ZeroAuth", "Gratuity=1.00"}, &CTransaction::gratuityAmount, ""},
    {"BalanceAuthorised", &K, {"TranCode=Balance"}, &CTransaction::authorizeAmount, "0"},
    {"AdjustWrittenAsCapture",
     &K,
     {"TranCode=Adjust", "AuthCode=123456"},
     &CTransaction::tranCodeName,
     "PreAuthCapture",
     true},
    {"AuthCodeFirstSix", &K, {"TranCode=VoidSale", "AuthCode=ABCDEFGH"}, &CTransaction::authCode, "ABCDEF"},
    {"AuthCodeNotTakenForSale", &K, {"AuthCode=ABCDEF"}, &CTransaction::authCode, ""},
    {"OriginalAuthorizedCents", &K, {"OriginalAuthorized=10.00"}, &CTransaction::originalAuthorized, "1000"},
    {"FsaCents", &K, {"FSADental=3.50"}, &CTransaction::fsaDental, "350"},
    {"TerminalFirst24",
     &K,
     {"TerminalID=ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
     &CTransaction::terminalId,
     "ABCDEFGHIJKLMNOPQRSTUVWX"},
    {"NameFirst30",
     &K,
     {"Name=0123456789012345678901234567890123"},
     &CTransaction::cardholderName,
     "012345678901234567890123456789"},
    {"OperatorFirst20", &K, {"OperatorID=0123456789012345678901"}, &CTransaction::operatorId, "01234567890123456789"},
    {"InvoiceLast10", &K, {"InvoiceNo=ABCDEFGHIJKL"}, &CTransaction::invoiceNo, "CDEFGHIJKL"},
    {"RefNoLast16", &K, {"RefNo=0123456789ABCDEFGH"}, &CTransaction::refNo, "23456789ABCDEFGH"},
    {"MemoKeepsEquals", &K, {"Memo=a=b"}, &CTransaction::memo, "a=b"},
    {"PieceWithoutEqualsIgnored", &K, {"Memo", "garbage"}, &CTransaction::memo, ""},
    {"ClientWhole", &K, {"ClientID=INSTALL-0000123456"}, &CTransaction::clientId, "INSTALL-0000123456"},
    {"LaneKeyFromClient", &K, {"ClientID=INSTALL-0000123456"}, &CTransaction::laneKey, "00123456"},
    {"LaneKeyFromLane", &K, {"LaneID=Lane0000012345"}, &CTransaction::laneKey, "00012345"},
    {"MerchantWhole", &K, {}, &CTransaction::merchantId, "123456"},
    {"CvvTaken", &K, {"CVVData=123"}, &CTransaction::cvvData, "123"},
    {"AcqRefTaken", &K, {"AcqRefData=K1234"}, &CTransaction::acqRefData, "K1234"},
    {"RecordNoTaken", &R, {}, &CTransaction::recordNo, "00012"},
    {"RecordCardType", &R, {}, &CTransaction::cardType, "UNDETERMINED"},
    {"RecordAuthorised", &R, {"Gratuity=2.00"}, &CTransaction::authorizeAmount, "1434"},
    {"DebitAccount", &D, {}, &CTransaction::account, "4111111111111111"},
    {"DebitAccountWithoutEquals", &D, {"Track2=4111111111111111"}, &CTransaction::account, ""},
    {"DebitCardType", &D, {}, &CTransaction::cardType, "Debit"},
    {"DebitAuthorised", &D, {}, &CTransaction::authorizeAmount, "2500"},
    {"DebitName", &D, {}, &CTransaction::tranCodeName, "Sale"},
    {"DebitPinBlock", &D, {}, &CTransaction::pinBlock, "0123456789ABCDEF"},
    {"DebitKey", &D, {}, &CTransaction::derivedKey, "FFFF9876543210E00001"},
    {"AdminStream", &A, {}, &CTransaction::streamType, "Admin"},
};

// Names the case in failure output, as for ParseCase.
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class FieldListStoredTest : public CoreFixture, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(FieldListStoredTest, StoresTheField) {
    const StoredCase& c = GetParam();
    // Restaurant rows need parameter 7 for Authorize to be taken: RestaurantAuthorize stores 2000,
    // while RetailIgnoresAuthorize keeps the purchase amount 1234.
    if (c.restaurant) SetParameters({{7, "1"}});
    CTransaction t;
    CFieldListParser(t, context_.crypto, context_.parameters, context_.openItems.Get())
        .Parse(FieldList(*c.base, c.edits));
    // Stops on a rejected request, since its fields would not be what an accepted request stores;
    // the message shows which code rejected it.
    ASSERT_NE(t.tranCodeId, 0) << "rejected with " << t.returnCode;
    EXPECT_EQ(t.*c.field, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldListStoredTest, ::testing::ValuesIn(kStored), test::CaseName());

TEST_F(CoreFixture, RepeatedKeyLastWins) {
    CTransaction t;
    // FieldList replaces a key it already has, so the repeat is joined on by hand.
    CFieldListParser(t, context_.crypto, context_.parameters, context_.openItems.Get())
        .Parse(FieldList(kKeyedSale, {"Memo=first", "Memo2=other"}) + kFs + "Memo=second");
    ASSERT_NE(t.tranCodeId, 0) << "rejected with " << t.returnCode;
    // The later Memo wins, matching SplitFields below, which keeps the last value of a repeated
    // key.
    EXPECT_EQ(t.memo, "second");
}

// Flags need exact values: Duplicate=Override sets isDuplicateOverride, but "override" in lower
// case does not. CVVData with an empty value still sets hasCvv, while an empty Zip leaves hasZip
// false.
TEST_F(CoreFixture, FlagsAndClassesOfAcceptedRequests) {
    CTransaction swiped;
    CFieldListParser(swiped, context_.crypto, context_.parameters, context_.openItems.Get())
        .Parse(FieldList(kSwipedSale,
                         {"Duplicate=Override", "PartialAuth=Allow", "AccountSource=Contactless", "CVVData="}));
    EXPECT_TRUE(swiped.isSwiped);
    EXPECT_TRUE(swiped.isDuplicateOverride);
    EXPECT_TRUE(swiped.allowPartialAuth);
    EXPECT_TRUE(swiped.isContactless);
    EXPECT_TRUE(swiped.hasCvv);
    EXPECT_FALSE(swiped.hasZip);

    CTransaction keyed;
    CFieldListParser(keyed, context_.crypto, context_.parameters, context_.openItems.Get())
        .Parse(FieldList(kKeyedSale, {"Zip=", "Duplicate=override"}));
    EXPECT_FALSE(keyed.isSwiped);
    EXPECT_FALSE(keyed.hasZip);
    EXPECT_FALSE(keyed.isDuplicateOverride);
    EXPECT_FALSE(keyed.allowPartialAuth);

    CTransaction fsa;
    CFieldListParser(fsa, context_.crypto, context_.parameters, context_.openItems.Get())
        .Parse(FieldList(kKeyedSale, {"TranCode=FSASale"}));
    // FSASale allows a partial approval even without PartialAuth=Allow in the request.
    EXPECT_TRUE(fsa.allowPartialAuth);

    CTransaction debit;
    CFieldListParser(debit, context_.crypto, context_.parameters, context_.openItems.Get())
        .Parse(FieldList(kDebitSale));
    EXPECT_EQ(debit.accountClass, kAccountDebit);
    EXPECT_TRUE(debit.isSwiped);

    CTransaction close;
    close.kind = kKindParsed;
    CFieldListParser(close, context_.crypto, context_.parameters, context_.openItems.Get())
        .Parse(FieldList(kAdmin, {"TranCode=BatchClose"}));
    // BatchClose turns a parsed request into kKindExclusive with the batch admin class, while
    // BatchSummary stays kKindParsed and is classed as credit.
    EXPECT_EQ(close.kind, kKindExclusive);
    EXPECT_EQ(close.accountClass, kAccountBatchAdmin);

    CTransaction summary;
    summary.kind = kKindParsed;
    CFieldListParser(summary, context_.crypto, context_.parameters, context_.openItems.Get()).Parse(FieldList(kAdmin));
    EXPECT_EQ(summary.kind, kKindParsed);
    EXPECT_EQ(summary.accountClass, kAccountCredit);
}

// SplitFields cuts at each \x1c and splits a piece at its first equals sign, so B keeps x=y.
// Pieces without an equals sign, here C and the empty piece, are dropped. An empty key or value is
// kept, and the later A overwrites the earlier one.
TEST(FieldListSplitTest, SplitsAtTheFirstEqualsAndKeepsTheLastRepeat) {
    const std::string list =
        std::string("A=1") + kFs + "B=x=y" + kFs + "C" + kFs + "A=2" + kFs + kFs + "=empty" + kFs + "D=";
    const auto fields = CFieldListParser::SplitFields(list);
    const std::map<std::string, std::string> expected = {{"A", "2"}, {"B", "x=y"}, {"", "empty"}, {"D", ""}};
    EXPECT_EQ(fields, expected);
}

}  // namespace
}  // namespace halvex::test

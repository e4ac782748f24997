/*
 * Checks the settlement record builders byte for byte against expected text. FieldBitmap turns a
 * set of field numbers into printable characters, and SettleDetailRecord writes one item as
 * separator-joined fields led by that bitmap. CreditAddendum builds the card-specific extra field,
 * and the header and trailer frame a batch. Every detail case starts from one keyed Visa item and
 * changes a few members, so each expected record differs from the first only where the change
 * reaches.
 */
#include <gtest/gtest.h>

#include <string>

#include "batch/SettlementRecords.h"
#include "support/CaseName.h"

namespace halvex::test {
namespace {

// FS separates the fields of a record; GS follows each part inside the Amex addendum.
const std::string FS = "\x1C";
const std::string GS = "\x1D";

// Field n sets bit n-1, so Fields({24, 27}) is (1 << 23) | (1 << 26).
uint64_t Fields(std::initializer_list<int> numbers) {
    uint64_t set = 0;
    for (int n : numbers) set |= uint64_t{1} << (n - 1);
    return set;
}

struct BitmapCase {
    const char* name;
    uint64_t fields;
    std::string bitmap;
};

class FieldBitmapTest : public testing::TestWithParam<BitmapCase> {};

TEST_P(FieldBitmapTest, SetsTheFieldBitsInPrintableCharacters) {
    EXPECT_EQ(FieldBitmap(GetParam().fields), GetParam().bitmap);
}

// Sets with no field above 32 give four characters and sets with one above 32 give eight, as field
// 64 alone shows; an empty set is four '@'.
INSTANTIATE_TEST_SUITE_P(Settlement, FieldBitmapTest,
                         testing::Values(BitmapCase{"NoFields", 0, "@@@@"},
                                         BitmapCase{"Trailer", Fields({24, 27}), "@@A`"},
                                         BitmapCase{"KeyedCredit", Fields({3, 5, 6, 7, 22, 23}), "n@F@"},
                                         BitmapCase{"AboveThirtyTwo", Fields({3, 4, 22, 23, 36, 38, 39}), "p@FAV@@@"},
                                         BitmapCase{"HighestField", Fields({64}), "@@@A@@@A"}),
                         CaseName());

SettlementItem KeyedVisa() {
    SettlementItem item;
    item.cardType = "VISA";
    item.accountSource = "K";
    item.settleData = "01";
    item.authCents = 1000;
    item.purchaseCents = 1000;
    item.netDate = "041215";
    item.authCode = "123456";
    item.account = "4111111111111111";
    item.expiry = "1225";
    return item;
}

struct DetailCase {
    const char* name;
    SettlementItem item;
    int recordNo;
    bool restaurant;
    std::string record;
};

// The item is taken by value, so the change lands on a copy and KeyedVisa stays the same base for
// every case; the capture-less lambdas below convert to this function pointer.
SettlementItem With(SettlementItem item, void (*change)(SettlementItem&)) {
    change(item);
    return item;
}

const std::string kVisaAddendum =
    "S014"
    "ABCDEFGHIJKLMNOPQRST"
    " A"
    "000000000400"
    "000000000400"
    "S0VI004CR"
    "AB";
const std::string kTokenAddendum =
    "S0SP037"
    "01001306004000107009"
    "4111TOKEN"
    "10003XYZ";

// The net date keeps the first four characters of netDate (041215 gives 0412), and the record
// number ends the record unpadded.
const DetailCase kDetailCases[] = {
    {"KeyedCredit", KeyedVisa(), 1, false,
     "n@F@" + FS + "01" + FS + "1000" + FS + "4111111111111111" + FS + "1225" + FS + "0412" + FS + "123456" + FS + "1" +
         FS},
    {"SwipedMastercardRecordThousand",
     With(KeyedVisa(),
          [](SettlementItem& i) {
              // A swiped card (source M) writes account=expiry in one field, with expiry 1225
              // written as 2512 here; record number 1000 comes out as its last three digits, 000.
              i.cardType = "M/C";
              i.accountSource = "M";
              i.account = "5454545454545454";
              i.ps2000Data = "ABCDEFGHIJKLMNOPQRST";
          }),
     1000, false,
     "r@N@" + FS + "01" + FS + "1000" + FS + "5454545454545454=2512" + FS + "0412" + FS + "S014ABCDEFGHIJKLMNOPQRST" +
         std::string(14, ' ') + "000000001000" + FS + "123456" + FS + "000" + FS},
    {"VisaReturnAddendum",
     With(KeyedVisa(),
          [](SettlementItem& i) {
              // Negative amounts are written as their absolute value (-400 gives 400 and
              // 000000000400); settleData 16AB puts 16 in its field and AB at the end of the
              // addendum, and the empty auth code leaves its field out.
              i.settleData = "16AB";
              i.authCents = -400;
              i.purchaseCents = -400;
              i.authCode.clear();
              i.ps2000Data = "ABCDEFGHIJKLMNOPQRST";
          }),
     2, false,
     "n@J@" + FS + "16" + FS + "400" + FS + "4111111111111111" + FS + "1225" + FS + "0412" + FS + kVisaAddendum + FS +
         "2" + FS},
    {"RestaurantAmex",
     With(KeyedVisa(),
          [](SettlementItem& i) {
              // The amount is auth plus gratuity, 1000 + 200 = 1200, and only the invoice's last
              // ten characters are kept. The addendum length 033 counts 01, the first 15
              // characters of ps2000Data, GS, 02, the remaining 12 and GS: 2 + 15 + 1 + 2 + 12 + 1
              // = 33.
              i.cardType = "AMEX";
              i.gratuityCents = 200;
              i.operatorId = "7";
              i.invoiceNo = "INV123456789012";
              i.authCode.clear();
              i.ps2000Data = "123456789012345ABCDEFGHIJKL";
          }),
     3, true,
     "nxJ@" + FS + "01" + FS + "1200" + FS + "4111111111111111" + FS + "1225" + FS + "0412" + FS + "200" + FS + "700" +
         FS + "3456789012" + FS + "S0AX03301123456789012345" + GS + "02ABCDEFGHIJKL" + GS + FS + "3" + FS},
    {"TokenCredit",
     With(KeyedVisa(),
          [](SettlementItem& i) {
              // With a token the account field is 19 spaces, and 037 in the addendum counts the 20
              // + 9 + 8 characters after it.
              i.accountSource = "M";
              i.account.clear();
              i.isToken = true;
              i.token = "4111TOKEN";
              i.tokenSecond = "XYZ";
          }),
     4, false,
     "n@N@" + FS + "01" + FS + "1000" + FS + std::string(19, ' ') + FS + "1225" + FS + "0412" + FS + kTokenAddendum +
         FS + "123456" + FS + "4" + FS},
    {"DebitWithCashBack",
     With(KeyedVisa(),
          [](SettlementItem& i) {
              // The amount is purchase plus cash back, 2000 + 500 = 2500, the reference is
              // zero-padded to six digits, and the bitmap is the one the AboveThirtyTwo case
              // builds. The expiry follows the account unchanged as 1225, unlike the Mastercard
              // case.
              i.cardType = "Debit";
              i.accountSource = "M";
              i.purchaseCents = 2000;
              i.cashBackCents = 500;
              i.reference = "123";
          }),
     5, true,
     "p@FAV@@@" + FS + "01" + FS + "2500" + FS + "4111111111111111=1225" + FS + "123456" + FS + "5" + FS + "9" + FS +
         "000123" + FS + "500" + FS},
};

class SettleDetailRecordTest : public testing::TestWithParam<DetailCase> {};

TEST_P(SettleDetailRecordTest, WritesTheRecordByteForByte) {
    const DetailCase& c = GetParam();
    EXPECT_EQ(SettleDetailRecord(c.item, c.recordNo, c.restaurant), c.record);
}

INSTANTIATE_TEST_SUITE_P(Settlement, SettleDetailRecordTest, testing::ValuesIn(kDetailCases), CaseName());

TEST(SettlementRecords, VisaAddendumHasItsSixtyOneCharacters) {
    // 4 + 20 + 2 + 12 + 12 + 9 + 2 = 61; the item is the return case's.
    EXPECT_EQ(kVisaAddendum.size(), 4u + 20 + 2 + 12 + 12 + 9 + 2);
    EXPECT_EQ(CreditAddendum(kDetailCases[2].item), kVisaAddendum);
}

TEST(SettlementRecords, HeaderEndsWithItsRecordCode) {
    // The two arguments are joined directly after E., followed by the empty bitmap and record code
    // 98.
    EXPECT_EQ(SettleHeaderRecord("123456789012", "1234567"), "E.1234567890121234567" + FS + "@@@@" + FS + "98");
}

struct TrailerCase {
    const char* name;
    int count;
    int64_t net;
    std::string record;
};

class SettleTrailerRecordTest : public testing::TestWithParam<TrailerCase> {};

TEST_P(SettleTrailerRecordTest, CarriesCountAndAbsoluteTotal) {
    EXPECT_EQ(SettleTrailerRecord(GetParam().count, GetParam().net), GetParam().record);
}

// Every trailer carries the Trailer bitmap (fields 24 and 27). The count keeps its last three
// digits (1000 gives 000), and the total is the absolute value cut to its last eight digits, so
// 123456789012 gives 56789012.
INSTANTIATE_TEST_SUITE_P(Settlement, SettleTrailerRecordTest,
                         testing::Values(TrailerCase{"SaleAndReturn", 3, 600,
                                                     "B.99" + FS + "@@A`" + FS + "99" + FS + "003" + FS + "00000600"},
                                         TrailerCase{"OnlyReturn", 1, -400,
                                                     "B.99" + FS + "@@A`" + FS + "99" + FS + "001" + FS + "00000400"},
                                         TrailerCase{"CutToLastDigits", 1000, 123456789012,
                                                     "B.99" + FS + "@@A`" + FS + "99" + FS + "000" + FS + "56789012"}),
                         CaseName());

}  // namespace
}  // namespace halvex::test

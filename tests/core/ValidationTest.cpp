/*
 * Checks two validation helpers against tables of expectations. CardTypeOf must classify an
 * account number by its leading digits together with its length. IsBatchFull must refuse only the
 * transaction codes that add an item to the batch, and only once the item count has reached
 * kBatchFullItems.
 */
#include "core/Validation.h"

#include <gtest/gtest.h>

#include "core/TranCodes.h"

namespace halvex {
namespace {

TEST(ValidationTest, CardTypeFromLeadingDigitsAndLength) {
    struct Case {
        const char* account;
        const char* type;
    };
    // Neighbouring rows differ by one prefix digit or one digit of length, so each pair pins a
    // boundary. For example, 2720990000000000 is still M/C while 2721000000000000 is OTHER, and a
    // 15-digit 2221 prefix is OTHER. A non-digit after a leading 4 still gives VISA at 16
    // characters, while one inside the 6011 prefix gives OTHER.
    const Case cases[] = {
        {"2221000000000009", "M/C"},     {"2720990000000000", "M/C"},
        {"2721000000000000", "OTHER"},   {"222100000000000", "OTHER"},
        {"370000000000002", "AMEX"},     {"340000000000000", "AMEX"},
        {"3700000000000007", "OTHER"},   {"350000000000000", "OTHER"},
        {"36000000000008", "DCVR"},      {"3528000000000007", "DCVR"},
        {"3000000000000000", "DCVR"},    {"3590000000000000", "OTHER"},
        {"3158000000000000", "DCVR"},    {"3337000000000000", "DCVR"},
        {"3350000000000000", "OTHER"},   {"4000000000006", "VISA"},
        {"4111111111111111", "VISA"},    {"4000000000000000006", "VISA"},
        {"41111111111111", "OTHER"},     {"5500000000000004", "M/C"},
        {"550000000000000", "OTHER"},    {"6011000000000004", "DCVR"},
        {"6011000000000000001", "DCVR"}, {"6011", "OTHER"},
        {"6221260000000000", "DCVR"},    {"6221250000000000", "OTHER"},
        {"6210940000000000", "DCVR"},    {"6500000000000000", "DCVR"},
        {"8100000000000002", "DCVR"},    {"810000000000000", "OTHER"},
        {"8171990000000000", "DCVR"},    {"8172000000000000", "OTHER"},
        {"1234567890123456", "OTHER"},   {"", "OTHER"},
        {"4x11111111111111", "VISA"},    {"6x11000000000004", "OTHER"},
    };
    // Streaming the account into the failure message names the row that failed.
    for (const Case& c : cases) EXPECT_EQ(CardTypeOf(c.account), c.type) << c.account;
}

TEST(ValidationTest, BatchFullRefusesOnlyWorkThatAddsToTheBatch) {
    for (int id : {kTranSale, kTranReturn, kTranVoiceAuth, kTranAuthOnly, kTranZeroAuth, kTranPreAuth, kTranFsaSale,
                   kTranDebitSale}) {
        EXPECT_TRUE(IsBatchFull(id, kBatchFullItems)) << id;
    }
    for (int id : {kTranVoidSale, kTranVoidReturn, kTranPreAuthCapture, kTranVoidSaleByRecordNo, kTranBalance,
                   kTranReverseFsaSale, kTranBatchClose}) {
        EXPECT_FALSE(IsBatchFull(id, kBatchFullItems)) << id;
    }
    // The limit takes effect exactly at kBatchFullItems: one item below it, or an empty batch, is
    // not full even for a sale.
    EXPECT_FALSE(IsBatchFull(kTranSale, kBatchFullItems - 1));
    EXPECT_FALSE(IsBatchFull(kTranSale, 0));
}

}  // namespace
}  // namespace halvex

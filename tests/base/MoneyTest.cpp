/*
 * Checks the amount helpers: a strict check of amount text, conversions between text with a point
 * and text or integers of cents, and formatting of cents back with a point.
 */
#include "base/Money.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// Well formed means digits, a point and exactly two decimals, with an optional leading minus only.
// The integer part may be empty, as in ".05", and is limited to six digits, or four after a minus.
TEST(AmountTest, WellFormedAmounts) {
    struct Case {
        const char* text;
        bool wellFormed;
    };
    const Case cases[] = {
        {"12.34", true},  {"0.05", true},        {".05", true},        {"123456.78", true},
        {"-12.34", true}, {"-1234.56", true},    {"-12345.67", false}, {"12.3", false},
        {"12", false},    {"1234567.89", false}, {"1.2.3", false},     {"12,34", false},
        {"+1.00", false}, {"", false},           {"1.00 ", false},     {"1a.00", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWellFormedAmount(c.text), c.wellFormed) << c.text;
}

// ToCents removes the point and either sign and keeps leading zeros, so "0.05" gives "005"; with
// no digits it gives "00". CentsValue reads empty as 0 and saturates at INT64_MAX.
TEST(AmountTest, CentsDropPointAndSign) {
    EXPECT_EQ(ToCents("12.34"), "1234");
    EXPECT_EQ(ToCents("0.05"), "005");
    EXPECT_EQ(ToCents("-1.00"), "100");
    EXPECT_EQ(ToCents("+1.00"), "100");
    EXPECT_EQ(ToCents(""), "00");
    EXPECT_EQ(ToCents("-."), "00");
    EXPECT_EQ(CentsValue("005"), 5);
    EXPECT_EQ(CentsValue(""), 0);
    EXPECT_EQ(CentsValue("99999999999999999999999"), INT64_MAX);
}

// Blanks are ignored. Without a point, the last two digits are the fraction, padded to "0.00".
// With a point, the fraction is padded or cut, not rounded, so "12.345" gives 12.34.
TEST(AmountTest, FormatCentsWritesAPoint) {
    struct Case {
        const char* cents;
        const char* written;
    };
    const Case cases[] = {
        {"1234", "12.34"}, {"5", "0.05"},       {"0", "0.00"},     {"005", "0.05"},
        {"", "0.00"},      {" 12 34", "12.34"}, {"12.3", "12.30"}, {"12.345", "12.34"},
        {"7.", "7.00"},    {"-1234", "-12.34"}, {"-5", "-0.05"},   {"100000", "1000.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatCents(c.cents), c.written) << c.cents;
}

// A stored column without a point is already cents; a batch total without one is whole
// units. Both pad or cut the fraction to two places.
TEST(AmountTest, StoredColumnsAndTotalsReadDifferentlyWithoutAPoint) {
    struct Case {
        const char* text;
        int64_t stored;
        int64_t total;
    };
    // A trailing minus makes a stored column negative but is ignored for a total. "+" is accepted,
    // and text without digits reads as 0. Twenty-three nines give eighteen nines as stored cents
    // but INT64_MAX as a total.
    const Case cases[] = {
        {"2.00", 200, 200},
        {"2", 2, 200},
        {"2.5", 250, 250},
        {"10.00", 1000, 1000},
        {"", 0, 0},
        {" 1 2.3 4 ", 1234, 1234},
        {"12.5000000000", 1250, 1250},
        {"-4.00", -400, -400},
        {"4.00-", -400, 400},
        {"+7.1", 710, 710},
        {"abc", 0, 0},
        {"-12", -12, -1200},
        {"99999999999999999999999", 999999999999999999, INT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadStoredCents(c.text), c.stored) << c.text;
        EXPECT_EQ(ReadTotalCents(c.text), c.total) << c.text;
    }
}

}  // namespace
}  // namespace halvex

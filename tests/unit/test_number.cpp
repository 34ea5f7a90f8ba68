// The number readers behind typed values, given values, options and indexes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/number.h"

namespace {

TEST(Number, WholeTextOnlyAndFits) {
    struct Case {
        const char *text;
        bool hex_too, ok;
        int64_t value;
    } cases[] = {
        {"0", false, true, 0},
        {"40", false, true, 40},
        {"9223372036854775807", false, true, INT64_MAX},
        {"9223372036854775808", false, false, 0},  // one past the largest
        {"", false, false, 0},
        {"+5", false, false, 0},  // no sign: a count, an index or an id
        {"-3", false, false, 0},
        {"12x", false, false, 0},
        {" 5", false, false, 0},
        {"5 ", false, false, 0},
        {"0x1f", false, false, 0},
        {"0x1f", true, true, 31},
        {"0X", true, false, 0},   // "0" then an 'X' that starts no hex digits
        {"010", true, true, 10},  // decimal, never octal
    };
    for (const Case &c : cases) {
        int64_t v = -7;
        EXPECT_EQ(ReadWhole(c.text, v, c.hex_too), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Without a sign the whole unsigned range is there (a seed).
    uint64_t u = 0;
    EXPECT_TRUE(ReadWhole("18446744073709551615", u));
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_FALSE(ReadWhole("18446744073709551616", u));
    EXPECT_TRUE(ReadWhole("0xffffffffffffffff", u, true));
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_FALSE(ReadWhole("-1", u));
}

TEST(Number, SignedLimitsSaturate) {
    struct Case {
        const char *text;
        int64_t value;
        bool fits;
    } cases[] = {
        {"-9223372036854775808", INT64_MIN, true},
        {"-9223372036854775809", INT64_MIN, false},
        {"9223372036854775808", INT64_MAX, false},
        {"99999999999999999999999", INT64_MAX, false},
        {"-0", 0, true},
    };
    for (const Case &c : cases) {
        const NumberRead r = ReadNumber(c.text);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.fits, c.fits) << c.text;
        EXPECT_EQ(r.end, c.text + std::strlen(c.text)) << c.text;
    }
}

TEST(Number, BoundedTextEndsAtItsEnd) {
    // A field inside a buffer: the digits after end belong to something else.
    const char buf[] = "12345";
    NumberRead r = ReadNumber(buf, buf + 3);
    EXPECT_EQ(r.value, 123);
    EXPECT_EQ(r.end, buf + 3);
    r = ReadNumber(buf, buf);
    EXPECT_FALSE(r.digits);
    const char hex[] = "0x1f";
    r = ReadNumber(hex, hex + 2, true);  // the "0x" alone: a zero and no hex digits
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.end, hex + 1);
}

TEST(Number, DecimalSeconds) {
    struct Case {
        const char *text;
        bool ok;
        double value;
    } cases[] = {
        {"10", true, 10},
        {"0.25", true, 0.25},
        {".5", true, 0.5},
        {"5.", true, 5},
        {"0.1", true, 0.1},
        {".", false, 0},
        {"", false, 0},
        {"1.2.3", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1e9", false, 0},
        {" 1", false, 0},
        {"1,5", false, 0},
        {"0x10", false, 0},
        {"1.-5", false, 0},
        {"0.0000000000000000000001", true, 0},  // digits past the 18th count for nothing
        {"0.00000000000000000001x", false, 0},
    };
    for (const Case &c : cases) {
        double v = -1;
        EXPECT_EQ(ReadDecimal(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

}  // namespace

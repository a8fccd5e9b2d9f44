/*
 * Pins down the text forms StrToInt takes and the error it gives for the rest. One table pairs
 * accepted texts with their 32-bit results, the other lists texts that must throw ConvertError.
 * The last test catches that error by its base type, BrenvikError.
 */
#include "core/base/IoError.h"
#include "core/base/StrToInt.h"

#include <gtest/gtest.h>

#include <string>

using namespace brenvik;

namespace {

struct Accepted {
    // The value is a 32-bit pattern, so a negative number appears as its two's complement: -1 is
    // 0xFFFFFFFF.
    std::string text;
    std::uint32_t value;
};

TEST(StrToInt, AcceptsDecimalHexBlanksAndSigns) {
    // Decimal runs from -2147483648 to 4294967295. Hex is limited by digit count instead, at most
    // eight, and a minus then negates modulo 2^32: -$FFFFFFFF is 2^32 - 4294967295 = 1.
    const Accepted cases[] = {
        {"0", 0},
        {"123", 123},
        {"+7", 7},
        {"-0", 0},
        {"-1", 0xFFFFFFFFu},
        {"007", 7},
        {"00000000000000000000012", 12}, // leading zeros do not count against the range
        {"   42", 42},
        {" -42", static_cast<std::uint32_t>(-42)},
        {"2147483647", 0x7FFFFFFFu},
        {"2147483648", 0x80000000u},
        {"4294967295", 0xFFFFFFFFu},
        {"-2147483648", 0x80000000u},
        {"-2147483647", 0x80000001u},
        {"$FF", 0xFF},
        {"$ff", 0xFF},
        {"$aBcD", 0xABCD},
        {"x1A", 0x1A},
        {"X1a", 0x1A},
        {"0x10", 0x10},
        {"0X10", 0x10},
        {"$FFFFFFFF", 0xFFFFFFFFu},
        {"$00000001", 1}, // eight digits, leading zeros included
        {"0x80000000", 0x80000000u},
        {"-$1", 0xFFFFFFFFu},
        {"-$80000000", 0x80000000u},
        {"-$FFFFFFFF", 1}, // negation wraps in 32 bits
        {"+0x10", 0x10},
        {"  -x10", 0xFFFFFFF0u},
        {"$0", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("text: \"" + c.text + "\"");
        EXPECT_EQ(StrToInt(c.text), c.value);
    }
}

TEST(StrToInt, RejectsWithTheTextInTheMessage) {
    // The range cases sit one past each decimal limit, 4294967296 and -2147483649. Leading zeros
    // count in hex, so $000000001 fails with nine digits although its value is 1.
    const std::string cases[] = {
        "",
        " ",
        "   ",
        "-",
        "+",
        "4294967296",
        "42949672950",
        "99999999999999999999999",
        "-2147483649",
        "-4294967295",
        "1.5",
        "1,5",
        "12 ", // trailing blanks are not skipped
        " 12 ",
        "1 2",
        "1a",
        "1e3",
        "- 5",
        "+-5",
        "--5",
        "\t5", // only spaces count as blanks
        "$",
        "x",
        "X",
        "0x",
        "-$",
        "$123456789", // nine hex digits
        "$000000001",
        "0x000000000",
        "$G",
        "$ 1",
        "0x-1",
        "$-1",
        "0b101",
        "$1.0",
        "\xEF\xBC\x95", // a full-width digit is not a digit
        "\xD0\x9F\xD1\x80\xD0\xB8",
    };
    for (const auto &text : cases) {
        SCOPED_TRACE("text: \"" + text + "\"");
        try {
            const std::uint32_t v = StrToInt(text);
            // Reached only when nothing was thrown; the failure is not fatal, so the remaining
            // texts are still tried.
            ADD_FAILURE() << "accepted as " << v;
        } catch (const ConvertError &e) {
            // The message quotes the text untrimmed: " 12 " keeps both blanks between the quotes.
            EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
        }
    }
}

TEST(StrToInt, ConvertErrorIsAProgramError) {
    // The error box catches the program's own errors by their common base.
    EXPECT_THROW(StrToInt("2147483648x"), BrenvikError);
    try {
        StrToInt("");
        FAIL();
    } catch (const BrenvikError &e) {
        // The message must survive being read through a base reference, here with nothing between
        // the quotes.
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
}

} // namespace

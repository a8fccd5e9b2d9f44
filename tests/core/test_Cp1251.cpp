#include "core/base/Cp1251.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <set>
#include <string>

using namespace brenvik;

namespace {

std::string allBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b)
        s += static_cast<char>(b);
    return s;
}

struct Pair {
    std::string cp1251;
    std::string utf8;
};

// Hand-picked from each region of the code page, in both directions.
const Pair kPairs[] = {
    {"", ""},
    {"Zed abc 0-9 ~", "Zed abc 0-9 ~"},
    {std::string("\0\x1F\x7F", 3), std::string("\0\x1F\x7F", 3)},
    {"\xC0", "А"},
    {"\xDF", "Я"},
    {"\xE0", "а"},
    {"\xFF", "я"},
    {"\xA8", "Ё"},
    {"\xB8", "ё"},
    {"\xC0\xED\xFF", "Аня"},
    {"\x80", "Ђ"},
    {"\x88", "€"},
    {"\x96\x97", "–—"},
    {"\x99", "™"},
    {"\xA0", "\xC2\xA0"}, // no-break space
    {"\xA5\xB4", "Ґґ"},
    {"\xAB\xBB", "«»"},
    {"\xB2\xB3\xAF\xBF\xAA\xBA", "ІіЇїЄє"},
    {"\xB9", "№"},
    {"\x98", "\xC2\x98"}, // the code page's one gap keeps its byte
    {"N\xE8\xEA 1", "Nик 1"},
};

TEST(Cp1251, ConvertsBothWays) {
    for (const auto &p : kPairs) {
        SCOPED_TRACE("utf8: " + p.utf8);
        EXPECT_EQ(cp1251ToUtf8(p.cp1251), p.utf8);
        std::string bad = "untouched";
        EXPECT_EQ(utf8ToCp1251(p.utf8, &bad), p.cp1251);
        EXPECT_EQ(bad, "untouched");
    }
}

TEST(Cp1251, EveryByteRoundTripsToADistinctCharacter) {
    const std::string bytes = allBytes();
    std::string utf8;
    std::set<std::string> seen;
    for (char b : bytes) {
        const std::string one = cp1251ToUtf8(std::string(1, b));
        EXPECT_TRUE(seen.insert(one).second) << "byte " << int(static_cast<unsigned char>(b));
        utf8 += one;
    }
    EXPECT_EQ(cp1251ToUtf8(bytes), utf8);
    EXPECT_EQ(utf8ToCp1251(utf8), bytes);
}

// The system's converter is an independent witness for the whole table; it
// has no character for 0x98, which we map to U+0098 on purpose.
TEST(Cp1251, AgreesWithTheSystemConverter) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "no CP1251 converter on this system";
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue;
        SCOPED_TRACE("byte " + std::to_string(b));
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char *inPtr = in;
        char *outPtr = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1));
        EXPECT_EQ(cp1251ToUtf8(std::string(1, in[0])), std::string(out, sizeof out - outLeft));
    }
    iconv_close(cd);
}

struct Refused {
    std::string utf8;
    std::string badChar;
};

TEST(Cp1251, ReportsTheFirstCharacterWithoutAByte) {
    const Refused cases[] = {
        {"日", "日"},
        {"abcÄd", "Ä"},
        {"aÄ日", "Ä"},            // the first of two
        {"Аня😀", "😀"},            // four-byte sequence
        {"ѐ", "ѐ"},               // U+0450, just past я
        {"Ѐ", "Ѐ"},               // U+0400, just before Ё
        {"\xC2\x99", "\xC2\x99"}, // only U+0098 of the C1 controls has a byte
        {"\xC2\x80", "\xC2\x80"},
        // Ill-formed UTF-8: the bytes looked at are reported.
        {"a\x80", "\x80"},
        {"\xC3", "\xC3"},
        {"\xE2\x82"
         "A",
         "\xE2\x82"},                             // truncated; the next character is not swallowed
        {"\xC0\x80", "\xC0"},                     // overlong lead
        {"\xE0\x80\x80", "\xE0\x80\x80"},         // overlong
        {"\xED\xA0\x80", "\xED\xA0\x80"},         // surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"}, // above U+10FFFF
        {"\xFF", "\xFF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("utf8: " + c.utf8);
        std::string bad;
        EXPECT_EQ(utf8ToCp1251(c.utf8, &bad), std::nullopt);
        EXPECT_EQ(bad, c.badChar);
        EXPECT_EQ(utf8ToCp1251(c.utf8), std::nullopt); // no report wanted
    }
}

TEST(Cp1251, CanEncodeMatchesTheTable) {
    const struct {
        char32_t cp;
        bool can;
    } cases[] = {
        {0x00, true},   {0x41, true},    {0x7F, true},    {0x80, false},   {0x98, true},      {0x99, false},
        {0xA0, true},   {0xA4, true},    {0xC4, false},   {0x0400, false}, {0x0401, true},    {0x0410, true},
        {0x044F, true}, {0x0450, false}, {0x0451, true},  {0x0490, true},  {0x0491, true},    {0x20AC, true},
        {0x2116, true}, {0x2122, true},  {0x65E5, false}, {0xFFFD, false}, {0x10FFFF, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("U+" + std::to_string(static_cast<unsigned>(c.cp)));
        EXPECT_EQ(cp1251CanEncode(c.cp), c.can);
    }
}

TEST(Cp1251, ExactlyTheCodePageHasBytes) {
    int count = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
        count += cp1251CanEncode(cp) ? 1 : 0;
    EXPECT_EQ(count, 256);
}

// Each case: the text, and what nextUtf8 gives from its start, with where
// it leaves the position.
TEST(Utf8, DecodesOneCharacterAndSaysHowFarItRead) {
    const struct {
        std::string text;
        std::optional<char32_t> cp;
        std::size_t end;
    } cases[] = {
        {std::string(1, '\0'), 0x00, 1},
        {"Ab", U'A', 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2}, // the shortest two-byte form
        {"Я!", 0x042F, 2},
        {"\xDF\xBF", 0x07FF, 2},
        {"\xE0\xA0\x80", 0x0800, 3}, // the shortest three-byte form
        {"日本", 0x65E5, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3}, // just below the surrogates
        {"\xEE\x80\x80", 0xE000, 3}, // just above them
        {"😀", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        // Not well-formed: nothing, and the bytes looked at are passed.
        {"\x80Z", std::nullopt, 1},    // stray continuation byte
        {"\xC0\x80", std::nullopt, 1}, // overlong lead
        {"\xC1\xBF", std::nullopt, 1},
        {"\xE0\x9F\xBF", std::nullopt, 3},     // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", std::nullopt, 4}, // overlong four-byte form
        {"\xED\xA0\x80", std::nullopt, 3},     // surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 4}, // above U+10FFFF
        {"\xF5\x80\x80\x80", std::nullopt, 1},
        {"\xFF", std::nullopt, 1},
        {"\xC3", std::nullopt, 1},      // truncated at the end
        {"\xE2\x82Z", std::nullopt, 2}, // truncated; 'Z' is left unread
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("text: " + c.text);
        std::size_t pos = 0;
        EXPECT_EQ(nextUtf8(c.text, pos), c.cp);
        EXPECT_EQ(pos, c.end);
    }
}

TEST(Utf8, FirstInvalidByteIsWhereTheFirstBadSequenceStarts) {
    constexpr std::size_t None = std::string_view::npos;
    const struct {
        std::string text;
        std::size_t bad;
    } cases[] = {
        {"", None},
        {"plain ASCII", None},
        {"Аня и 日本 😀", None},
        {"\x80", 0},
        {"ab\xFF", 2},
        {"Я\xC3", 2},             // truncated at the end
        {"Я\xE2\x82Z", 2},        // truncated before a good character
        {"ok\xED\xA0\x80ok", 2},  // surrogate
        {"日\xC0\x80", 3},        // overlong
        {"😀\xF4\x90\x80\x80", 4}, // above U+10FFFF
        {"a\xC2\x80\x80", 3},     // a good two-byte character, then a stray byte
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("text: " + c.text);
        EXPECT_EQ(firstInvalidUtf8(c.text), c.bad);
    }
}

} // namespace

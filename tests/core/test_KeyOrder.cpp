#include "core/db/KeyOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/db/Records.h"

using namespace brenvik;

namespace {

int sign(std::strong_ordering o) {
    return o < 0 ? -1 : o > 0 ? 1 : 0;
}

// Nick fields that try the fast forms where they could go wrong: keys built
// of a few bytes (so that many share long prefixes or are prefixes of each
// other), the zero byte and the bytes at the signed/unsigned edge among them,
// damaged length bytes above 25, and garbage past the length, which must not
// count.
std::vector<ShortString25> trickyFields(std::mt19937 &random, std::size_t count) {
    const std::array<unsigned char, 7> alphabet = {0x00, 0x01, 'a', 'b', 0x7F, 0x80, 0xFF};
    std::vector<ShortString25> fields;
    for (std::size_t i = 0; i < count; ++i) {
        ShortString25 field;
        if (!fields.empty() && random() % 3 == 0) {
            // A near copy of an earlier field: one byte or the length changed.
            field = fields[random() % fields.size()];
            if (random() % 2 == 0)
                field.Chars[random() % ShortString25::Capacity] =
                    static_cast<char>(alphabet[random() % alphabet.size()]);
            else
                field.Length = static_cast<std::uint8_t>(random() % (ShortString25::Capacity + 1));
        } else {
            field.Length = static_cast<std::uint8_t>(random() % 8 == 0 ? random() % 256 : random() % 26);
            for (char &c : field.Chars)
                c = static_cast<char>(alphabet[random() % alphabet.size()]);
        }
        fields.push_back(field);
    }
    return fields;
}

} // namespace

TEST(KeyOrder, FastFormsAgreeWithTheOrderOnRandomKeys) {
    std::mt19937 random(20240517);
    const auto fields = trickyFields(random, 600);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const ShortString25 &a = fields[i];
        const WordKey wa(a, static_cast<std::uint32_t>(i));
        // The word key turned back into an entry is the entry of its key.
        const TIndexEntry expected = makeIndexEntry(static_cast<std::uint32_t>(i), a);
        const TIndexEntry entry = wa.entry();
        ASSERT_EQ(std::memcmp(&entry, &expected, sizeof entry), 0) << "field " << i;
        for (std::size_t j = 0; j < fields.size(); ++j) {
            const ShortString25 &b = fields[j];
            const int order = sign(compareKeys(a.text(), b.text()));
            SCOPED_TRACE("fields " + std::to_string(i) + " and " + std::to_string(j));
            ASSERT_EQ(keyLess(a, b), order < 0);
            const WordKey wb(b, static_cast<std::uint32_t>(j));
            ASSERT_EQ(wa < wb, order < 0);
            ASSERT_EQ(wb<wa, order> 0);
            const MoveKey moved(b.text());
            ASSERT_EQ(moved.before(a), order < 0);
            ASSERT_EQ(moved.after(a), order > 0);
            const FieldWords fa(a), fb(b);
            ASSERT_EQ(std::memcmp(fa.w, fb.w, sizeof fa.w) == 0, order == 0);
        }
    }
}

// ---- key order --------------------------------------------------------------

TEST(KeyOrder, ExamplesAscendInByteOrder) {
    // Zed < abc < abcd < zz < Ёж < Аня, as code page 1251 bytes.
    const std::vector<std::string> ascending = {
        "", "Zed", "abc", "abcd", "zz", "\xA8\xE6", "\xC0\xED\xFF",
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
            EXPECT_EQ(compareKeys(ascending[i], ascending[j]), i <=> j);
            ShortString25 a, b;
            a.assign(ascending[i]);
            b.assign(ascending[j]);
            EXPECT_EQ(keyLess(a, b), i < j);
            EXPECT_EQ(sameText(a, b), i == j);
        }
    }
}

TEST(KeyOrder, PairsThatDecide) {
    const struct {
        std::string less, greater;
        const char *why;
    } cases[] = {
        {"Anna", "anna", "case-sensitive, capitals first"},
        {"Z", "a", "all capitals before small letters"},
        {"abc", "abcd", "a proper prefix first"},
        {"", "\x01", "empty before everything"},
        {"ab", "b", "the first difference decides, not the length"},
        {"\x7F", "\x80", "bytes compare unsigned"},
        {"z", "\xC0", "Latin before Cyrillic"},
        {"\xA8", "\xC0", "Ё (168) before А (192)"},
        {"\xB8", "\xC0", "ё (184) before А (192)"},
        {"\xA8", "\xB8", "Ё before ё"},
        {"\xDF", "\xE0", "Я before а"},
        {"\xFE", "\xFF", "я is the last byte"},
        {std::string("a\0", 2), "a\x01", "a zero byte is an ordinary byte"},
        {"a", std::string("a\0", 2), "a zero byte still makes a longer key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(compareKeys(c.less, c.greater), std::strong_ordering::less);
        EXPECT_EQ(compareKeys(c.greater, c.less), std::strong_ordering::greater);
        EXPECT_EQ(compareKeys(c.less, c.less), std::strong_ordering::equal);
    }
}

TEST(KeyOrder, DamagedLengthComparesOnTwentyFiveBytes) {
    ShortString25 damaged, clean;
    damaged.assign(std::string(25, 'm'));
    damaged.Length = 200;
    clean.assign(std::string(25, 'm'));
    EXPECT_TRUE(sameText(damaged, clean));
    EXPECT_FALSE(keyLess(damaged, clean));
    EXPECT_FALSE(keyLess(clean, damaged));
}

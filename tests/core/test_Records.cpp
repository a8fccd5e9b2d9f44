#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "core/db/Records.h"
#include "core/db/RowList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::TempDir;

namespace {

// Copies the whole object, gaps between fields included, so a comparison also sees bytes that no
// field names. T must be trivially copyable.
template <typename T>
std::string rawBytes(const T &record) {
    std::string s(sizeof record, '\0');
    std::memcpy(s.data(), &record, sizeof record);
    return s;
}

// The caller must pass exactly sizeof(T) bytes. The check is an EXPECT because gtest's ASSERT
// macros return without a value and so cannot stand in a function that returns one.
template <typename T>
T fromBytes(const std::string &bytes) {
    T record;
    EXPECT_EQ(bytes.size(), sizeof record);
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

// Shifts take out the low byte first, whatever the byte order of the machine: 0x04030201 gives the
// bytes 01 02 03 04.
std::string le32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A short-string field as it stands in the file, unused bytes zero.
std::string field(const std::string &text) {
    // The text must be at most 25 bytes long. "abc" becomes the byte 3, the three letters and 22
    // zero bytes, 26 in all.
    std::string s(1, static_cast<char>(text.size()));
    s += text;
    s.resize(26, '\0');
    return s;
}

// ---- layouts ----------------------------------------------------------------

TEST(RecordLayout, FieldOffsetsAndSizes) {
    struct Field {
        const char *name;
        std::size_t offset, expectedOffset, size, expectedSize;
    };
    // The gaps follow from the sizes: Nick ends at 26 and UIN starts at 28, Extra ends at 36 + 26
    // = 62 and Reserved starts at 64. Each gap is two bytes that belong to the file format too.
    const Field fields[] = {
        {"Contact.Nick", offsetof(TContactEntry, Nick), 0, sizeof(TContactEntry::Nick), 26},
        {"Contact.UIN", offsetof(TContactEntry, UIN), 28, sizeof(TContactEntry::UIN), 4},
        {"Contact.Password", offsetof(TContactEntry, Password), 32, sizeof(TContactEntry::Password), 4},
        {"Contact.Extra", offsetof(TContactEntry, Extra), 36, sizeof(TContactEntry::Extra), 26},
        {"Contact.Reserved", offsetof(TContactEntry, Reserved), 64, sizeof(TContactEntry::Reserved), 4},
        {"Index.RecNo", offsetof(TIndexEntry, RecNo), 0, sizeof(TIndexEntry::RecNo), 4},
        {"Index.Nick", offsetof(TIndexEntry, Nick), 4, sizeof(TIndexEntry::Nick), 26},
        {"ShortString.Length", offsetof(ShortString25, Length), 0, sizeof(ShortString25::Length), 1},
        {"ShortString.Chars", offsetof(ShortString25, Chars), 1, sizeof(ShortString25::Chars), 25},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.offset, f.expectedOffset);
        EXPECT_EQ(f.size, f.expectedSize);
    }
    // The total sizes also catch padding at the end, which the offsets cannot show: 64 + 4 = 68
    // for a contact, and 4 + 26 = 30 plus two gap bytes = 32 for an index entry.
    EXPECT_EQ(sizeof(TContactEntry), 68u);
    EXPECT_EQ(sizeof(TIndexEntry), 32u);
}

TEST(RecordLayout, ContactBytesAreTheFileFormat) {
    struct Case {
        std::string nick;
        std::uint32_t uin, password;
        std::string extra;
    };
    // The first row gives each byte of the two numbers a value of its own, so swapped fields or a
    // wrong byte order show up. The last row fills both strings to 25 bytes and leaves no unused
    // bytes in them.
    const Case cases[] = {
        {"Nick", 0x04030201u, 0x08070605u, "Ext"},
        {"", 0, 0, ""},
        {"\xC0\xED\xFF", 4294967295u, 2147483648u, "\xD2\xE5\xF1\xF2"},
        {std::string(25, 'n'), 123456789u, 1u, std::string(25, 'e')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("nick: " + c.nick);
        // In file order: 26 + 2 + 4 + 4 + 26 + 2 + 4 = 68 bytes, with both gaps and Reserved zero.
        const std::string expected = field(c.nick) + std::string(2, '\0') + le32(c.uin) + le32(c.password) +
                                     field(c.extra) + std::string(2, '\0') + le32(0);
        // Must stop the test on a mismatch, because fromBytes below copies 68 bytes out of this
        // string.
        ASSERT_EQ(expected.size(), 68u);
        const TContactEntry record = makeContact(c.nick, c.uin, c.password, c.extra);
        // Compares all 68 bytes, so makeContact has to zero the gaps and the unused characters as
        // well as set the fields.
        EXPECT_EQ(rawBytes(record), expected);

        const auto back = fromBytes<TContactEntry>(expected);
        EXPECT_EQ(back.Nick.text(), c.nick);
        EXPECT_EQ(back.UIN, c.uin);
        EXPECT_EQ(back.Password, c.password);
        EXPECT_EQ(back.Extra.text(), c.extra);
    }
}

TEST(RecordLayout, IndexEntryBytesAreTheFileFormat) {
    const struct {
        std::uint32_t recNo;
        std::string nick;
    } cases[] = {{0, ""}, {0x0A0B0C0Du, "Zed"}, {4294967295u, std::string(25, '\xFF')}};
    for (const auto &c : cases) {
        SCOPED_TRACE("nick: " + c.nick);
        // 4 + 26 + 2 = 32 bytes. The record number 0x0A0B0C0D stands in the file as 0D 0C 0B 0A.
        const std::string expected = le32(c.recNo) + field(c.nick) + std::string(2, '\0');
        ShortString25 nick;
        nick.assign(c.nick);
        EXPECT_EQ(rawBytes(makeIndexEntry(c.recNo, nick)), expected);

        const auto back = fromBytes<TIndexEntry>(expected);
        EXPECT_EQ(back.RecNo, c.recNo);
        EXPECT_EQ(back.Nick.text(), c.nick);
    }
}

TEST(RecordLayout, KeyIsTheNickAsStored) {
    // A damaged nick (length byte 40) gives a clean key of its 25 bytes.
    TContactEntry record = makeContact(std::string(25, 'k'), 1, 2, "x");
    // Set after makeContact, as a nick passed in as text could not get a length above 25.
    record.Nick.Length = 40;
    const TIndexEntry entry = makeIndexEntry(7, record.Nick);
    EXPECT_EQ(entry.RecNo, 7u);
    // The key must hold a corrected length byte of its own. Checking text() alone would not prove
    // that, because text() reads 40 as 25 anyway.
    EXPECT_EQ(int{entry.Nick.Length}, 25);
    EXPECT_EQ(entry.Nick.text(), std::string(25, 'k'));
}

// ---- short strings ----------------------------------------------------------

TEST(ShortString, AssignCutsAtTwentyFiveBytes) {
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123"; // 30 characters
    const std::string cyrillic30(30, '\xE0');
    const struct {
        std::string in, stored;
    } cases[] = {
        {"", ""},
        {"a", "a"},
        {std::string(24, 'x'), std::string(24, 'x')},
        {std::string(25, 'x'), std::string(25, 'x')},
        {std::string(26, 'x'), std::string(25, 'x')},
        {thirty, thirty.substr(0, 25)},
        {cyrillic30, cyrillic30.substr(0, 25)},
        {std::string("a\0b", 3), std::string("a\0b", 3)}, // bytes, not C strings
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("in: " + c.in);
        ShortString25 s;
        s.assign(c.in);
        // The braces forbid narrowing, so this compiles only while Length is an unsigned type; a
        // signed one would turn lengths above 127 negative.
        EXPECT_EQ(std::size_t{s.Length}, c.stored.size());
        EXPECT_EQ(s.text(), c.stored);
    }
}

TEST(ShortString, ShorterTextOverALongerOneLeavesNoTail) {
    ShortString25 s;
    s.assign(std::string(25, 'x'));
    s.assign("abc");
    // Compares raw bytes because text() stops after "abc" and would not show an 'x' left behind
    // it. Such leftovers would end up in the file.
    EXPECT_EQ(rawBytes(s), field("abc"));
}

TEST(ShortString, TextIsTheFirstLengthBytes) {
    const std::string chars = "abcdefghijklmnopqrstuvwxy"; // 25
    const struct {
        int length;
        std::string text;
    } cases[] = {
        {0, ""},
        {3, "abc"},
        {25, chars},
        // Only a damaged file holds these; they read as 25.
        {26, chars},
        {100, chars},
        {255, chars},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("length byte " + std::to_string(c.length));
        // Builds the 26 bytes by hand, since assign cannot produce a length above 25. The cast
        // keeps the bit pattern, so 255 is stored as the byte FF.
        std::string bytes(1, static_cast<char>(c.length));
        bytes += chars;
        const auto s = fromBytes<ShortString25>(bytes);
        EXPECT_EQ(s.text(), c.text);
    }
}

// ---- numbers and messages ---------------------------------------------------

TEST(ShowNumber, UnsignedDecimal) {
    // 2147483648 is the first value that would come out negative if it were formatted as a signed
    // 32-bit number.
    const struct {
        std::uint32_t value;
        const char *shown;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {10, "10"},
        {2147483647u, "2147483647"},
        {2147483648u, "2147483648"},
        {4294967295u, "4294967295"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(showNumber(c.value), c.shown);
}

TEST(IoErrorMessages, EveryCode) {
    // A code without a text of its own falls back to "I/O error " and its number. Having a named
    // constant is not enough for a text: FileNotOpen and SharingViolation take the fallback too,
    // as does 0.
    const struct {
        int code;
        const char *message;
    } cases[] = {
        {io::FileNotFound, "File not found"},
        {io::PathNotFound, "Invalid filename"},
        {io::TooManyOpenFiles, "Too many open files"},
        {io::AccessDenied, "File access denied"},
        {io::ReadBeyondEnd, "Read beyond end of file"},
        {io::DiskFull, "Disk full"},
        {io::DeviceFailed, "I/O error 1005: the disk or the network failed"},
        {io::IsDevice, "I/O error 2001: not a file but a device"},
        {io::IsPipe, "I/O error 2002: not a file but a named pipe"},
        {io::IsSocket, "I/O error 2003: not a file but a socket"},
        {io::ForeignLink, "I/O error 2004: the name is another user's link, which is not followed"},
        {io::DanglingLink, "I/O error 2005: the name is a link that leads nowhere, no file is made there"},
        {io::FileReplaced,
         "I/O error 2006: the file was removed or replaced since it was opened; open the database again"},
        {io::FileNotOpen, "I/O error 103"},
        {io::SharingViolation, "I/O error 32"},
        {0, "I/O error 0"},
        {1, "I/O error 1"},
        {6, "I/O error 6"},
        {102, "I/O error 102"},
        {2117, "I/O error 2117"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        const IoError e(c.code);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(IoError::messageFor(c.code), c.message);
        const BrenvikError &base = e; // the error box catches this base
        EXPECT_STREQ(base.what(), c.message);
    }
}

TEST(ErrorBoxText, FullStopAfterTheLastByteAboveIt) {
    // A full stop is added when the last byte is greater than 0x2E, compared unsigned. "found"
    // ends in 'd' (0x64) and gets one; a closing quote (0x27) or bracket (0x29) does not. The
    // Cyrillic word ends in the byte 0xB0, which as a signed char would be negative and miss its
    // full stop. An empty message has no last byte and stays empty.
    const struct {
        std::string message, shown;
    } cases[] = {
        {"File not found", "File not found."},
        {"I/O error 103", "I/O error 103."},
        {"'12a' is not a valid integer value", "'12a' is not a valid integer value."},
        {"Error: 915ui", "Error: 915ui."},
        {"/", "/."},           // 0x2F, just above the full stop
        {"Ошибка", "Ошибка."}, // UTF-8 Cyrillic ends in a byte above the full stop
        {"'abc'", "'abc'"},
        {"(see above)", "(see above)"},
        {"say \"hi\"", "say \"hi\""},
        {"Done.", "Done."},
        {"Wait!", "Wait!"},
        {"a,", "a,"},
        {"a-", "a-"}, // 0x2D, just below
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(withFullStop(c.message), c.shown);
    }
}

// Record numbers are 32-bit: an add that would number a record 2^32 or more
// is refused before anything is written. At the real limit through the
// arithmetic, and through the procedures with the limit lowered by its seam.
TEST(RecordLimit, AnAddPastTheFormatsLimitIsRefusedAndChangesNothing) {
    VectorRows<TContactEntry> one;
    one.append(makeContact("a", 1, 2, ""));
    EXPECT_NO_THROW(requireRoomFor(one, FormatRecordLimit - 1));
    try {
        requireRoomFor(one, FormatRecordLimit);
        ADD_FAILURE() << "no error";
    } catch (const IoError &e) {
        EXPECT_EQ(e.code(), io::FormatFull);
        EXPECT_STREQ(e.what(), "I/O error 2014: the database's format holds at most 4294967296 contacts; nothing was "
                               "added");
    }

    struct LimitSeam {
        LimitSeam() { useRecordLimitOf(3); }
        ~LimitSeam() { useRecordLimitOf(0); }
    } seam;
    TempDir dir;
    const std::string data = dir.file("data.db");
    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase db(mainList, indexList);
    db.CreateDatabase(data);
    db.AddContact(makeContact("b", 1, 2, ""));
    db.AddContact(makeContact("a", 1, 2, ""));
    const auto refusedAndNothingChanged = [&](const std::function<void()> &add) {
        const std::string records = readBytes(data);
        const std::string entries = readBytes(dir.file("data.idb"));
        const std::size_t rows = mainList.count();
        try {
            add();
            ADD_FAILURE() << "no error";
        } catch (const IoError &e) {
            EXPECT_STREQ(e.what(), "I/O error 2014: the database's format holds at most 3 contacts; nothing was added");
        }
        EXPECT_EQ(readBytes(data), records);
        EXPECT_EQ(readBytes(dir.file("data.idb")), entries);
        EXPECT_EQ(mainList.count(), rows);
    };
    refusedAndNothingChanged([&] {
        db.AddContacts(std::vector{makeContact("c", 1, 2, ""), makeContact("d", 1, 2, "")});
    });
    db.AddContact(makeContact("c", 1, 2, ""));
    refusedAndNothingChanged([&] { db.AddContact(makeContact("e", 1, 2, "")); });
    EXPECT_EQ(mainList.count(), 3u);
}

} // namespace

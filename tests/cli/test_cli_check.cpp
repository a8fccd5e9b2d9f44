// brenvik-db check and rebuild-index on each kind of damage to the two files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "CliRun.h"
#include "TempDir.h"

using namespace brenvik;
using namespace brenvik::test;

namespace {

using Entries = std::vector<std::pair<std::string, std::uint32_t>>;

// Fills the nick field completely, and sorts after bob and carl.
const std::string Z25(25, 'z');

// Records bob, carl and a nick of 25 characters, which a length byte of 26
// reads back unchanged; the index that the program writes for them.
std::vector<Contact> records() {
    // The records are already in index order, so in the good index entry n names record n.
    return {{"bob", 1, 1, "b"}, {"carl", 2, 2, "c"}, {Z25, 3, 3, "z"}};
}
Entries goodEntries() {
    return {{"bob", 0}, {"carl", 1}, {Z25, 2}};
}

std::string withByte(std::string bytes, std::size_t offset, unsigned char value) {
    // at() throws on an offset past the end, so a miscounted offset fails the test instead of
    // damaging memory.
    bytes.at(offset) = static_cast<char>(value);
    return bytes;
}

struct Damage {
    const char *name;
    std::string data;
    std::optional<std::string> index; // nothing: no index file
    // Each problem takes one line with its newline, because the test counts the newlines to get
    // the total expected on stderr.
    std::string report;               // what check prints
    // What opening the database says on stderr: the core rebuilds an index
    // that breaks the rules between the two files, and only such a one.
    std::string onOpen;
};

std::vector<Damage> damages() {
    const std::string data = recordBytes(records());
    // Most cases change one thing in these two good files. The key 'Карл' starts with byte 0xCA,
    // above the 'c' of carl, so it still sorts last and check reports the differing nick but no
    // wrong order.
    const std::string index = entryBytes(goodEntries());
    const std::string rebuilt = "brenvik-db: the index data.idb did not match data.db and has been built anew\n";
    // A record takes 68 bytes and an entry 32. Offset 2 * 68 = 136 is therefore the nick length of
    // record 2, 36 the note length of record 0, and 2 * 32 + 4 = 68 the key length of entry 2,
    // behind its four-byte record number. A bad length byte or a partial tail leaves the keys,
    // numbers and order in agreement, so `onOpen` is empty there.
    return {
        {"partial record", data + std::string(32, 'x'), index, "data file: ends in a partial record of 32 bytes\n", ""},
        {"nick length byte", withByte(data, 2 * 68, 26), index, "record 2: nick length byte 26 is above 25\n", ""},
        {"note length byte", withByte(data, 36, 200), index, "record 0: note length byte 200 is above 25\n", ""},
        {"key length byte", data, withByte(index, 2 * 32 + 4, 26), "entry 2: key length byte 26 is above 25\n", ""},
        {"partial entry", data, index + std::string(10, '\0'), "index file: ends in a partial entry of 10 bytes\n", ""},
        {"missing index", data, std::nullopt, "index file data.idb is missing\n",
         "brenvik-db: the index data.idb was missing and has been built from data.db\n"},
        {"entry count", data, entryBytes({{"bob", 0}, {"carl", 1}}),
         "index file: 2 entries for 3 records\nrecord 2: no index entry names it\n", rebuilt},
        {"record number past the end", data, entryBytes({{"bob", 0}, {"carl", 7}, {Z25, 2}}),
         "entry 1: record number 7 is past the last record\nrecord 1: no index entry names it\n", rebuilt},
        {"record number twice", data, entryBytes({{"bob", 0}, {"carl", 0}, {Z25, 2}}),
         "entry 1: record number 0 is named by entry 0 already\nrecord 1: no index entry names it\n", rebuilt},
        {"key differs from the nick", data, entryBytes({{"bob", 0}, {"carl", 1}, {cp("Карл"), 2}}),
         "entry 2: key 'Карл' differs from the nick '" + Z25 + "' of record 2\n", rebuilt},
        {"order", data, entryBytes({{"carl", 1}, {"bob", 0}, {Z25, 2}}),
         "entry 1: key 'bob' sorts before the key 'carl' of entry 0\n", rebuilt},
        {"several at once", data + "tail", entryBytes({{"carl", 1}, {"bob", 0}}) + "x",
         "data file: ends in a partial record of 4 bytes\n"
         "index file: ends in a partial entry of 1 byte\n"
         "index file: 2 entries for 3 records\n"
         "entry 1: key 'bob' sorts before the key 'carl' of entry 0\n"
         "record 2: no index entry names it\n",
         rebuilt},
    };
}

TEST(CliCheck, ReportsEachKindOfDamageAndChangesNothing) {
    // Each case runs check, then a read, then a change. The change has to come last: the first two
    // must leave the files alone, so that it meets the same damage.
    for (const Damage &d : damages()) {
        SCOPED_TRACE(d.name);
        // A new folder for each case keeps an index left by an earlier one from hiding a missing
        // index.
        TempDir dir;
        writeBytes(dir.file("data.db"), d.data);
        if (d.index)
            writeBytes(dir.file("data.idb"), *d.index);
        const auto before = databaseBytes(dir.file("data.db"));

        const ToolResult r = runTool(dir.path().string(), {"check"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, d.report);
        // For "several at once" the report has five lines, so stderr must say "5 problems found";
        // a single line needs the singular.
        const auto problems = static_cast<std::size_t>(std::count(d.report.begin(), d.report.end(), '\n'));
        EXPECT_EQ(r.err, "brenvik-db: data.db: " + std::to_string(problems) +
                             (problems == 1 ? " problem" : " problems") + " found\n");
        EXPECT_EQ(databaseBytes(dir.file("data.db")), before);

        // A read builds what breaks the rules between the files in memory
        // and writes nothing; a change repairs it on disk.
        std::string onRead = d.onOpen;
        // Rewords the notice of a repair on disk into the one a read gives: "data.idb was missing
        // and has been built from data.db" turns into "data.idb is missing; it has been built from
        // data.db in memory only" with its hint. Where `onOpen` is empty neither phrase is found,
        // and the read must be silent too.
        for (const auto &[was, now] :
             {std::pair<std::string, std::string>{" did not match data.db and has been built anew\n",
                                                  " does not match data.db; it has been built anew in memory only "
                                                  "(rebuild-index writes it)\n"},
              {" was missing and has been built from data.db\n",
               " is missing; it has been built from data.db in memory only (rebuild-index writes it)\n"}})
            if (const std::size_t at = onRead.find(was); at != std::string::npos)
                onRead.replace(at, was.size(), now);
        const ToolResult read = runTool(dir.path().string(), {"list"});
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.err, onRead);
        EXPECT_EQ(databaseBytes(dir.file("data.db")), before);
        // A change must give the notice in its original words, since it builds the index on disk.
        const ToolResult changed = runTool(dir.path().string(), {"add", "new", "9", "9"});
        EXPECT_EQ(changed.status, 0);
        EXPECT_EQ(changed.err, d.onOpen);
    }
}

TEST(CliCheck, ASoundDatabaseIsOk) {
    TempDir dir;
    makeDatabase(dir.file("data.db"), records());
    ToolResult r = runTool(dir.path().string(), {"check"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok: 3 records, 3 index entries\n");
    EXPECT_EQ(r.err, "");
    // The index that grew contact by contact must equal the hand-made entries byte for byte. The
    // damage cases start from those entries, so this shows that their starting point is sound.
    EXPECT_EQ(readBytes(dir.file("data.idb")), entryBytes(goodEntries()));

    // Two files of no bytes are a sound database, not a damaged one. It lies beside data.db, so
    // --db has to pick it.
    makeDatabase(dir.file("empty.db"), {});
    r = runTool(dir.path().string(), {"--db", "empty.db", "check"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok: 0 records, 0 index entries\n");
}

// A folder where the index should be is no missing index: the reading
// commands say what is there.
TEST(CliCheck, AnIndexThatIsAFolderIsCalledOne) {
    TempDir dir;
    makeDatabase(dir.file("data.db"), records());
    // The file has to go first, because create_directory does not replace a file of the same name.
    std::filesystem::remove(dir.file("data.idb"));
    std::filesystem::create_directory(dir.file("data.idb"));
    ToolResult r = runTool(dir.path().string(), {"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "index file data.idb is a folder, not a file\n");
    EXPECT_EQ(r.err, "brenvik-db: data.db: 1 problem found\n");
    // What check counts as a problem is a mere notice for list, which still answers with status 0
    // from an index built in memory.
    r = runTool(dir.path().string(), {"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "brenvik-db: the index data.idb is a folder, not a file; the index has been built from data.db in memory "
              "only\n");
}

TEST(CliCheck, RebuildIndexWritesTheIndexTheProgramWould) {
    const std::string good = entryBytes(goodEntries());
    // The starting points are an index that is right already, none at all, and one with two
    // entries in the wrong order and 7 loose bytes: 2 * 32 + 7 = 71 bytes. All three must end as
    // the same 96 bytes.
    const std::optional<std::string> indexes[] = {good, std::nullopt,
                                                  entryBytes({{"carl", 1}, {"bob", 0}}) + "partial"};
    for (const auto &index : indexes) {
        TempDir dir;
        writeBytes(dir.file("data.db"), recordBytes(records()));
        if (index)
            writeBytes(dir.file("data.idb"), *index);
        const ToolResult r = runTool(dir.path().string(), {"rebuild-index"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "rebuilt data.idb: 3 entries\n");
        // No notice appears even where the index was missing or wrong, unlike with the commands
        // that build it on the side.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readBytes(dir.file("data.idb")), good);
        // Rebuilding reads the records and must leave the data file as it was.
        EXPECT_EQ(readBytes(dir.file("data.db")), recordBytes(records()));
        EXPECT_EQ(runTool(dir.path().string(), {"check"}).status, 0);
    }
}

} // namespace

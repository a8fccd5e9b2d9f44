// Damaged files: every truncation and every single-bit flip of a five-record
// data file and of its index, length bytes from 26 to 255, record numbers out
// of range, unsorted entries and trailing partial records. On each the
// database is opened, searched, edited, added to and deleted from, then
// opened again.
//
// A case passes when nothing fails or crashes (a sanitizer build also sees
// every read past a buffer), opening never writes the data file, the index
// is rebuilt exactly when the read-only check finds it inconsistent with its
// data file (and is then reported as rebuilt), it is left as it was
// otherwise, every step leaves lists that show the files and a consistent
// index, and the last reopening needs no rebuild. After each command every
// record of the data file is compared with what the command should have
// left: the chosen record edited, deleted (the last one moved into its
// place) or added, every other one as it was. An edit or a delete that hit
// another record, or a damaged index that led a command astray, fails there.
// The variants take turns at the program's blocks and at blocks of 1, 2 and
// 3 records, so that the loops over blocks run more than once, and the
// check's pieces then run on three threads.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SweepSupport.h"
#include "TempDir.h"
#include "core/db/BlockScan.h"
#include "core/db/DatabaseCheck.h"
#include "core/db/IndexRules.h"

using namespace brenvik;
using namespace brenvik::sweep;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

struct Variant {
    std::string name;
    DatabaseBytes bytes;
};

bool indexInconsistent(const DatabaseReport &report) {
    using Kind = CheckFinding::Kind;
    for (const CheckFinding &f : report.findings)
        switch (f.kind) {
        case Kind::CountMismatch:
        case Kind::RecNoOutOfRange:
        case Kind::RecNoRepeated:
        case Kind::RecordNotIndexed:
        case Kind::KeyMismatch:
        case Kind::OutOfOrder:
            return true;
        default:
            break;
        }
    return false;
}

std::string consistent(ContactDatabase &db, const char *after) {
    if (std::string problem = listsMismatch(db); !problem.empty())
        return std::string("after ") + after + ", " + problem;
    if (!checkIndex(db.mainList().rows(), db.indexList().rows()).ok())
        return std::string("after ") + after + ", the index is inconsistent";
    return {};
}

// What a search must find: in index order, every record whose key holds the query.
std::vector<std::string> expectedFinds(ContactDatabase &db, std::string_view query) {
    std::vector<std::string> out;
    for (const TIndexEntry &e : db.indexList().rows())
        if (!query.empty() && e.Nick.text().find(query) != std::string_view::npos)
            out.push_back(identity(db.mainList().at(e.RecNo)));
    return out;
}

// Empty when the data file holds exactly `expected`, record for record.
std::string sameRecords(const std::string &data, const std::vector<TContactEntry> &expected, const char *after) {
    const std::vector<TContactEntry> records = contactsIn(data);
    if (records.size() != expected.size())
        return std::string("after ") + after + ", the data file holds " + std::to_string(records.size()) +
               " records, expected " + std::to_string(expected.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        if (std::memcmp(&records[i], &expected[i], sizeof(TContactEntry)) != 0)
            return std::string("after ") + after + ", record " + std::to_string(i) + " is '" + identity(records[i]) +
                   "', expected '" + identity(expected[i]) + "'";
    return {};
}

std::string runVariant(const Variant &v) {
    TempDir dir;
    const std::string data = dir.file("data.db"), index = dir.file("data.idb");
    writeDatabase(data, v.bytes);

    std::vector<TContactEntry> expected;
    std::string message;
    DatabaseReport report;
    if (ioCode([&] { report = checkDatabase(data); }, &message) != 0)
        return "the check failed: " + message;
    const bool expectRebuild = indexInconsistent(report);

    {
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase db(m, x);
        if (ioCode([&] { db.StartUp(data); }, &message) != 0)
            return "opening failed: " + message;
        if (db.indexRebuilt() != expectRebuild)
            return expectRebuild ? "an inconsistent index was not rebuilt" : "a consistent index was rebuilt";
        if (readBytes(data) != v.bytes.data)
            return "opening changed the data file";
        if (!expectRebuild && readBytes(index) != v.bytes.index)
            return "opening changed an index it did not rebuild";
        if (std::string p = consistent(db, "opening"); !p.empty())
            return p;

        for (std::string query : {"a", "n", "\xED", "e"}) {
            VectorRows<TContactEntry> found;
            if (ioCode([&] { db.Search(query, found); }, &message) != 0)
                return "search failed: " + message;
            std::vector<std::string> got;
            for (const auto &r : found.rows())
                got.push_back(identity(r));
            if (got != expectedFinds(db, query))
                return "search for '" + query + "' found other contacts";
        }
        // Every whole record of the data file, trailing bytes left out.
        expected = wholeRecords<TContactEntry>(v.bytes.data);
        if (std::string p = sameRecords(data, expected, "opening"); !p.empty())
            return p;
        auto check = [&](const char *after) {
            std::string p = consistent(db, after);
            return p.empty() ? sameRecords(data, expected, after) : p;
        };
        if (!expected.empty()) {
            const TContactEntry edited = contact("edited", 515151);
            if (ioCode([&] { db.EditContact(0, edited); }, &message) != 0)
                return "edit failed: " + message;
            expected[0] = edited;
            if (std::string p = check("the edit"); !p.empty())
                return p;
        }
        const TContactEntry added = contact("added", 424242);
        if (ioCode([&] { db.AddContact(added); }, &message) != 0)
            return "add failed: " + message;
        expected.push_back(added);
        if (std::string p = check("the add"); !p.empty())
            return p;
        const std::size_t d = expected.size() / 2;
        if (ioCode([&] { db.DeleteContact(d); }, &message) != 0)
            return "delete failed: " + message;
        expected[d] = expected.back();
        expected.pop_back();
        if (std::string p = check("the delete"); !p.empty())
            return p;
    }
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase again(m, x);
    if (ioCode([&] { again.StartUp(data); }, &message) != 0)
        return "reopening failed: " + message;
    if (again.indexRebuilt())
        return "the index left by the commands needed a rebuild";
    if (std::string p = consistent(again, "reopening"); !p.empty())
        return p;
    return sameRecords(data, expected, "reopening");
}

std::vector<Variant> variants() {
    const std::vector<TContactEntry> contacts = {contact("anna", 1), contact("Bob", 2), contact("\xC0\xED\xFF", 3),
                                                 contact("", 4), contact("a nick of 25 characters!!", 5)};
    const DatabaseBytes good = buildDatabase(contacts);
    std::vector<Variant> out;
    auto add = [&](std::string name, std::string data, std::string index) {
        out.push_back({std::move(name), {std::move(data), std::move(index)}});
    };

    for (std::size_t len = 0; len <= good.data.size(); ++len)
        add("data file cut to " + std::to_string(len) + " bytes", good.data.substr(0, len), good.index);
    for (std::size_t len = 0; len <= good.index.size(); ++len)
        add("index cut to " + std::to_string(len) + " bytes", good.data, good.index.substr(0, len));
    for (std::size_t bit = 0; bit < good.data.size() * 8; ++bit) {
        std::string d = good.data;
        d[bit / 8] = static_cast<char>(d[bit / 8] ^ (1 << (bit % 8)));
        add("data file bit " + std::to_string(bit) + " flipped", d, good.index);
    }
    for (std::size_t bit = 0; bit < good.index.size() * 8; ++bit) {
        std::string x = good.index;
        x[bit / 8] = static_cast<char>(x[bit / 8] ^ (1 << (bit % 8)));
        add("index bit " + std::to_string(bit) + " flipped", good.data, x);
    }
    // Length bytes a writer of the program never leaves: the nick and the
    // note of a record, the key of an entry.
    for (int length = 26; length <= 255; ++length) {
        const char byte = static_cast<char>(length);
        for (const std::size_t record : {std::size_t(0), std::size_t(4)}) {
            std::string d = good.data;
            d[record * sizeof(TContactEntry) + offsetof(TContactEntry, Nick)] = byte;
            add("nick length " + std::to_string(length) + " in record " + std::to_string(record), d, good.index);
            d = good.data;
            d[record * sizeof(TContactEntry) + offsetof(TContactEntry, Extra)] = byte;
            add("note length " + std::to_string(length) + " in record " + std::to_string(record), d, good.index);
        }
        std::string x = good.index;
        x[2 * sizeof(TIndexEntry) + offsetof(TIndexEntry, Nick)] = byte;
        add("key length " + std::to_string(length) + " in entry 2", good.data, x);
        // Both files damaged alike: the key still equals its record's nick.
        std::string d = good.data;
        const TIndexEntry entry = wholeRecords<TIndexEntry>(good.index)[2];
        d[entry.RecNo * sizeof(TContactEntry) + offsetof(TContactEntry, Nick)] = byte;
        add("nick and key length " + std::to_string(length), d, x);
    }
    for (std::size_t j = 0; j < contacts.size(); ++j)
        for (const std::uint32_t recNo : {5u, 6u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            std::vector<TIndexEntry> entries = wholeRecords<TIndexEntry>(good.index);
            entries[j].RecNo = recNo;
            add("record number " + std::to_string(recNo) + " in entry " + std::to_string(j), good.data,
                bytesOf<TIndexEntry>(entries));
        }
    {
        const std::vector<TIndexEntry> sorted = wholeRecords<TIndexEntry>(good.index);
        for (std::size_t j = 0; j + 1 < sorted.size(); ++j) {
            std::vector<TIndexEntry> entries = sorted;
            std::swap(entries[j], entries[j + 1]);
            add("entries " + std::to_string(j) + " and " + std::to_string(j + 1) + " swapped", good.data,
                bytesOf<TIndexEntry>(entries));
        }
        std::vector<TIndexEntry> reversed(sorted.rbegin(), sorted.rend());
        add("entries reversed", good.data, bytesOf<TIndexEntry>(reversed));
        std::vector<TIndexEntry> twice = sorted;
        twice.insert(twice.end(), sorted.begin(), sorted.end());
        add("every entry twice", good.data, bytesOf<TIndexEntry>(twice));
    }
    for (std::size_t extra = 1; extra < sizeof(TContactEntry); ++extra)
        add("data file with a partial record of " + std::to_string(extra) + " bytes",
            good.data + std::string(extra, '\xA5'), good.index);
    for (std::size_t extra = 1; extra < sizeof(TIndexEntry); ++extra)
        add("index with a partial entry of " + std::to_string(extra) + " bytes", good.data,
            good.index + std::string(extra, '\xA5'));
    add("no records, a stray index entry", "", good.index.substr(0, sizeof(TIndexEntry)));
    return out;
}

} // namespace

int main() {
    Tally tally("damaged");
    // The variants take the program's blocks and blocks of 1, 2 and 3
    // records in turn, so that the scans and moves over the damaged files
    // also run over several blocks; with the small blocks, the check's
    // pieces are summed on three threads.
    const std::size_t blocks[] = {0, 1, 2, 3};
    std::size_t turn = 0;
    for (const Variant &v : variants()) {
        const std::size_t b = blocks[turn++ % std::size(blocks)];
        useBlocksOf(b);
        useCheckThreads(b == 0 ? 0 : 3);
        std::string problem;
        try {
            problem = runVariant(v);
        } catch (const std::exception &e) {
            problem = std::string("exception: ") + e.what();
        }
        tally.record(v.name + (b ? ", blocks of " + std::to_string(b) : std::string()), problem);
    }
    useBlocksOf(0);
    useCheckThreads(0);
    return tally.finish();
}

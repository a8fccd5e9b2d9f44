// A database opened from any data and index bytes, then searched, edited,
// added to and deleted from. Opening must work on any bytes; afterwards and
// after every command the lists show the files record for record and the
// index is consistent with its data file; reopening needs no rebuild.
//
// Input: two bytes of data-file length, one byte of query length, one byte
// choosing rows, the query, the data file, and the index file (the rest).

#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "core/db/IndexRules.h"

using namespace brenvik;

namespace {

template <class Record>
void sameAsFile(RecordFile &file, std::span<const Record> rows, const char *what) {
    if (!file.isOpen())
        fuzz::fail(std::string(what) + " is closed");
    const std::string bytes = fuzz::readFile(file.name());
    if (bytes.size() / sizeof(Record) != rows.size() ||
        (!rows.empty() && std::memcmp(bytes.data(), rows.data(), rows.size() * sizeof(Record)) != 0))
        fuzz::fail(std::string(what) + " and its list differ");
}

void consistent(ContactDatabase &db) {
    sameAsFile(db.contactFile(), db.mainList().rows(), "the data file");
    sameAsFile(db.indexFile(), db.indexList().rows(), "the index file");
    if (!checkIndex(db.mainList().rows(), db.indexList().rows()).ok())
        fuzz::fail("the index is inconsistent");
}

template <class F>
void mustWork(const char *what, F &&body) {
    try {
        body();
    } catch (const std::exception &e) {
        fuzz::fail(std::string(what) + " failed: " + e.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // One key for every run, so that a finding replays exactly as it was found.
    static const bool keyFixed = [] {
        fixCheckKey(CheckKey{{0x243f6a8885a308d3, 0x13198a2e03707344, 0xa4093822299f31d0, 0x082efa98ec4e6c89,
                              0x452821e638d01377, 0xbe5466cf34e90c6c}});
        return true;
    }();
    (void)keyFixed;
    fuzz::Input in(data, size);
    const std::size_t dataLength = in.u16();
    const std::size_t queryLength = in.byte() % 32;
    const std::uint8_t rows = in.byte();
    const std::string query(in.bytes(queryLength));
    const std::string_view dataBytes = in.bytes(dataLength);
    const std::string_view indexBytes = in.rest();

    const std::string dataFile = fuzz::scratchFile("fuzz.db");
    fuzz::writeFile(dataFile, dataBytes);
    fuzz::writeFile(indexFileName(dataFile), indexBytes);
    {
        VectorRows<TContactEntry> mainList;
        VectorRows<TIndexEntry> indexList;
        ContactDatabase db(mainList, indexList);
        mustWork("opening", [&] { db.StartUp(dataFile); });
        if (fuzz::readFile(dataFile) != dataBytes)
            fuzz::fail("opening changed the data file");
        consistent(db);

        VectorRows<TContactEntry> found;
        mustWork("search", [&] { db.Search(query, found); });
        for (const TContactEntry &r : found.rows())
            if (query.empty() || r.Nick.text().find(query) == std::string_view::npos)
                fuzz::fail("search found a nick without the query");

        const TContactEntry record = makeContact(query, 1, 2, "fuzz");
        if (mainList.count() > 0) {
            mustWork("edit", [&] { db.EditContact(rows % mainList.count(), record); });
            consistent(db);
        }
        mustWork("add", [&] { db.AddContact(record); });
        consistent(db);
        mustWork("delete", [&] { db.DeleteContact((rows / 7) % mainList.count()); });
        consistent(db);
    }
    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase again(mainList, indexList);
    mustWork("reopening", [&] { again.StartUp(dataFile); });
    if (again.indexRebuilt())
        fuzz::fail("the index left by the commands needed a rebuild");
    return 0;
}

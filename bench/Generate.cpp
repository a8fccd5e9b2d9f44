/*
 * Builds repeatable random contacts and stores them twice, in the core's record files and in an
 * SQLite table, so that both sides can be timed on the same data. generateContacts makes the
 * contacts in memory, and writeDatabase puts them into a folder and counts the expected search
 * hits from the contacts themselves, independently of either engine. Position ties the two stores
 * together: contact i is record i of the data file and rowid i + 1 of the table.
 */
#include "Generate.h"

#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>

#include "Sqlite.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RecordFile.h"
#include "core/db/RowList.h"

#include <stdlib.h>

namespace brenvik::bench {

std::vector<std::size_t> benchSizes(const char *defaults) {
    std::vector<std::size_t> out;
    const char *env = std::getenv("BRENVIK_BENCH_SIZES");
    std::stringstream list(env && *env ? env : defaults);
    // An item that does not start with a number parses as 0 and is dropped, as are 0 and 1:
    // "10000,abc,1" leaves only 10000.
    for (std::string item; std::getline(list, item, ',');)
        if (const auto n = std::strtoull(item.c_str(), nullptr, 10); n > 1)
            out.push_back(static_cast<std::size_t>(n));
    return out;
}

namespace {

// Digits, Latin and Cyrillic letters with Ё and ё, and three marks: all of
// them above '!', so that FirstNick and SortsFirstNick sort first.
std::string alphabet() {
    std::string chars = "_-.";
    for (char c = '0'; c <= '9'; ++c)
        chars += c;
    for (char c = 'A'; c <= 'Z'; ++c)
        chars += c;
    for (char c = 'a'; c <= 'z'; ++c)
        chars += c;
    chars += '\xA8';
    chars += '\xB8';
    // The counter is an int because a char could not hold 0xFF where char is signed, and an
    // unsigned char would wrap to 0 and never end the loop.
    for (int c = 0xC0; c <= 0xFF; ++c)
        chars += static_cast<char>(c);
    return chars;
}

} // namespace

std::vector<TContactEntry> generateContacts(std::size_t count, unsigned seed) {
    // All draws share this one generator, so adding, dropping or moving a draw changes the
    // contacts made after it, even for the same seed.
    std::mt19937_64 rng(seed);
    const std::string chars = alphabet();
    std::uniform_int_distribution<std::size_t> pickChar(0, chars.size() - 1);
    auto randomText = [&](std::size_t minLength, std::size_t maxLength) {
        std::string text(std::uniform_int_distribution<std::size_t>(minLength, maxLength)(rng), ' ');
        for (char &c : text)
            c = chars[pickChar(rng)];
        return text;
    };

    // 10,000 contacts share 2,500 nicks, about four each. The minimum of 1 matters for counts
    // below 4, where pool.size() - 1 would otherwise wrap.
    std::vector<std::string> pool(std::max<std::size_t>(1, count / 4));
    std::bernoulli_distribution marked(0.01);
    for (std::string &nick : pool) {
        nick = randomText(1, ShortString25::Capacity);
        if (marked(rng)) {
            // The nick must be at least as long as the query, or the unsigned subtraction below
            // would wrap. The padding never survives: a nick grown to 3 characters can only take
            // the query at 0, which covers it whole.
            if (nick.size() < SearchQuery.size())
                nick.resize(SearchQuery.size(), 'x');
            // The last possible start is 22 for a nick of 25, and the replacement keeps the
            // length, so the nick still fits its field.
            const auto at = std::uniform_int_distribution<std::size_t>(0, nick.size() - SearchQuery.size())(rng);
            nick.replace(at, SearchQuery.size(), SearchQuery);
        }
    }

    std::uniform_int_distribution<std::size_t> pickNick(0, pool.size() - 1);
    std::vector<TContactEntry> contacts;
    contacts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Record 0 takes its fixed nick without drawing from the pool; the delete benchmark checks
        // that its entry stands first.
        const std::string &nick = i == 0 ? FirstNick : pool[pickNick(rng)];
        contacts.push_back(makeContact(nick, static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()),
                                       randomText(0, ShortString25::Capacity)));
    }
    return contacts;
}

std::string makeTempFolder(const std::string &name) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    // mkdtemp overwrites the X's in place, so after success the pattern itself is the folder's
    // name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder under " + pattern);
    return pattern;
}

void writeContactFiles(const std::string &dataFile, const std::vector<TContactEntry> &contacts) {
    {
        // The inner scope destroys this writer before the database opens the same file by name.
        RecordFile data;
        data.create(dataFile, sizeof(TContactEntry));
        data.writeBlock(contacts.data(), contacts.size());
    }
    // Opening a data file without an index builds it.
    VectorRows<TContactEntry> mainList;
    VectorRows<TIndexEntry> indexList;
    ContactDatabase db(mainList, indexList);
    db.OpenDatabase(dataFile);
}

GeneratedDatabase writeDatabase(const std::string &folder, const std::vector<TContactEntry> &contacts) {
    GeneratedDatabase out;
    out.size = contacts.size();
    out.dataFile = folder + "/contacts-" + std::to_string(out.size) + ".db";
    out.sqliteFile = folder + "/contacts-" + std::to_string(out.size) + ".sqlite";
    // Looks at the bytes of every contact, so a nick that holds the query by chance counts too,
    // and a nick that holds it twice counts once.
    for (const TContactEntry &c : contacts)
        if (c.Nick.text().find(SearchQuery) != std::string_view::npos)
            ++out.searchHits;

    writeContactFiles(out.dataFile, contacts);

    SqliteDb db(out.sqliteFile);
    db.exec("CREATE TABLE contact(nick BLOB NOT NULL, uin INTEGER NOT NULL, password INTEGER NOT NULL, "
            "extra BLOB NOT NULL)");
    // One transaction spans all the inserts; without it each row would be committed on its own.
    db.exec("BEGIN");
    {
        Statement insert(db, "INSERT INTO contact(rowid, nick, uin, password, extra) VALUES(?1, ?2, ?3, ?4, ?5)");
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            const TContactEntry &c = contacts[i];
            // Blobs are bound without a copy, so the contact has to stay in place until run()
            // returns; c is a reference into the vector for that reason.
            insert.bindInt(1, static_cast<std::int64_t>(i) + 1)
                .bindBlob(2, c.Nick.text())
                .bindInt(3, c.UIN)
                .bindInt(4, c.Password)
                .bindBlob(5, c.Extra.text())
                .run();
        }
    }
    db.exec("COMMIT");
    // Blobs compare with memcmp, a proper prefix first: the BINARY collation,
    // and the same order as our keys.
    db.exec("CREATE INDEX contact_nick ON contact(nick COLLATE BINARY)");
    return out;
}

} // namespace brenvik::bench

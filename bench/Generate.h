#pragma once
// The generated databases the benchmarks run on: the same contacts as our
// two record files and as one SQLite table, in a temporary folder.

#include <cstddef>
#include <string>
#include <vector>

#include "core/db/Records.h"

namespace brenvik::bench {

// Record 0's nick, which sorts before every generated nick, so that its
// entry stands first in the index.
inline const std::string FirstNick = "!admin";
// Sorts before every nick of a generated database, record 0's included.
inline const std::string SortsFirstNick = "!";
// 25 times 'я' (0xFF): sorts after every generated nick.
inline const std::string SortsLastNick(25, '\xFF');
// "жук" in code page 1251; the generator puts it into about 1% of the nicks.
inline const std::string SearchQuery = "\xE6\xF3\xEA";

// The database sizes of a run: BRENVIK_BENCH_SIZES (for example
// "10000,100000"), else `defaults`, in the same form.
std::vector<std::size_t> benchSizes(const char *defaults);

// Random nicks of 1 to 25 code page 1251 characters drawn from a pool a
// quarter the size of the database, so most nicks occur several times;
// random numbers and notes. The same `seed` gives the same contacts.
std::vector<TContactEntry> generateContacts(std::size_t count, unsigned seed);

// A new folder "<name>-XXXXXX" under $TMPDIR (or /tmp); throws when it cannot.
std::string makeTempFolder(const std::string &name);

struct GeneratedDatabase {
    std::size_t size = 0;
    std::string dataFile; // ours; the index file stands beside it
    std::string sqliteFile;
    std::size_t searchHits = 0; // contacts whose nick holds SearchQuery
};

// Writes the contacts as our data file `dataFile` and its index, built by
// the core as the program builds a missing index.
void writeContactFiles(const std::string &dataFile, const std::vector<TContactEntry> &contacts);

// Writes the contacts as our data file (its index built by the core) and as
// the SQLite table `contact(nick, uin, password, extra)` with the index
// `contact_nick` on nick; rowid = record number + 1.
GeneratedDatabase writeDatabase(const std::string &folder, const std::vector<TContactEntry> &contacts);

} // namespace brenvik::bench

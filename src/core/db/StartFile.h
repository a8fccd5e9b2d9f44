#pragma once
// Which database a run opens: "data.db" in the current folder, or the file
// the program was started with (the desktop hands over a file that the user
// opened).

#include <optional>
#include <string>

#include "core/db/ContactDatabase.h"

namespace brenvik {

// The data file whose index `indexName` is: the existing file beside it with
// the same name and ".lif", ".db" or no extension, in that order of
// preference, whose index file name is `indexName`.
std::optional<std::string> dataFileOfIndex(const std::string &indexName);

struct StartDatabase {
    std::string name;
    // Set when the argument was an index file without its data file beside
    // it; `name` is then the default database.
    std::optional<std::string> orphanIndex;
    // The user named the file: it is opened only when it is there, never
    // created, so that a mistyped name makes no empty database. The default
    // database is created when missing.
    bool named = false;
};

// Where the default database of a run lives. A build or portable copy opens
// "data.db" in the current folder. An installed copy, started from a menu in
// whatever folder, opens "data.db" in the current folder only when it and
// its index "data.idb" both stand there; then `home`/data.db when it and its
// index stand there (where installed copies used to make it); otherwise
// `dataHome`/brenvik/data.db, whose folder `folder` names, to be made
// owner-only before the database is created.
struct DefaultDatabase {
    std::string name;
    std::optional<std::string> folder;
};
DefaultDatabase defaultDatabase(bool installed, const std::string &home, const std::string &dataHome);

// The database to open for the program's first argument (null or empty when
// there is none), `defaultName` without one. An index file stands for its
// data file, as it does in the open dialog: opened as a data file of its
// own, it would be refused as its own index.
StartDatabase startDatabase(const char *firstArgument, const std::string &defaultName = DefaultDatabaseName);

// Opens the start database into `database`: a named one as an existing
// file ("File not found" when it is not there, as Open says it), the default one opened or
// created.
void openStartDatabase(ContactDatabase &database, const StartDatabase &start);

} // namespace brenvik

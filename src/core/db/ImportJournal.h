#pragma once
// An import: many contacts added to the end of a database as one change, with
// a journal beside the data file while it writes. A run cut off by a kill or
// a power failure may leave a first part of the contacts in the data file; the
// journal lets the same import, run again, add only the rest.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/base/IoError.h"
#include "core/db/Records.h"

namespace brenvik {

class ContactDatabase;

// What a rerun of an import needs to know that it is the same import and
// where its contacts begin in the data file. Kept beside the database while
// the import writes, removed when it is done or put back.
struct ImportJournal {
    std::size_t recordsBefore = 0;
    std::size_t rows = 0;
    std::uint64_t digest = 0;
};

std::string importJournalName(const std::string &dataFile);

// A digest of the records an import writes.
std::uint64_t importDigest(std::span<const TContactEntry> contacts);

std::optional<ImportJournal> readImportJournal(const std::string &name);
// Written and synced, with its folder, before the first contact is.
void writeImportJournal(const std::string &name, const ImportJournal &journal);
void removeImportJournal(const std::string &name);

// The journal could not be written: "cannot create NAME: reason" or "cannot
// write NAME: reason", the system's reason as it gives it.
class ImportJournalError : public BrenvikError {
public:
    using BrenvikError::BrenvikError;
};

// What an import tells its caller as it goes, for the user to read. Each may
// be left empty.
struct ImportNotices {
    // An interrupted run of this import had added the first `landed`.
    std::function<void(std::size_t landed)> resumed;
    // The journal `journal` was of another import; it is dropped.
    std::function<void(const std::string &journal)> otherDropped;
    // The import failed or was cancelled, and the database is as it was.
    std::function<void()> putBack;
    // The import failed and the database could not be put back: running the
    // same import again adds what is missing.
    std::function<void()> notPutBack;
};

// Adds `contacts` to the end of the open database `db`, whose data file is
// `dataFile`, through AddContacts, with the journal beside it. When it
// fails, or `cancelled` says so, the database is put back and the error,
// or AddCancelled, is thrown.
void importContacts(ContactDatabase &db, const std::string &dataFile, std::span<const TContactEntry> contacts,
                    const std::function<bool()> &cancelled = {}, const ImportNotices &notices = {});

} // namespace brenvik

#pragma once
// An import: many contacts added to the end of a database as one change, with
// a journal beside the data file while it writes. A run cut off by a kill or
// a power failure may leave a first part of the contacts in the data file; the
// journal lets the same import, run again, add only the rest, and only while
// the database is still as the cut-off run left it.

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
class ContactSource;

// What a rerun of an import needs to know: that the journal is of this data
// file (its device and inode, whatever name it is reached by), that it is the
// same import (its rows and their digest), and that the records before it
// are still those it found (their count and a hash of them), so that the
// contacts of the import that stand after them are what the cut-off run
// wrote.
struct ImportJournal {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::size_t recordsBefore = 0;
    std::uint64_t recordsHash = 0;
    std::size_t rows = 0;
    std::uint64_t digest = 0;
};

// The journal stands beside the data file itself: beside the file a link
// named `dataFile` leads to, so that every name of the database finds the
// same journal. It is `dataFile` + ".import" where that name is no link.
std::string importJournalName(const std::string &dataFile);

// A hash of the records, as the journal holds them; RecordsHash takes the
// same a block at a time, knowing the number of records in all first.
std::uint64_t recordsHash(std::span<const TContactEntry> records);
class RecordsHash {
public:
    explicit RecordsHash(std::uint64_t records) noexcept;
    void add(std::span<const TContactEntry> records) noexcept;
    std::uint64_t result() const noexcept;

private:
    void mix(std::uint64_t word) noexcept;
    std::uint64_t h_;
    // The bytes of a word that a block ended in the middle of.
    unsigned char carried_[8] = {};
    std::size_t carriedBytes_ = 0;
};

// The journal of importing `contacts` into the open database `db` as it
// stands now. The records before are read from the data file in blocks,
// not through its list, and the contacts from their source: neither is
// held in memory.
ImportJournal importJournalFor(ContactDatabase &db, const ContactSource &contacts);
ImportJournal importJournalFor(ContactDatabase &db, std::span<const TContactEntry> contacts);

// Why an import does not go ahead, with nothing written: the journal there
// is no file to trust, cannot be written, or notes a run that this one may
// not resume. what() says it in a few words; a caller that offers a way out
// words its own message from the kind.
class ImportJournalError : public BrenvikError {
public:
    enum class Kind {
        // A link, FIFO, device, another user's file, one with other names,
        // one too large or of another form: `detail` says which.
        NotAJournal,
        CannotWrite, // `detail` is the system's reason
        OtherFile,   // it notes an import into another data file
        OtherImport, // it notes an unfinished import of other contacts
        Changed,     // the database has changed since the import it notes was cut off
    };
    ImportJournalError(Kind kind, const std::string &journal, const std::string &detail = {});
    Kind kind() const noexcept { return kind_; }
    const std::string &journal() const noexcept { return journal_; }
    const std::string &detail() const noexcept { return detail_; }

private:
    Kind kind_;
    std::string journal_, detail_;
};

// The journal at `name`: none when there is no file there. It is opened
// without following a link and without blocking, and read only when it is a
// regular file of this user's with no other name and at most a few
// kilobytes; anything else there is refused (NotAJournal) unread. So is a
// file that does not read as a journal, save an empty one, which is a
// journal whose first write was cut off, before any contact.
std::optional<ImportJournal> readImportJournal(const std::string &name);
// Written, as readImportJournal vets it, and synced, with its folder,
// before the first contact is.
void writeImportJournal(const std::string &name, const ImportJournal &journal);
// The journal at `name`, vetted as readImportJournal does, synced as it is.
void syncImportJournal(const std::string &name);
void removeImportJournal(const std::string &name);

// What an import tells its caller as it goes, for the user to read. Each may
// be left empty.
struct ImportNotices {
    // An interrupted run of this import had added the first `landed`.
    std::function<void(std::size_t landed)> resumed;
    // The import failed or was cancelled, and the database is as it was.
    std::function<void()> putBack;
    // The same, where this import created the database: its two empty files
    // are removed again.
    std::function<void()> createdRemoved;
    // The import failed and the database could not be put back: running the
    // same import again adds what is missing.
    std::function<void()> notPutBack;
    // Another program changed the data file while the import wrote: nothing
    // more was written, the file is left as that program made it, and the
    // journal `journal` is kept, since no one knows yet what the file holds.
    std::function<void(const std::string &journal)> dataChangedOutside;
    // The import failed and its contacts are taken back, but another program
    // changed the index `index` meanwhile: that file is left as it made it.
    std::function<void(const std::string &index)> indexChangedOutside;
};

struct ImportOptions {
    // A journal left by a cut-off run is dropped unread and every contact is
    // added, also those that run had added; a journal that is no file to
    // trust is refused all the same.
    bool restart = false;
    // The database was created for this import: when the import does not go
    // ahead, it is not there after either. Its two files, still empty and
    // still under their names, are removed.
    bool created = false;
};

// Adds `contacts` to the end of the open database `db`, whose data file is
// `dataFile`, through AddContacts, with the journal beside it. A journal
// left by a cut-off run of the same import, on the database as that run left
// it, makes it add only what had not landed; any other journal there is
// refused with ImportJournalError and nothing written. When it fails, or
// `cancelled` says so, the database is put back as this run found it and
// the error, or AddCancelled, is thrown; the journal of a cut-off run that
// this one resumed stays.
void importContacts(ContactDatabase &db, const std::string &dataFile, const ContactSource &contacts,
                    const ImportOptions &options = {}, const std::function<bool()> &cancelled = {},
                    const ImportNotices &notices = {});
void importContacts(ContactDatabase &db, const std::string &dataFile, std::span<const TContactEntry> contacts,
                    const ImportOptions &options = {}, const std::function<bool()> &cancelled = {},
                    const ImportNotices &notices = {});

} // namespace brenvik

#include "core/db/ImportJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "core/base/Descriptor.h"
#include "core/base/FileIo.h"
#include "core/db/ContactDatabase.h"

namespace brenvik {

namespace {

[[noreturn]] void failOnJournal(const char *what, const std::string &name, int err) {
    throw ImportJournalError(std::string("cannot ") + what + ' ' + name + ": " + std::strerror(err));
}

bool sameRecord(const TContactEntry &a, const TContactEntry &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr const char *JournalForm = "brenvik-db import\nrecords before %llu\nrows %llu\ndigest %llx\n";

// Syncs the folder that holds `name`, so that a file created or removed in it
// stays so after a power cut.
void syncFolder(const std::string &name) {
    const std::filesystem::path folder = std::filesystem::path(name).parent_path();
    const Descriptor fd = openFile(folder.empty() ? "." : folder.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd.valid())
        ::fsync(fd.get());
}

void notify(const std::function<void()> &notice) {
    if (notice)
        notice();
}

} // namespace

std::string importJournalName(const std::string &dataFile) {
    return dataFile + ".import";
}

// FNV-1a over the records the import writes.
std::uint64_t importDigest(std::span<const TContactEntry> contacts) {
    std::uint64_t h = 14695981039346656037ull;
    const auto *bytes = reinterpret_cast<const unsigned char *>(contacts.data());
    for (std::size_t i = 0; i < contacts.size_bytes(); ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

std::optional<ImportJournal> readImportJournal(const std::string &name) {
    const Descriptor fd = openFile(name, O_RDONLY | O_CLOEXEC);
    std::string text;
    if (!fd.valid() || readAll(fd.get(), text) != 0)
        return std::nullopt;
    unsigned long long before = 0, rows = 0, digest = 0;
    if (std::sscanf(text.c_str(), JournalForm, &before, &rows, &digest) != 3)
        return std::nullopt;
    return ImportJournal{static_cast<std::size_t>(before), static_cast<std::size_t>(rows), digest};
}

// Written and synced before the first contact is: a power cut can then leave
// contacts of the import in the data file only with their journal beside it.
void writeImportJournal(const std::string &name, const ImportJournal &j) {
    char text[256];
    const int length =
        std::snprintf(text, sizeof text, JournalForm, static_cast<unsigned long long>(j.recordsBefore),
                      static_cast<unsigned long long>(j.rows), static_cast<unsigned long long>(j.digest));
    Descriptor fd = openFile(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!fd.valid())
        failOnJournal("create", name, errno);
    int err = writeAll(fd.get(), std::string_view(text, static_cast<std::size_t>(length)));
    if (err == 0 && ::fsync(fd.get()) != 0)
        err = errno;
    if (!fd.close() && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(name.c_str());
        failOnJournal("write", name, err);
    }
    syncFolder(name);
}

// Not synced: a journal that a power cut brings back finds the data file
// as the import left it, whole or put back, and a rerun then adds nothing
// twice.
void removeImportJournal(const std::string &name) {
    ::unlink(name.c_str());
}

void importContacts(ContactDatabase &db, const std::string &dataFile, std::span<const TContactEntry> contacts,
                    const std::function<bool()> &cancelled, const ImportNotices &notices) {
    ContactRows &main = db.mainList();
    const std::string journalName = importJournalName(dataFile);
    const ImportJournal thisImport{main.count(), contacts.size(), importDigest(contacts)};
    // A run cut off by a crash left its journal: the contacts of the same
    // import that already stand at the end of the data file are not added
    // again.
    std::size_t landed = 0;
    if (const std::optional<ImportJournal> earlier = readImportJournal(journalName)) {
        const std::span<const TContactEntry> records = main.rows();
        const bool same = earlier->rows == thisImport.rows && earlier->digest == thisImport.digest &&
                          earlier->recordsBefore <= records.size() &&
                          records.size() - earlier->recordsBefore <= contacts.size() &&
                          std::equal(records.begin() + static_cast<std::ptrdiff_t>(earlier->recordsBefore),
                                     records.end(), contacts.begin(), sameRecord);
        if (same) {
            landed = records.size() - earlier->recordsBefore;
            if (notices.resumed)
                notices.resumed(landed);
        } else if (notices.otherDropped) {
            notices.otherDropped(journalName);
        }
    }
    const ImportJournal journal{main.count() - landed, contacts.size(), thisImport.digest};
    writeImportJournal(journalName, journal);

    const std::span<const TContactEntry> rest = contacts.subspan(landed);
    const std::size_t rowsBefore = main.count();
    // The journal goes only once the data file is back at its old length:
    // should putting back fail, a rerun still knows what landed.
    const auto putBack = [&] {
        if (main.count() != rowsBefore) {
            notify(notices.notPutBack);
            return;
        }
        // The cut back to the old length is on the disk before the journal
        // goes: a power cut must not bring back contacts without it.
        try {
            db.contactFile().sync();
        } catch (...) {
            return;
        }
        removeImportJournal(journalName);
        notify(notices.putBack);
    };
    try {
        db.AddContacts(rest, cancelled);
    } catch (...) {
        putBack();
        throw;
    }
    // AddContacts syncs what it writes, but the contacts that an earlier,
    // killed run left may not have reached the disk yet. The index is never
    // synced: a stale one is built anew at the next opening.
    db.contactFile().sync();
    removeImportJournal(journalName);
}

} // namespace brenvik

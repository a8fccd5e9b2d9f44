#include "core/db/ImportJournal.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/Descriptor.h"
#include "core/base/FileIo.h"
#include "core/db/BlockScan.h"
#include "core/db/ContactDatabase.h"

namespace brenvik {

namespace {

// A journal is under 200 bytes: anything much larger is not one, and is not
// read to its end.
constexpr std::size_t JournalCap = 4096;

constexpr const char *JournalForm = "brenvik-db import 2\n"
                                    "data file %llu %llu\n"
                                    "records before %llu %llx\n"
                                    "rows %llu %llx\n";

std::string whatFor(ImportJournalError::Kind kind, const std::string &journal, const std::string &detail) {
    using Kind = ImportJournalError::Kind;
    switch (kind) {
    case Kind::NotAJournal:
        return journal + " is " + detail + ", not an import journal";
    case Kind::CannotWrite:
        return "cannot write " + journal + ": " + detail;
    case Kind::OtherFile:
        return journal + " is the journal of an import into another data file";
    case Kind::OtherImport:
        return journal + " notes an unfinished import of other contacts";
    case Kind::Changed:
        return journal + " notes an import cut off before its end, and the database has changed since";
    }
    return journal;
}

bool sameRecord(const TContactEntry &a, const TContactEntry &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Opens the journal as a regular file of this user's with one name, never
// through a link (O_NOFOLLOW) and never waiting for the other end of a FIFO
// (O_NONBLOCK, cleared once it is known to be a regular file). What stands
// there else is refused before it is opened where a look can tell, since
// opening some devices does something, and on the descriptor, which is what
// counts. Not valid, errno ENOENT, when there is no file and `flags` does
// not create one.
Descriptor openJournal(const std::string &name, int flags) {
    const auto refuse = [&](const struct stat &st) {
        const char *what = nullptr;
        if (S_ISLNK(st.st_mode))
            what = "a symbolic link";
        else if (S_ISFIFO(st.st_mode))
            what = "a FIFO";
        else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            what = "a device";
        else if (S_ISSOCK(st.st_mode))
            what = "a socket";
        else if (S_ISDIR(st.st_mode))
            what = "a folder";
        else if (!S_ISREG(st.st_mode))
            what = "no regular file";
        else if (st.st_uid != ::geteuid())
            what = "another user's file";
        else if (st.st_nlink > 1)
            what = "a file with other names (hard links)";
        else if (static_cast<std::uint64_t>(st.st_size) > JournalCap)
            what = "larger than a journal";
        if (what)
            throw ImportJournalError(ImportJournalError::Kind::NotAJournal, name, what);
    };
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0)
        refuse(st);
    Descriptor fd = openFile(name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (!fd.valid()) {
        // A link planted since the look above.
        if (errno == ELOOP)
            throw ImportJournalError(ImportJournalError::Kind::NotAJournal, name, "a symbolic link");
        return fd;
    }
    if (::fstat(fd.get(), &st) != 0)
        throw ImportJournalError(ImportJournalError::Kind::CannotWrite, name, std::strerror(errno));
    refuse(st);
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        throw ImportJournalError(ImportJournalError::Kind::CannotWrite, name, std::strerror(errno));
    return fd;
}

// Syncs the folder that holds `name`, so that a file created or removed in it
// stays so after a power cut.
void syncFolder(const std::string &name) {
    const std::filesystem::path folder = std::filesystem::path(name).parent_path();
    const Descriptor fd = openFile(folder.empty() ? "." : folder.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd.valid())
        ::fsync(fd.get());
}

struct FileId {
    std::uint64_t device = 0, inode = 0;
};

FileId idOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Removes `name` when it is still the empty file open as `fd`: the two files
// a failed import had created, not a file another program has put there
// since.
bool removeIfStillEmpty(const std::string &name, int fd) {
    struct stat open {};
    struct stat named {};
    return fd >= 0 && ::fstat(fd, &open) == 0 && open.st_size == 0 && ::lstat(name.c_str(), &named) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino && ::unlink(name.c_str()) == 0;
}

void notify(const std::function<void()> &notice) {
    if (notice)
        notice();
}

} // namespace

ImportJournalError::ImportJournalError(Kind kind, const std::string &journal, const std::string &detail)
    : BrenvikError(whatFor(kind, journal, detail)), kind_(kind), journal_(journal), detail_(detail) {}

std::string importJournalName(const std::string &dataFile) {
    struct stat st {};
    if (::lstat(dataFile.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // realpath's buffer must hold PATH_MAX bytes.
        char resolved[PATH_MAX];
        if (::realpath(dataFile.c_str(), resolved))
            return std::string(resolved) + ".import";
    }
    return dataFile + ".import";
}

// Word by word, each word mixed in by a multiply and a rotation, and the
// whole by a finalising mix: a pass over the records at several gigabytes a
// second, so that an import into a large database pays little for its
// proof. It guards against changes by mistake, not by design: whoever may
// write the data file may as well write the journal.
RecordsHash::RecordsHash(std::uint64_t records) noexcept
    : h_(0x243F6A8885A308D3ull ^ (records * sizeof(TContactEntry) * 0x9E3779B97F4A7C15ull)) {}

void RecordsHash::mix(std::uint64_t word) noexcept {
    h_ = std::rotl(h_ ^ (word * 0x9E3779B97F4A7C15ull), 29) * 0xBF58476D1CE4E5B9ull;
}

void RecordsHash::add(std::span<const TContactEntry> records) noexcept {
    const auto *bytes = reinterpret_cast<const unsigned char *>(records.data());
    const std::size_t size = records.size_bytes();
    std::size_t i = 0;
    // Records are 68 bytes, so a block of an odd count ends in half a word.
    if (carriedBytes_ > 0) {
        const std::size_t more = std::min(size, 8 - carriedBytes_);
        std::memcpy(carried_ + carriedBytes_, bytes, more);
        carriedBytes_ += more;
        i = more;
        if (carriedBytes_ < 8)
            return;
        std::uint64_t w;
        std::memcpy(&w, carried_, 8);
        mix(w);
        carriedBytes_ = 0;
    }
    for (; i + 8 <= size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        mix(w);
    }
    std::memcpy(carried_, bytes + i, size - i);
    carriedBytes_ = size - i;
}

std::uint64_t RecordsHash::result() const noexcept {
    std::uint64_t h = h_;
    if (carriedBytes_ > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, carried_, carriedBytes_);
        h = std::rotl(h ^ (w * 0x9E3779B97F4A7C15ull), 29) * 0xBF58476D1CE4E5B9ull;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

std::uint64_t recordsHash(std::span<const TContactEntry> records) {
    RecordsHash hash(records.size());
    hash.add(records);
    return hash.result();
}

namespace {

// The hash of the first `count` records of the data file, read a block at a
// time: the file's list may show it in place, and reading it through that
// would make the whole file part of the process's memory.
std::uint64_t fileRecordsHash(RecordFile &file, std::uint64_t count) {
    RecordsHash hash(count);
    scanRecords<TContactEntry>(file, 0, count, [&](std::uint64_t, std::span<TContactEntry> block) { hash.add(block); });
    return hash.result();
}

std::uint64_t contactsHash(const ContactSource &contacts) {
    RecordsHash hash(contacts.count());
    contacts.read(0, blockSizes().scan, [&](std::span<const TContactEntry> block) {
        hash.add(block);
        return true;
    });
    return hash.result();
}

// Whether records `from` .. `from` + `count` - 1 of the data file are the
// first `count` contacts, record for record.
bool landedAreFirstContacts(RecordFile &file, std::uint64_t from, std::size_t count, const ContactSource &contacts) {
    if (count == 0)
        return true;
    Block<TContactEntry> stored(std::min(count, blockSizes().scan));
    std::size_t done = 0;
    bool same = true;
    contacts.read(0, stored.size(), [&](std::span<const TContactEntry> block) {
        const std::size_t n = std::min(block.size(), count - done);
        file.seek(from + done);
        file.readBlock(stored.data(), n);
        same = std::equal(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n), stored.begin(), sameRecord);
        done += n;
        return same && done < count;
    });
    return same;
}

// The contacts of `all` from `from` on.
class ContactsFrom : public ContactSource {
public:
    ContactsFrom(const ContactSource &all, std::size_t from) : all_(all), from_(from) {}
    std::size_t count() const override { return all_.count() - from_; }
    void read(std::size_t from, std::size_t most,
              const std::function<bool(std::span<const TContactEntry>)> &take) const override {
        all_.read(from_ + from, most, take);
    }

private:
    const ContactSource &all_;
    std::size_t from_;
};

} // namespace

ImportJournal importJournalFor(ContactDatabase &db, const ContactSource &contacts) {
    const std::size_t before = db.mainList().count();
    const FileId id = idOf(db.contactFile().descriptor());
    return {id.device,        id.inode,
            before,           fileRecordsHash(db.contactFile(), before),
            contacts.count(), contactsHash(contacts)};
}

ImportJournal importJournalFor(ContactDatabase &db, std::span<const TContactEntry> contacts) {
    return importJournalFor(db, ContactSpan(contacts));
}

std::optional<ImportJournal> readImportJournal(const std::string &name) {
    const Descriptor fd = openJournal(name, O_RDONLY);
    if (!fd.valid()) {
        if (errno == ENOENT)
            return std::nullopt;
        throw ImportJournalError(ImportJournalError::Kind::NotAJournal, name,
                                 std::string("unreadable (") + std::strerror(errno) + ")");
    }
    // One byte past the cap tells a file that has grown since the look.
    std::string text(JournalCap + 1, '\0');
    int err = 0;
    text.resize(transferAll(text.size(), err, [&](std::size_t done, std::size_t ask) {
        return ::read(fd.get(), text.data() + done, ask);
    }));
    if (err != 0)
        throw ImportJournalError(ImportJournalError::Kind::NotAJournal, name,
                                 std::string("unreadable (") + std::strerror(err) + ")");
    if (text.size() > JournalCap)
        throw ImportJournalError(ImportJournalError::Kind::NotAJournal, name, "larger than a journal");
    if (text.empty())
        return std::nullopt;
    unsigned long long device = 0, inode = 0, before = 0, hash = 0, rows = 0, digest = 0;
    int length = 0;
    const std::string form = std::string(JournalForm) + "%n";
    if (std::sscanf(text.c_str(), form.c_str(), &device, &inode, &before, &hash, &rows, &digest, &length) != 6 ||
        static_cast<std::size_t>(length) != text.size())
        throw ImportJournalError(ImportJournalError::Kind::NotAJournal, name, "a file of another form");
    return ImportJournal{device, inode, static_cast<std::size_t>(before), hash, static_cast<std::size_t>(rows), digest};
}

// Written and synced before the first contact is: a power cut can then leave
// contacts of the import in the data file only with their journal beside it.
// No O_TRUNC: a file is emptied only once it is known to be a journal of
// this user's, so that nothing is cut through a link.
void writeImportJournal(const std::string &name, const ImportJournal &j) {
    char text[256];
    const int length =
        std::snprintf(text, sizeof text, JournalForm, static_cast<unsigned long long>(j.device),
                      static_cast<unsigned long long>(j.inode), static_cast<unsigned long long>(j.recordsBefore),
                      static_cast<unsigned long long>(j.recordsHash), static_cast<unsigned long long>(j.rows),
                      static_cast<unsigned long long>(j.digest));
    Descriptor fd = openJournal(name, O_WRONLY | O_CREAT);
    if (!fd.valid())
        throw ImportJournalError(ImportJournalError::Kind::CannotWrite, name, std::strerror(errno));
    int err = ::ftruncate(fd.get(), 0) == 0 ? 0 : errno;
    if (err == 0)
        err = writeAll(fd.get(), std::string_view(text, static_cast<std::size_t>(length)));
    if (err == 0 && ::fsync(fd.get()) != 0)
        err = errno;
    if (!fd.close() && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(name.c_str());
        throw ImportJournalError(ImportJournalError::Kind::CannotWrite, name, std::strerror(err));
    }
    syncFolder(name);
}

void syncImportJournal(const std::string &name) {
    const Descriptor fd = openJournal(name, O_RDONLY);
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        throw ImportJournalError(ImportJournalError::Kind::CannotWrite, name, std::strerror(errno));
    syncFolder(name);
}

// Not synced: a journal that a power cut brings back finds the data file
// as the import left it, whole or put back, and a rerun then adds nothing
// twice.
void removeImportJournal(const std::string &name) {
    ::unlink(name.c_str());
}

void importContacts(ContactDatabase &db, const std::string &dataFile, std::span<const TContactEntry> contacts,
                    const ImportOptions &options, const std::function<bool()> &cancelled,
                    const ImportNotices &notices) {
    importContacts(db, dataFile, ContactSpan(contacts), options, cancelled, notices);
}

void importContacts(ContactDatabase &db, const std::string &dataFile, const ContactSource &contacts,
                    const ImportOptions &options, const std::function<bool()> &cancelled,
                    const ImportNotices &notices) {
    const auto removeCreated = [&]() -> bool {
        if (!options.created)
            return false;
        // An index that stood there without its data file was emptied by
        // the creation, but is not the creation's to remove.
        if (db.indexFile().created())
            removeIfStillEmpty(db.indexFile().name(), db.indexFile().descriptor());
        return removeIfStillEmpty(db.contactFile().name(), db.contactFile().descriptor());
    };
    ContactRows &main = db.mainList();
    const std::string journalName = importJournalName(dataFile);
    // A run cut off by a crash left its journal. It is resumed only on the
    // proof that the database is as that run left it: the same file, the
    // same records before it, and after them nothing but a first part of
    // the same contacts.
    std::size_t landed = 0;
    try {
        const ImportJournal journal = importJournalFor(db, contacts);
        const std::optional<ImportJournal> earlier = readImportJournal(journalName);
        if (earlier && !options.restart) {
            using Kind = ImportJournalError::Kind;
            const std::size_t records = main.count();
            if (earlier->device != journal.device || earlier->inode != journal.inode)
                throw ImportJournalError(Kind::OtherFile, journalName);
            if (earlier->rows != journal.rows || earlier->digest != journal.digest)
                throw ImportJournalError(Kind::OtherImport, journalName);
            if (earlier->recordsBefore > records || records - earlier->recordsBefore > contacts.count() ||
                fileRecordsHash(db.contactFile(), earlier->recordsBefore) != earlier->recordsHash ||
                !landedAreFirstContacts(db.contactFile(), earlier->recordsBefore, records - earlier->recordsBefore,
                                        contacts))
                throw ImportJournalError(Kind::Changed, journalName);
            landed = records - earlier->recordsBefore;
            if (notices.resumed)
                notices.resumed(landed);
        }
        // A journal resumed is kept as it is, so that no failure here can
        // lose it, and synced, since the cut-off run may have been killed
        // before it reached the disk.
        if (earlier && !options.restart)
            syncImportJournal(journalName);
        else
            writeImportJournal(journalName, journal);
    } catch (...) {
        removeCreated();
        throw;
    }

    const ContactsFrom rest(contacts, landed);
    const std::size_t rowsBefore = main.count();
    // The journal goes only once the data file is back at its old length:
    // should putting back fail, a rerun still knows what landed.
    const auto putBack = [&] {
        if (db.changedOutside(db.contactFile())) {
            if (notices.dataChangedOutside)
                notices.dataChangedOutside(journalName);
            return;
        }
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
        // What the cut-off run had added stays, and so does its journal, so
        // that the next rerun still adds only the rest.
        if (landed == 0)
            removeImportJournal(journalName);
        // An index another program wrote is not this import's to remove.
        if (db.changedOutside(db.indexFile())) {
            if (notices.indexChangedOutside)
                notices.indexChangedOutside(db.indexFile().name());
            return;
        }
        notify(removeCreated() ? notices.createdRemoved : notices.putBack);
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

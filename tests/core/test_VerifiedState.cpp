#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "core/base/Descriptor.h"
#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/ContactDatabase.h"
#include "core/db/IndexRules.h"
#include "core/db/RecordFileSeams.h"
#include "core/db/VerifiedState.h"

using namespace brenvik;
using brenvik::test::readBytes;
using brenvik::test::ScopedEnv;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

constexpr std::uint64_t Ext4 = 0xEF53, Nfs = 0x6969;

// The system's status, with the file system and the clock as a test sets
// them: tmpfs or overlay under the test folder must not decide.
struct Seams {
    std::uint64_t fileSystem = Ext4;
    std::optional<std::int64_t> clock; // nothing: the system's
    int clockReads = 0;
    int clockStandsFor = 0; // reads that give the files' last ctime
    std::int64_t lastChange = 0;

    Seams() {
        useStampsFrom(0);
        setFileStatusSource([this](int fd) -> std::optional<FileStatus> {
            struct stat st {};
            if (::fstat(fd, &st) != 0)
                return std::nullopt;
            const std::int64_t changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
            lastChange = std::max(lastChange, changed);
            return FileStatus{static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino),
                              static_cast<std::uint64_t>(st.st_size),
                              st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                              changed,
                              fileSystem};
        });
        setCoarseClock([this] {
            ++clockReads;
            if (clock)
                return *clock;
            if (clockReads <= clockStandsFor)
                return lastChange;
            return lastChange + 1000000000;
        });
    }
    ~Seams() {
        useStampsFrom(std::nullopt);
        setFileStatusSource({});
        setCoarseClock({});
    }
};

// A pair of files open as a database's, with the cache folder of their own.
struct Pair {
    TempDir dir;
    std::string data = dir.file("data.db"), index = dir.file("data.idb"), cache = dir.file("cache");
    ScopedEnv env{"XDG_CACHE_HOME", cache};
    Descriptor dataFd, indexFd;

    Pair() {
        writeBytes(data, std::string(68, 'd'));
        writeBytes(index, std::string(32, 'i'));
        reopen();
    }
    void reopen() {
        dataFd = Descriptor(::open(data.c_str(), O_RDWR | O_CLOEXEC));
        indexFd = Descriptor(::open(index.c_str(), O_RDWR | O_CLOEXEC));
    }
    // An opening as the database makes it: both files told, then the stamp
    // asked for.
    bool opensTrusted(VerifiedState &state) {
        state.openedData(dataFd.get(), data);
        state.openedIndex(indexFd.get());
        return state.trusted();
    }
    // An opening whose check passed: the stamp recorded.
    std::string verify() {
        VerifiedState state;
        opensTrusted(state);
        state.checked(dataFd.get(), indexFd.get());
        return state.stampPath();
    }
};

TEST(Stamp, ReadsBackWhatWasWrittenAndNothingDamaged) {
    const VerifiedStamp stamp{{{1, 2, 3, 4, 5, 0}, {6, 7, 8, 9, 10, 0}}, true, "/home/u/data.db"};
    const std::string bytes = stamp.bytes();
    const auto back = VerifiedStamp::parse(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->files.sameAs(stamp.files));
    EXPECT_TRUE(back->changing);
    EXPECT_EQ(back->dataPath, stamp.dataPath);
    // Every byte changed and every length cut short is refused: a torn write
    // of the stamp, or a damaged one, is no stamp.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        EXPECT_FALSE(VerifiedStamp::parse(damaged)) << "byte " << at;
        EXPECT_FALSE(VerifiedStamp::parse(std::string_view(bytes).substr(0, at))) << "cut at " << at;
    }
    EXPECT_FALSE(VerifiedStamp::parse(bytes + "x"));
}

TEST(Stamp, OnlyFileSystemsThatKeepTheChangeTimeCount) {
    const struct {
        const char *name;
        std::uint64_t type;
        bool kept;
    } cases[] = {
        {"ext2/3/4", 0xEF53, true},     {"xfs", 0x58465342, true}, {"btrfs", 0x9123683E, true},
        {"tmpfs", 0x01021994, true},    {"nfs", 0x6969, false},    {"cifs", 0xFF534D42, false},
        {"smb2", 0xFE534D42, false},    {"vfat", 0x4d44, false},   {"fuse", 0x65735546, false},
        {"overlay", 0x794c7630, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keepsChangeTime(c.type), c.kept) << c.name;
}

TEST(Stamp, FolderFollowsTheCacheHome) {
    {
        ScopedEnv cache("XDG_CACHE_HOME", "/x/cache");
        EXPECT_EQ(stampFolder(), "/x/cache/brenvik");
    }
    ScopedEnv home("HOME", "/home/u");
    for (const std::optional<std::string> &odd :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative")}) {
        ScopedEnv cache("XDG_CACHE_HOME", odd);
        EXPECT_EQ(stampFolder(), "/home/u/.cache/brenvik");
    }
}

TEST(VerifiedState, ACheckedPairIsTrustedUntilEitherFileChanges) {
    Seams seams;
    Pair pair;
    const std::string stamp = pair.verify();
    ASSERT_FALSE(stamp.empty());
    struct stat st {};
    ASSERT_EQ(::stat(stamp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    struct stat data {};
    ASSERT_EQ(::stat(pair.data.c_str(), &data), 0);
    EXPECT_EQ(std::filesystem::path(stamp).filename(), std::to_string(data.st_dev) + "-" + std::to_string(data.st_ino));
    EXPECT_EQ(std::filesystem::path(stamp).parent_path(), pair.cache + "/brenvik");
    VerifiedState again;
    EXPECT_TRUE(pair.opensTrusted(again));

    for (const bool dataFile : {true, false}) {
        Pair other;
        other.verify();
        // The same length, the modification time put back: the ctime tells.
        const std::string &name = dataFile ? other.data : other.index;
        struct stat before {};
        ASSERT_EQ(::stat(name.c_str(), &before), 0);
        const Descriptor fd(::open(name.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(fd.get(), "X", 1, 0), 1);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd.get(), times), 0);
        VerifiedState state;
        EXPECT_FALSE(other.opensTrusted(state)) << (dataFile ? "data file" : "index");
    }
}

TEST(VerifiedState, ATamperedOrForeignStampIsNotTrusted) {
    struct Case {
        const char *what;
        std::function<void(Pair &, const std::string &stamp, Seams &)> spoil;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"readable by others", [](Pair &, const std::string &s, Seams &) { ::chmod(s.c_str(), 0644); }},
        {"a second name",
         [](Pair &p, const std::string &s, Seams &) { ::link(s.c_str(), (p.dir.file("second")).c_str()); }},
        {"a link to a good stamp",
         [](Pair &p, const std::string &s, Seams &) {
             const std::string moved = p.dir.file("moved");
             ::rename(s.c_str(), moved.c_str());
             ::symlink(moved.c_str(), s.c_str());
         }},
        {"a folder", [](Pair &, const std::string &s,
                        Seams &) { std::filesystem::remove(s), std::filesystem::create_directory(s); }},
        {"damaged",
         [](Pair &, const std::string &s, Seams &) {
             const Descriptor fd(::open(s.c_str(), O_WRONLY));
             (void)::pwrite(fd.get(), "\x7f", 1, 20);
         }},
        {"on NFS", [](Pair &, const std::string &, Seams &seams) { seams.fileSystem = Nfs; }},
        {"another user's", [](Pair &, const std::string &s, Seams &) { (void)::chown(s.c_str(), 65534, 65534); }, true},
    };
    for (const Case &c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        Seams seams;
        Pair pair;
        const std::string stamp = pair.verify();
        c.spoil(pair, stamp, seams);
        VerifiedState state;
        EXPECT_FALSE(pair.opensTrusted(state)) << c.what;
    }
}

TEST(VerifiedState, NothingIsRecordedInTheTickOfTheLastWrite) {
    Seams seams;
    Pair pair;
    // The clock at opening not yet past the files' ctime: a write later in
    // that tick would leave the status as it is.
    seams.clockStandsFor = 1;
    pair.verify();
    VerifiedState state;
    EXPECT_FALSE(pair.opensTrusted(state));
    // Once it is, the stamp is recorded.
    pair.verify();
    EXPECT_TRUE(pair.opensTrusted(state));
}

TEST(VerifiedState, AChangeIsMarkedUntilItCommitsAfterTheClockPassedItsWrites) {
    Seams seams;
    Pair pair;
    pair.verify();
    VerifiedState state;
    ASSERT_TRUE(pair.opensTrusted(state));
    ASSERT_TRUE(state.markChanging(pair.dataFd.get(), pair.indexFd.get()));
    {
        VerifiedState reader;
        EXPECT_FALSE(pair.opensTrusted(reader)) << "marked";
    }
    ASSERT_EQ(::pwrite(pair.dataFd.get(), "Y", 1, 68), 1);
    // The clock stands at the write's ctime for a few reads: the commit
    // waits for it to move on.
    seams.clockReads = 0;
    seams.clockStandsFor = 3;
    state.committed(pair.dataFd.get(), pair.indexFd.get(), [](const PairStatus &) { return true; });
    EXPECT_GT(seams.clockReads, 3);
    VerifiedState reader;
    EXPECT_TRUE(pair.opensTrusted(reader));
}

TEST(VerifiedState, TheMarkStaysWhenTheCommitCannotBeStamped) {
    const struct {
        const char *what;
        bool clockStandsStill;
        bool asExpected;
    } cases[] = {
        {"the clock never passes the last write", true, true},
        {"another program wrote since the change's last write", false, false},
    };
    for (const auto &c : cases) {
        Seams seams;
        Pair pair;
        VerifiedState state;
        pair.opensTrusted(state);
        ASSERT_TRUE(state.markChanging(pair.dataFd.get(), pair.indexFd.get()));
        if (c.clockStandsStill)
            seams.clock = seams.lastChange;
        state.committed(pair.dataFd.get(), pair.indexFd.get(), [&](const PairStatus &) { return c.asExpected; });
        seams.clock.reset();
        VerifiedState reader;
        EXPECT_FALSE(pair.opensTrusted(reader)) << c.what;
    }
}

TEST(VerifiedState, AnUnwritableCacheMeansNoStamp) {
    Seams seams;
    Pair pair;
    // A path under a regular file: no folder can be made there, not even by root.
    writeBytes(pair.dir.file("plain"), "x");
    ScopedEnv cache("XDG_CACHE_HOME", pair.dir.file("plain") + "/cache");
    VerifiedState state;
    EXPECT_FALSE(pair.opensTrusted(state));
    state.checked(pair.dataFd.get(), pair.indexFd.get());
    EXPECT_FALSE(state.markChanging(pair.dataFd.get(), pair.indexFd.get()));
    state.committed(pair.dataFd.get(), pair.indexFd.get(), [](const PairStatus &) { return true; });
    VerifiedState again;
    EXPECT_FALSE(pair.opensTrusted(again));
}

TEST(VerifiedState, AShortDataFileKeepsNoStampAndLosesAnOldOne) {
    Seams seams;
    Pair pair;
    const std::string stamp = pair.verify();
    ASSERT_TRUE(std::filesystem::exists(stamp));
    useStampsFrom(69);
    VerifiedState state;
    EXPECT_FALSE(pair.opensTrusted(state));
    state.checked(pair.dataFd.get(), pair.indexFd.get());
    EXPECT_FALSE(state.markChanging(pair.dataFd.get(), pair.indexFd.get()));
    EXPECT_FALSE(std::filesystem::exists(stamp));
}

TEST(VerifiedState, StampsOfFilesThatAreGoneAreRemoved) {
    Seams seams;
    TempDir cacheDir;
    ScopedEnv env("XDG_CACHE_HOME", cacheDir.path().string());
    const std::string folder = cacheDir.file("brenvik");
    Pair kept, removed, replaced;
    const auto stampOf = [&](Pair &pair) {
        ScopedEnv shared("XDG_CACHE_HOME", cacheDir.path().string());
        return pair.verify();
    };
    const std::string keptStamp = stampOf(kept), removedStamp = stampOf(removed), replacedStamp = stampOf(replaced);
    ASSERT_TRUE(std::filesystem::exists(removedStamp));
    std::filesystem::remove(removed.data);
    // Another file by the same name: the stamp's inode is not its.
    replaced.dataFd.reset();
    writeBytes(replaced.dir.file("other"), "o");
    std::filesystem::rename(replaced.dir.file("other"), replaced.data);
    writeBytes(folder + "/notes.txt", "not a stamp");
    removeStampsOfGoneFiles(folder);
    EXPECT_TRUE(std::filesystem::exists(keptStamp));
    EXPECT_FALSE(std::filesystem::exists(removedStamp));
    EXPECT_FALSE(std::filesystem::exists(replacedStamp));
    EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
}

} // namespace

namespace {

// A database of a few contacts in a folder of its own, with stamps kept
// for it in a cache folder of its own.
struct Database {
    Seams seams;
    TempDir dir;
    std::string data = dir.file("data.db"), index = dir.file("data.idb"), cache = dir.file("cache");
    ScopedEnv env{"XDG_CACHE_HOME", cache};

    Database() {
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase db(m, x);
        db.StartUp(data);
        for (const char *nick : {"carol", "alice", "bob"})
            db.AddContact(makeContact(nick, 1, 2, "x"));
    }
    std::optional<VerifiedStamp> stamp() const {
        for (const auto &entry : std::filesystem::directory_iterator(cache + "/brenvik"))
            if (entry.path().filename().string().find('-') != std::string::npos)
                return VerifiedStamp::parse(readBytes(entry.path().string()));
        return std::nullopt;
    }
    PairStatus filesNow() const {
        const Descriptor d(::open(data.c_str(), O_RDONLY | O_CLOEXEC)), i(::open(index.c_str(), O_RDONLY | O_CLOEXEC));
        return {*fileStatus(d.get()), *fileStatus(i.get())};
    }
};

TEST(StampOfADatabase, ACommittedChangeLeavesTheFilesStampedAndAFailedOneTheMark) {
    Database base;
    auto stamp = base.stamp();
    ASSERT_TRUE(stamp);
    EXPECT_FALSE(stamp->changing);
    EXPECT_TRUE(stamp->files.sameAs(base.filesNow()));
    EXPECT_EQ(stamp->dataPath, std::filesystem::canonical(base.data).string());

    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase db(m, x);
    db.OpenDatabase(base.data);
    // The index write of the add fails, after the data file's: taken back,
    // the files are as they were, but the mark stays, since anything may
    // have reached the disk in between.
    systemFaults().arm(SystemCall::Write, 2, EIO);
    EXPECT_THROW(db.AddContact(makeContact("dave", 1, 2, "x")), IoError);
    systemFaults().disarm();
    stamp = base.stamp();
    ASSERT_TRUE(stamp);
    EXPECT_TRUE(stamp->changing);
    // The next change that commits clears it.
    db.AddContact(makeContact("dave", 1, 2, "x"));
    stamp = base.stamp();
    ASSERT_TRUE(stamp);
    EXPECT_FALSE(stamp->changing);
    EXPECT_TRUE(stamp->files.sameAs(base.filesNow()));
}

} // namespace

namespace {

// A change vouches only for what it did: files that a change left half
// done (an index build stopped part way keeps what it wrote) are not made
// right by the changes after it, and none of them may stamp the files.
TEST(StampOfADatabase, FilesThatAStoppedBuildLeftAreNotStampedByTheChangesAfterIt) {
    Database base;
    {
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase db(m, x);
        db.OpenDatabase(base.data);
        // The index emptied, its entries never written.
        systemFaults().arm(SystemCall::Write, 1, EIO);
        EXPECT_THROW(db.BuildIndex(base.index), IoError);
        systemFaults().disarm();
        ASSERT_TRUE(db.indexFile().isOpen());
        db.AddContact(makeContact("dave", 1, 2, "x"));
        db.EditContact(0, makeContact("carol", 3, 4, "y"));
    }
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase db(m, x);
    db.OpenDatabase(base.data);
    EXPECT_TRUE(db.indexRebuilt());
    EXPECT_TRUE(checkIndex(m.rows(), x.rows()).ok());
    EXPECT_EQ(x.count(), 4u);
}

} // namespace

namespace {

// The undo of New puts back what New emptied, which a change stopped half
// way may have left: it is stamped only where it keeps the rules.
TEST(StampOfADatabase, AnUndoOfNewIsStampedOnlyWhereWhatItPutsBackIsRight) {
    for (const bool right : {true, false}) {
        Database base;
        {
            VectorRows<TContactEntry> m;
            VectorRows<TIndexEntry> x;
            ContactDatabase db(m, x);
            db.OpenDatabase(base.data);
            const std::vector<TContactEntry> records(m.items.begin(), m.items.end());
            std::vector<TIndexEntry> entries(x.items.begin(), x.items.end());
            if (!right)
                entries.pop_back();
            db.New();
            db.RestoreContents(records, entries);
        }
        const auto stamp = base.stamp();
        ASSERT_TRUE(stamp);
        EXPECT_EQ(!stamp->changing, right);
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase db(m, x);
        db.OpenDatabase(base.data);
        EXPECT_EQ(db.indexTrusted(), right);
        EXPECT_EQ(db.indexRebuilt(), !right);
        EXPECT_TRUE(checkIndex(m.rows(), x.rows()).ok());
    }
}

// What an opening for changing made of the index.
struct Opening {
    bool trusted = false, rebuilt = false, right = false;
};
Opening openToChange(const std::string &data) {
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase db(m, x);
    db.OpenDatabase(data);
    return {db.indexTrusted(), db.indexRebuilt(), checkIndex(m.rows(), x.rows()).ok()};
}

TEST(StampOfADatabase, AnOpeningTrustsTheStampAndTheChangesAfterItAreStampedAgain) {
    Database base;
    {
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase db(m, x);
        db.OpenDatabase(base.data);
        EXPECT_TRUE(db.indexTrusted());
        EXPECT_FALSE(db.indexRebuilt());
        db.AddContact(makeContact("aaron", 1, 2, "x"));
        db.EditContact(1, makeContact("zoe", 1, 2, "x"));
        db.DeleteContact(0);
        EXPECT_TRUE(checkIndex(m.rows(), x.rows()).ok());
    }
    const Opening again = openToChange(base.data);
    EXPECT_TRUE(again.trusted);
    EXPECT_TRUE(again.right);
    // The readers trust it too, and read the index only where the answer
    // needs it.
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase db(m, x);
    db.OpenForReading(base.data);
    EXPECT_TRUE(db.indexTrusted());
    EXPECT_TRUE(checkIndex(m.rows(), x.rows()).ok());
    std::size_t records = 0;
    db.ReadRecords(DatabaseFiles::of(base.data),
                   {[&](std::span<const TContactEntry> rows) { records += rows.size(); }, [] {}});
    EXPECT_TRUE(db.indexTrusted());
    EXPECT_EQ(records, 3u);
    // They read the files through mappings, which would keep the reader's
    // lock as long as they last: a change follows at once.
    std::size_t found = 0;
    db.SearchReading(DatabaseFiles::of(base.data), "o",
                     {[&](std::span<const TContactEntry> rows) { found += rows.size(); }, [] {}}, 1);
    EXPECT_TRUE(db.indexTrusted());
    EXPECT_EQ(found, 3u); // aaron, zoe, bob
    VectorRows<TContactEntry> changedRows;
    VectorRows<TIndexEntry> changedEntries;
    ContactDatabase changer(changedRows, changedEntries);
    changer.OpenDatabase(base.data);
    EXPECT_NO_THROW(changer.AddContact(makeContact("dora", 1, 2, "x")));
}

// The index's mtime put back as `touch -d` puts it back (utimensat).
void putBackTimes(const std::string &file, const struct stat &was) {
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The key of the index's first entry changed in place, the length kept.
void spoilFirstKey(const std::string &index) {
    const Descriptor fd(::open(index.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::pwrite(fd.get(), "Q", 1, offsetof(TIndexEntry, Nick) + offsetof(ShortString25, Chars)), 1);
}

TEST(StampOfADatabase, AStaleIndexThatAnotherProgramMadeIsFoundAndBuiltAnew) {
    struct Case {
        const char *what;
        std::function<void(Database &, const std::string &olderIndex)> spoil;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"a rewrite of the same length, its mtime put back",
         [](Database &base, const std::string &) {
             struct stat was {};
             ASSERT_EQ(::stat(base.index.c_str(), &was), 0);
             spoilFirstKey(base.index);
             putBackTimes(base.index, was);
         }},
        {"an older copy copied over it, its times kept",
         [](Database &base, const std::string &older) {
             const std::string command = "cp --preserve=timestamps '" + older + "' '" + base.index + "'";
             ASSERT_EQ(std::system(command.c_str()), 0);
         }},
        {"a stamp of the files as they are now, planted by another user",
         [](Database &base, const std::string &) {
             spoilFirstKey(base.index);
             const std::string folder = base.cache + "/brenvik";
             std::string stamp;
             for (const auto &entry : std::filesystem::directory_iterator(folder))
                 if (entry.path().filename().string().find('-') != std::string::npos)
                     stamp = entry.path().string();
             ASSERT_FALSE(stamp.empty());
             std::filesystem::remove(stamp);
             // The way there open to the other user, the folder writable.
             ASSERT_EQ(::chmod(base.dir.path().c_str(), 0711), 0);
             ASSERT_EQ(::chmod(base.cache.c_str(), 0711), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
             const std::string planted =
                 VerifiedStamp{base.filesNow(), false, std::filesystem::canonical(base.data).string()}.bytes();
             EXPECT_EQ(brenvik::test::inChild([&]() -> std::string {
                           if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                               return "could not become uid 65534";
                           const Descriptor fd(::open(stamp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                           if (!fd.valid() || ::write(fd.get(), planted.data(), planted.size()) !=
                                                  static_cast<ssize_t>(planted.size()))
                               return "could not plant the stamp";
                           return "planted";
                       }),
                       "planted");
         },
         true},
    };
    for (const Case &c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        Database base;
        const std::string older = base.dir.file("older.idb");
        std::filesystem::copy_file(base.index, older);
        {
            VectorRows<TContactEntry> m;
            VectorRows<TIndexEntry> x;
            ContactDatabase db(m, x);
            db.OpenDatabase(base.data);
            db.AddContact(makeContact("dave", 1, 2, "x"));
        }
        ASSERT_TRUE(openToChange(base.data).trusted) << c.what;
        c.spoil(base, older);
        const Opening opening = openToChange(base.data);
        EXPECT_FALSE(opening.trusted) << c.what;
        EXPECT_TRUE(opening.rebuilt) << c.what;
        EXPECT_TRUE(opening.right) << c.what;
    }
}

// The file status and the clock kept in ticks of 20 ms, as an older kernel
// keeps ctime in ticks of its coarse clock: a write within the tick of the
// commit's own last write would leave both files' status as the stamp has
// it. The commit records its stamp only once the clock has left that tick,
// so a write right after it lands in a later one.
TEST(StampOfADatabase, AWriteRightAfterACommitIsSeenWhereTheFileTimesAreCoarse) {
    Database base;
    constexpr std::int64_t Tick = 20'000'000;
    const auto inTicks = [&](const struct timespec &t) {
        return (t.tv_sec * 1'000'000'000LL + t.tv_nsec) / Tick * Tick;
    };
    setFileStatusSource([&](int fd) -> std::optional<FileStatus> {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return std::nullopt;
        return FileStatus{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_size),
                          inTicks(st.st_mtim),
                          inTicks(st.st_ctim),
                          Ext4};
    });
    setCoarseClock([&] {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return inTicks(now);
    });
    for (int round = 0; round < 5; ++round) {
        {
            VectorRows<TContactEntry> m;
            VectorRows<TIndexEntry> x;
            ContactDatabase db(m, x);
            db.OpenDatabase(base.data);
            db.AddContact(makeContact("dave", 1, 2, "x"));
            const auto stamp = base.stamp();
            ASSERT_TRUE(stamp && !stamp->changing);
            // Another program, at once: the same length.
            spoilFirstKey(base.index);
        }
        const Opening opening = openToChange(base.data);
        EXPECT_FALSE(opening.trusted) << "round " << round;
        EXPECT_TRUE(opening.rebuilt) << "round " << round;
        EXPECT_TRUE(opening.right) << "round " << round;
    }
}

} // namespace

namespace {

// x.db and x.lif share the index x.idb. A change of x.lif writes it, and a
// power cut may keep the index's new bytes but lose its new times, which
// fdatasync does not write: x.db's stamp would then still describe it. The
// change removes that stamp, on the disk, before its first write.
TEST(StampOfADatabase, AChangeOfADatabaseSharingTheIndexRemovesTheOtherOnesStamp) {
    Seams seams;
    TempDir dir;
    const ScopedEnv env("XDG_CACHE_HOME", dir.file("cache"));
    const std::string db = dir.file("x.db"), lif = dir.file("x.lif"), index = dir.file("x.idb");
    const auto make = [](const std::string &data, std::initializer_list<const char *> nicks) {
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase d(m, x);
        d.StartUp(data);
        for (const char *nick : nicks)
            d.AddContact(makeContact(nick, 1, 2, "x"));
    };
    // The same number of contacts, so that the index keeps its length.
    make(dir.file("y.lif"), {"dave", "erin", "frank"});
    std::filesystem::remove(dir.file("y.idb"));
    std::filesystem::rename(dir.file("y.lif"), lif);
    make(db, {"carol", "alice", "bob"});
    const auto statusOf = [](const std::string &file) {
        const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        return *fileStatus(fd.get());
    };
    const FileStatus indexAsStamped = statusOf(index);
    ASSERT_TRUE(openToChange(db).trusted);
    // x.lif's opening builds the shared index anew for x.lif.
    {
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase d(m, x);
        d.OpenDatabase(lif);
        ASSERT_TRUE(d.indexRebuilt());
    }
    // The power cut: the index's status on the disk is the one before.
    seams.clock = std::int64_t(1) << 62;
    setFileStatusSource([&](int fd) -> std::optional<FileStatus> {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return std::nullopt;
        if (st.st_dev == indexAsStamped.device && st.st_ino == indexAsStamped.inode)
            return indexAsStamped;
        return FileStatus{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_size),
                          st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                          st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec,
                          Ext4};
    });
    const Opening opening = openToChange(db);
    EXPECT_FALSE(opening.trusted);
    EXPECT_TRUE(opening.rebuilt);
    EXPECT_TRUE(opening.right);
}

} // namespace

namespace {

// A reading that trusted the stamp read files that another program wrote
// while it read them (the index, just after it was opened): it finds that
// their status is not the one trusted, checks them after all, and answers
// from the data file's keys.
TEST(StampOfADatabase, AReadingChecksAfterAllWhatAnotherProgramWroteWhileItRead) {
    Database base;
    for (const bool search : {true, false}) {
        SCOPED_TRACE(search ? "search" : "index");
        int calls = 0;
        setFileStatusSource([&](int fd) -> std::optional<FileStatus> {
            struct stat st {};
            if (::fstat(fd, &st) != 0)
                return std::nullopt;
            const FileStatus status{static_cast<std::uint64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino),
                                    static_cast<std::uint64_t>(st.st_size),
                                    st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                                    st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec,
                                    Ext4};
            // The data file's, then the index's as it is opened: the other
            // program writes it right after.
            if (++calls == 2)
                spoilFirstKey(base.index);
            return status;
        });
        // Where the spoiled key "Qlice" is read, "Q" finds a contact.
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase reader(m, x);
        std::vector<std::string> given;
        int restarts = 0;
        const auto keep = [&](std::string_view text) { given.emplace_back(text); };
        if (search)
            reader.SearchReading(DatabaseFiles::of(base.data), "Q",
                                 {[&](std::span<const TContactEntry> rows) {
                                      for (const auto &r : rows)
                                          keep(r.Nick.text());
                                  },
                                  [&] { ++restarts; }});
        else
            reader.ReadIndex(DatabaseFiles::of(base.data), {[&](std::span<const TIndexEntry> rows) {
                                                                for (const auto &e : rows)
                                                                    keep(e.Nick.text());
                                                            },
                                                            [&] {
                                                                given.clear();
                                                                ++restarts;
                                                            }});
        EXPECT_GE(calls, 4);
        EXPECT_FALSE(reader.indexTrusted());
        EXPECT_TRUE(reader.indexRebuilt());
        const std::vector<std::string> expected =
            search ? std::vector<std::string>() : std::vector<std::string>{"alice", "bob", "carol"};
        EXPECT_EQ(given, expected);
        setFileStatusSource({});
        // Mended for the next round by an opening that rebuilds it.
        ASSERT_TRUE(openToChange(base.data).rebuilt);
    }
}

} // namespace

namespace {

// Files that a stamp vouches for are read where they stand, through a
// mapping. One that another program cuts while it is read fails the reading
// as a read of the cut file does, never with rows read as zeros in the
// answer, also where the cut leaves no page under rows already handed on:
// the index of a list in index order, the records of a list, and the
// records of a search's later batches.
TEST(StampOfADatabase, AFileCutWhileATrustedReadingReadsItFailsTheReading) {
    struct BlocksReset {
        ~BlocksReset() { useBlocksOf(0); }
    } reset;
    enum class Read { Index, Records, Search };
    const struct {
        const char *what;
        Read read;
        std::size_t blocks;
    } cases[] = {
        {"a list in index order", Read::Index, 2},
        {"a list", Read::Records, 2},
        {"a search, its later batches", Read::Search, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Database base;
        useBlocksOf(c.blocks);
        const std::string cut = c.read == Read::Index ? base.index : base.data;
        VectorRows<TContactEntry> m;
        VectorRows<TIndexEntry> x;
        ContactDatabase reader(m, x);
        const DatabaseFiles files = DatabaseFiles::of(base.data);
        std::vector<std::string> given;
        // The first rows handed on: the file is cut to nothing, then they
        // are read, as the spool would read them.
        const auto take = [&](const auto &rows) {
            if (given.empty()) {
                ASSERT_EQ(::truncate(cut.c_str(), 0), 0);
            }
            for (const auto &row : rows)
                given.emplace_back(row.Nick.text());
        };
        int code = 0;
        try {
            switch (c.read) {
            case Read::Index:
                reader.ReadIndex(files, {[&](std::span<const TIndexEntry> rows) { take(rows); }, [] {}});
                break;
            case Read::Records:
                reader.ReadRecords(files, {[&](std::span<const TContactEntry> rows) { take(rows); }, [] {}});
                break;
            case Read::Search:
                // "o": bob, then carol, a batch each.
                reader.SearchReading(files, "o", {[&](std::span<const TContactEntry> rows) { take(rows); }, [] {}}, 1);
                break;
            }
        } catch (const IoError &e) {
            code = e.code();
        }
        EXPECT_EQ(code, io::ReadBeyondEnd);
        EXPECT_TRUE(reader.indexTrusted());
        EXPECT_FALSE(reader.contactFile().isOpen());
        EXPECT_FALSE(reader.indexFile().isOpen());
    }
}

} // namespace

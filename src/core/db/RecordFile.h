#pragma once
// A file of equal-size records with no header, over POSIX descriptors.
// Every read and write is a single pread/pwrite at the current position:
// nothing is buffered here, so every change is with the system when the call
// returns, and on the disk after sync().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/Descriptor.h"

namespace brenvik {

// The system calls a record file makes, as a hook sees them. Sync counts
// both fdatasync of a file and fsync of a folder.
enum class SystemCall { Open, Read, Write, Stat, Lock, Truncate, Sync };

// A change of a record file that reached the system, as a hook sees it.
struct FileChange {
    enum class Kind {
        Create,     // the file was made (its name is durable only after SyncFolder)
        Write,      // `bytes` at byte `offset`, as far as the system took them
        Truncate,   // cut at byte `offset`
        Sync,       // fdatasync: every change of the file before it is durable
        SyncFolder, // fsync of the folder `name`: the names made in it are durable
    };
    Kind kind;
    std::string name; // the record file's name as opened, or the folder's
    std::uint64_t offset = 0;
    std::string_view bytes;
};
// Tells the recorder, when one is set, of a change of a file beside the
// record files that a power cut must keep in order with them (the stamp of
// core/db/VerifiedState).
void recordFileChange(FileChange::Kind kind, const std::string &name, std::uint64_t offset = 0,
                      std::string_view bytes = {});

// A hook may be set on every record file, for the tests to fail, watch or
// stop them (core/db/RecordFileSeams.h); the program sets none, and then each
// call costs one test of a pointer.
struct RecordFileHook {
    // Before each operation of a record file, before it touches the file;
    // throws IoError to fail it.
    virtual void operation() = 0;
    // Before each system call of that kind: the error number it is to fail
    // with, 0 to go on; a read or write may lower `*bytes` to move fewer.
    virtual int systemCall(SystemCall call, std::size_t *bytes) noexcept = 0;
    // Just before each system call that changes a file's contents: a write
    // or truncation, the emptying by create included.
    virtual void beforeChange() noexcept = 0;
    // After each change that reached the system, in the order made.
    virtual void changed(const FileChange &change) = 0;

protected:
    ~RecordFileHook() = default;
};
// Null: no hook.
void setRecordFileHook(RecordFileHook *hook) noexcept;

// How long a change waits for the programs reading the file, and how long a
// reader waits for a change under way that shows no progress.
inline constexpr std::chrono::milliseconds ChangeWaitLimit{2000};

// Told when a wait for another program's lock begins (true) and when it ends
// (false), so that the program can show that it waits. Empty: nothing told.
void setLockWaitObserver(std::function<void(bool waiting)> observer);
const std::function<void(bool waiting)> &lockWaitObserver();

class RecordFile {
public:
    // Advisory locks on the first bytes of the file, each bound to the open
    // file, so that a close (or the end of the process) lets go of them all:
    // - the holder's lock (Lock::Exclusive), taken without waiting when the
    //   file is opened and kept while it is open: one holder at a time may
    //   change the file, a second fails with code 32;
    // - the change lock, which readers (Lock::Shared) share while they read
    //   and the holder takes alone for the moment of each change
    //   (beginChange .. endChange). So a reader waits while a change is
    //   under way and never reads one half done, but reads while the holder
    //   keeps the file open;
    // - the gate, which readers pass, shared and for a moment, before they
    //   take the change lock, and which a change holds while it waits for
    //   the readers: readers that come after a waiting change wait behind
    //   it, and the change is not starved by readers that keep coming;
    // - the beat, a lock that a change moves between two bytes while it is
    //   under way, from a thread of its own, so that a reader waiting for it
    //   sees it live; a process stopped in its change stops the beat.
    // A change waits for the readers at most ChangeWaitLimit and then fails
    // with io::ReadersHoldDatabase. A reader waits for a change as long as
    // it makes progress: the beat moves, or the file's length or status-
    // change time does (all a copy built before the beat shows); after
    // ChangeWaitLimit without any it fails with io::ChangeStalled. Either
    // wait ends with io::WaitInterrupted once an interrupt is requested
    // (core/base/FileIo.h). Copies built before the gate take the change lock
    // without it: they keep working with these, only without the order.
    enum class Lock { None, Exclusive, Shared };

    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // Opens an existing file for reading and writing at position 0.
    // With Lock::Exclusive it also takes a non-blocking advisory lock, and a
    // file that another holder has locked fails with code 32.
    // A symbolic link at the name is followed when the user owns it, or
    // `linkOwner` when given; a link of anybody else's, which anyone can
    // plant in a folder others may write to, is refused. No open ever creates
    // a file through a link that leads nowhere.
    void openExisting(const std::string &name, std::size_t recordSize, Lock lock = Lock::None,
                      std::optional<std::uint32_t> linkOwner = std::nullopt);
    // Opens an existing file for reading only, so that it may be read-only,
    // or on a read-only or full disk; links as above. With Lock::Shared it
    // waits until no change is under way, and holds that off until closed.
    void openForReading(const std::string &name, std::size_t recordSize, Lock lock = Lock::None,
                        std::optional<std::uint32_t> linkOwner = std::nullopt);
    // Creates the file (owner-only permissions) or empties an existing one.
    // The lock, when asked for, is taken before anything is emptied.
    void create(const std::string &name, std::size_t recordSize, Lock lock = Lock::None,
                std::optional<std::uint32_t> linkOwner = std::nullopt);
    // Opens the file, creating it (owner-only) when it is missing; an
    // existing file keeps its contents. For taking a lock before emptying.
    void openOrCreate(const std::string &name, std::size_t recordSize, Lock lock = Lock::None,
                      std::optional<std::uint32_t> linkOwner = std::nullopt);

    void seek(std::uint64_t record);
    // One record at the position; the position moves on by one record.
    void read(void *record);
    void write(const void *record);
    // `count` records in one call; the position moves on by `count`.
    void readBlock(void *records, std::size_t count);
    // `count` records from record `first`, leaving the position alone: one
    // pread, so that several threads may read one open file at once.
    void readBlockAt(std::uint64_t first, void *records, std::size_t count) const;
    void writeBlock(const void *records, std::size_t count);
    // Whole records the last write or writeBlock put into the file, also when
    // it then failed: a short write (disk full, file too large) may have put
    // the first few records of a block in place.
    std::size_t lastWriteRecords() const noexcept { return lastWrite_; }
    // The bytes past the last whole record (a partial record, which a write
    // cut short or another program may have left), empty when there are
    // none; and such bytes written at the current position.
    std::string readPartialRecord();
    void writePartialRecord(std::string_view bytes);
    // Whether the last write or truncation reached the system, so that it may
    // have changed the file (also when it then failed); false when it was
    // stopped before, by a closed file or the fault seam.
    bool lastChangeReachedFile() const noexcept { return reached_; }

    std::uint64_t position();
    std::uint64_t size();
    bool atEnd();
    // Cuts the file at the current position.
    void truncate();
    // fdatasync: every change made so far reaches the disk before it returns,
    // so that none made after it can reach the disk before them.
    void sync();
    // Starts putting the records `first` to `first + count` on the disk
    // without waiting (sync_file_range): a sync to come then finds less to
    // write. Promises nothing, since the system may write any page at any
    // time anyway; an error of the writing it begins is the next sync's.
    void startWriteBack(std::uint64_t first, std::uint64_t count) const noexcept;
    // Whether the last open made the file (it was not there before).
    bool created() const noexcept { return created_; }
    // fsync of the folder holding the file: a file just made is there after a
    // power cut only once its folder has reached the disk.
    void syncFolder();
    void close();
    // Closes without a report and without the fault seam: the clean-up after a
    // failure, which must not fail in its turn. A closed file stays closed.
    void release() noexcept;

    // Throws "removed or replaced" unless the name still leads to the open
    // file: the same device and inode, and not deleted (a link count above
    // 0). Whatever is written to a file that lost its name is lost with it.
    void requireStillNamed();

    // What tells one state of a file from another without reading it: its
    // inode, length and status-change time (which every write and cut sets,
    // and which, unlike the modification time, no program can set back).
    struct Stamp {
        std::uint64_t device = 0, inode = 0, bytes = 0;
        std::int64_t changedSeconds = 0, changedNanoseconds = 0;
        bool operator==(const Stamp &) const = default;
    };
    // The open file's stamp as the system has it now; nothing when the file
    // is closed or the look fails. Not an operation of the test seams: a look
    // that fails leaves a change to go by what it knew before.
    std::optional<Stamp> look() const noexcept;
    // Asked just before each write or cut reaches the system, past the test
    // seams, so that nothing comes between it and the write: a change sets
    // it to refuse (by throwing) a write to a file that another program has
    // changed. Nothing is written when it throws.
    void setBeforeWrite(std::function<void()> check) noexcept { beforeWrite_ = std::move(check); }
    void clearBeforeWrite() noexcept { beforeWrite_ = nullptr; }

    // The open file's owner and permission bits.
    struct Status {
        std::uint32_t owner;
        std::uint32_t permissions;
    };
    Status status();
    // Sets the permission bits; where the system refuses (the file is
    // another user's), they stay as they are and nothing is reported.
    void setPermissions(std::uint32_t permissions);

    // Takes the change lock alone, waiting while readers hold it (see Lock);
    // endChange lets go of it. For the holder of an open file, around each
    // change.
    void beginChange();
    void endChange() noexcept;

    bool isOpen() const noexcept { return fd_.valid(); }
    // The open file's descriptor (-1 when closed), for mapping it to memory.
    int descriptor() const noexcept { return fd_.get(); }
    const std::string &name() const noexcept { return name_; }
    std::size_t recordSize() const noexcept { return recordSize_; }

private:
    enum class Mode { Existing, Reading, Keeping, Emptying };
    void open(const std::string &name, std::size_t recordSize, Mode mode, Lock lock,
              std::optional<std::uint32_t> linkOwner);
    void requireOpen() const;
    // `count` records from byte `at`: readBlock and readBlockAt.
    void readBytesAt(std::uint64_t at, void *records, std::size_t count) const;
    // Lets the beat go, before the descriptor it locks through is closed.
    void stopBeat() noexcept;
    // Before a write or cut: the seams and the check before writes; after
    // it, a failure may have reached the file.
    void startWriteOrCut();
    // `bytes` bytes at the position, with the seams and the check before it.
    void put(const void *from, std::size_t bytes);

    Descriptor fd_;
    std::jthread beat_;
    std::size_t recordSize_ = 1;
    std::uint64_t bytePos_ = 0;
    std::size_t lastWrite_ = 0;
    bool reached_ = false;
    bool created_ = false;
    std::string name_;
    std::function<void()> beforeWrite_;
};

// The user the process runs as.
std::uint32_t currentUser() noexcept;

// True when `name` is an existing file that is not a folder.
bool isExistingFile(const std::string &name);

// True when both names lead to one existing file (the same device and inode):
// one name a link to the other, a hard link, or another spelling of the path.
bool sameFile(const std::string &a, const std::string &b);

} // namespace brenvik

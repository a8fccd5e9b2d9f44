#pragma once
// A record, kept outside the database's files, of a state of the pair of
// files that a full check passed or a change of ours left: the stamp. An
// opening that finds the files exactly as the stamp describes them skips the
// whole-file check. The stamp lives in a 0600 file of the user's own under
// $XDG_CACHE_HOME/brenvik/ (~/.cache/brenvik/), named by the data file's
// device and inode, and holds both files' device, inode, length, mtime and
// ctime in nanoseconds, a checksum of its own and a change-in-progress mark.
//
// Why it can be trusted: every write of a file sets its ctime, which no
// program can set back, to the kernel's coarse clock. So
// - a stamp is recorded only once that clock reads strictly later than both
//   files' ctime: a later write in the same tick would leave the ctime as it
//   was and hide behind the stamp;
// - a change sets the mark, on the disk (and the stamp's name with it, when
//   the file is new), before its first write, and clears it only after both
//   files are on the disk: a power cut that keeps a file's length and ctime
//   but not its data then leaves a marked stamp, never a clear one;
// - a reader records what it checked only when the files' status after the
//   check is the one before it, with both files synced first, and puts its
//   stamp in place by a rename while it holds the lock.
// Anything else (an outside writer, a copy put back, a crash, a planted or
// damaged stamp, a file system that does not keep ctime itself) finds no
// stamp to trust, and the opening checks the whole files as before. Every
// failure here only means no stamp: nothing of it ever fails a command.
//
// A stamp costs every change two syncs (the mark's and the index's) and a
// wait for the clock, which only pays where the check it saves costs more:
// a data file opened shorter than StampsFrom keeps none.
//
// A change stamps only files known right before it (knownRight): a change
// keeps the index's rules, it does not mend them, so files that a change
// left half done stay unstamped until an opening has checked them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/Descriptor.h"

namespace brenvik {

// What a stamp records of one open file, and the file system it is on.
struct FileStatus {
    std::uint64_t device = 0, inode = 0, bytes = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    // statfs's f_type; not recorded.
    std::uint64_t fileSystem = 0;
    bool sameAs(const FileStatus &other) const noexcept {
        return device == other.device && inode == other.inode && bytes == other.bytes &&
               modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
};

// Both files' status, as a stamp holds it.
struct PairStatus {
    FileStatus data, index;
    bool sameAs(const PairStatus &other) const noexcept { return data.sameAs(other.data) && index.sameAs(other.index); }
};

// The status of the open file `fd` (fstat and fstatfs), nothing when either
// fails; and the kernel's coarse clock (CLOCK_REALTIME_COARSE), which stamps
// the files' times, in nanoseconds.
std::optional<FileStatus> fileStatus(int fd);
std::int64_t coarseClock();
// Test seams: the two above through these, while set (empty: the system's).
// Recent kernels keep ctime finely, which would hide the coarse case.
void setFileStatusSource(std::function<std::optional<FileStatus>(int fd)> source);
void setCoarseClock(std::function<std::int64_t()> clock);

// The shortest data file whose opening keeps a stamp: 4 MiB (about 62,000
// contacts). Below it the whole-file check costs less than the stamp's
// syncs and its wait for the clock would cost every change (with stamps for
// every size, the tests took several times as long).
inline constexpr std::uint64_t StampsFrom = 4 << 20;
// Test seam: stamps from data files of `bytes` on; StampsFrom again with
// std::nullopt.
void useStampsFrom(std::optional<std::uint64_t> bytes);

// ext2/3/4, xfs, btrfs and tmpfs keep a file's ctime themselves; NFS and
// CIFS may cache it, vfat keeps times to 2 s and has no ctime.
bool keepsChangeTime(std::uint64_t fileSystem) noexcept;

// The stamp file's contents.
struct VerifiedStamp {
    PairStatus files;
    bool changing = false; // the mark: a change may have written since
    // The data file's path when the stamp was made, by which old stamps of
    // files that are gone are told.
    std::string dataPath;

    // With the checksum.
    std::string bytes() const;
    // Nothing unless `bytes` are a whole stamp with the right checksum.
    static std::optional<VerifiedStamp> parse(std::string_view bytes);
};

// The folder of the stamps: $XDG_CACHE_HOME/brenvik, or ~/.cache/brenvik
// (an empty or relative XDG_CACHE_HOME counts as unset). Empty when neither
// can be told.
std::string stampFolder();
// A stamp's name in it, after the data file's device and inode.
std::string stampName(const FileStatus &data);
// Removes the stamps whose data file is gone (not there any more, or
// another file by that path), and what a stopped reader left of its own.
void removeStampsOfGoneFiles(const std::string &folder);

// The stamp of one open database, from its opening to its close. The
// opening tells it the files as it opens them, asks whether the stamp may
// be trusted, and tells it when its own check passed; a change (core/db/
// Change) sets and clears the mark through it.
class VerifiedState {
public:
    // A new opening: nothing known of the files.
    void forget() noexcept;
    // The data file just opened, before anything of it is read: its status,
    // the clock, and the stamp's name. `path` names it as opened. A file
    // shorter than StampsFrom gets no stamp, and a change of it removes one
    // it may have from earlier.
    void openedData(int fd, const std::string &path) noexcept;
    // The index just opened, before anything of it is read.
    void openedIndex(int fd) noexcept;
    // Whether the stamp describes both files as they were opened, may be
    // trusted (the user's own regular 0600 file with one link, checksum
    // right, no change marked, a file system that keeps ctime itself), and
    // so the whole-file check can be skipped. When it holds, the files are
    // known right from here on (knownRight).
    bool trusted() noexcept;
    // Whether both files, open on `dataFd` and `indexFd`, still have the
    // status they were opened with: a reading that trusted the stamp then
    // read the files it vouched for, and not what another program wrote
    // since.
    bool stillAsOpened(int dataFd, int indexFd) const noexcept;
    // The opening's check found the index right, with the files still open
    // on `dataFd` and `indexFd` and the lock still held: records the status
    // taken as they were opened, only when both still have it and the clock
    // then read later than both ctimes. Both files are synced first. The
    // files are known right from here on.
    void checked(int dataFd, int indexFd) noexcept;

    // Whether the files, as this opening and the changes since left them,
    // are known to keep the index's rules: the opening trusted a stamp or
    // passed its check, or an index was built whole, and every change since
    // ran to its end or was taken back whole (core/db/Change keeps it). A
    // change keeps the rules only of files that kept them before it, so only
    // then may its commit stamp them; files that a change left half done
    // (a build of the index stopped part way keeps what it wrote) are known
    // right again only once an opening has checked them.
    bool knownRight() const noexcept { return knownRight_; }
    void setKnownRight(bool right) noexcept { knownRight_ = right; }

    // For a change, before its first write: the mark set and on the disk.
    // False when no stamp can be kept (the change then goes on without one;
    // a stamp that may be there is removed). Either way the stamps of other
    // data files that share the index (x.db and x.lif have x.idb) are
    // removed, on the disk, since the change may write the index.
    bool markChanging(int dataFd, int indexFd) noexcept;
    // After a marked change, with both files synced: the stamp of the files
    // as they are now, the mark cleared, once the clock reads later than
    // both ctimes (a wait of at most a tick or so). `expected` is what the
    // change last saw or left: another status means another program wrote,
    // and the mark stays.
    void committed(int dataFd, int indexFd, const std::function<bool(const PairStatus &)> &expected) noexcept;

    // The stamp's file, empty before an opening named it.
    const std::string &stampPath() const noexcept { return stampPath_; }

private:
    std::optional<PairStatus> statusNow(int dataFd, int indexFd) const;
    bool writeMarked(const VerifiedStamp &stamp) noexcept;

    std::string folder_, stampPath_, dataPath_;
    bool tooShort_ = false, knownRight_ = false;
    std::optional<FileStatus> dataOpened_, indexOpened_;
    std::int64_t clockAtOpening_ = 0;
    // The stamp file as the mark left it, until the change clears it.
    Descriptor marked_;
};

} // namespace brenvik

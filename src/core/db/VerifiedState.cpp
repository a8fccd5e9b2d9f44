#include "core/db/VerifiedState.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "core/base/FileIo.h"
#include "core/db/RecordFile.h"

namespace brenvik {

namespace {

constexpr char Magic[8] = {'B', 'R', 'V', 'S', 'T', 'M', 'P', '1'};
// The magic, the mark, the path's length, ten numbers, the checksum.
constexpr std::size_t FixedBytes = 8 + 4 + 4 + 10 * 8 + 8;
constexpr std::size_t MostBytes = FixedBytes + 4096;
// How long a commit waits at most for the clock to pass the files' ctime:
// a tick is 4 ms at 250 Hz, 10 ms at 100 Hz; a clock that stands still for
// longer (a test's) leaves the mark set.
constexpr std::chrono::milliseconds MostTickWait{50};
// How often old stamps are looked for, by the age of the marker file.
constexpr std::int64_t CleanEveryNs = 24LL * 3600 * 1000 * 1000 * 1000;
constexpr const char *CleanMarker = "cleaned";

std::function<std::optional<FileStatus>(int)> &statusSource() {
    static std::function<std::optional<FileStatus>(int)> source;
    return source;
}
std::function<std::int64_t()> &clockSource() {
    static std::function<std::int64_t()> clock;
    return clock;
}

std::optional<std::uint64_t> &stampsFrom() {
    static std::optional<std::uint64_t> bytes;
    return bytes;
}

std::int64_t nanoseconds(const struct timespec &t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// FNV-1a, against damage: another user cannot plant a stamp that the owner
// check lets through, and the user can write the database itself anyway.
std::uint64_t checksum(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

template <class T>
void put(std::string &out, T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.append(raw, sizeof(T));
}
template <class T>
T take(std::string_view bytes, std::size_t &at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return value;
}

void putStatus(std::string &out, const FileStatus &s) {
    put(out, s.device);
    put(out, s.inode);
    put(out, s.bytes);
    put(out, s.modifiedNs);
    put(out, s.changedNs);
}
FileStatus takeStatus(std::string_view bytes, std::size_t &at) {
    FileStatus s;
    s.device = take<std::uint64_t>(bytes, at);
    s.inode = take<std::uint64_t>(bytes, at);
    s.bytes = take<std::uint64_t>(bytes, at);
    s.modifiedNs = take<std::int64_t>(bytes, at);
    s.changedNs = take<std::int64_t>(bytes, at);
    return s;
}

std::string parentOf(const std::string &path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool syncFolderOf(const std::string &folder) {
    const Descriptor dir = openFile(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!dir.valid() || ::fsync(dir.get()) != 0)
        return false;
    recordFileChange(FileChange::Kind::SyncFolder, folder);
    return true;
}

// The folder, made owner-only where missing (its parents with the usual
// bits); made anew, it and its parent are synced, so that a stamp in it
// stays once synced. False when it cannot be had.
bool haveFolder(const std::string &folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (errno != ENOENT)
        return false;
    const std::string parent = parentOf(folder);
    if (parent != folder && ::lstat(parent.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(parent.c_str(), 0700) != 0)
            return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return syncFolderOf(parent);
}

// Whether the open `fd` is a file of the user's that only the user may read
// and write, with one name: what a stamp must be to count.
bool ownPrivateFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600 &&
           st.st_nlink == 1 && static_cast<std::size_t>(st.st_size) <= MostBytes;
}

std::optional<VerifiedStamp> readStamp(const std::string &path) {
    const Descriptor fd = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!fd.valid() || !ownPrivateFile(fd.get()))
        return std::nullopt;
    std::string bytes;
    if (readAllUpTo(fd.get(), bytes, MostBytes) != 0)
        return std::nullopt;
    return VerifiedStamp::parse(bytes);
}

// The whole of `bytes` as the file's contents, in place.
bool rewrite(int fd, const std::string &path, std::string_view bytes) {
    if (writeAllAt(fd, bytes, 0) != 0)
        return false;
    recordFileChange(FileChange::Kind::Write, path, 0, bytes);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (static_cast<std::size_t>(st.st_size) != bytes.size()) {
        if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
            return false;
        recordFileChange(FileChange::Kind::Truncate, path, bytes.size());
    }
    return true;
}

bool isStampName(const char *name) {
    const char *dash = std::strchr(name, '-');
    if (!dash || dash == name || dash[1] == '\0')
        return false;
    for (const char *p = name; *p; ++p)
        if (p != dash && (*p < '0' || *p > '9'))
            return false;
    return true;
}

// Removes the stamps of other data files that describe the index `index`,
// which databases may share (x.db and x.lif both have x.idb), and puts the
// removal on the disk: a change of one of them may write the index, and a
// power cut that keeps its new bytes but not its new ctime (fdatasync does
// not write the times) would leave such a stamp matching it still.
void removeOtherStampsOf(const std::string &folder, const std::string &ownName, const FileStatus &index) {
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    bool removed = false;
    while (const struct dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == ownName || !isStampName(name.c_str()))
            continue;
        const std::string path = folder + "/" + name;
        const auto stamp = readStamp(path);
        if (stamp && stamp->files.index.device == index.device && stamp->files.index.inode == index.inode)
            removed = ::unlink(path.c_str()) == 0 || removed;
    }
    ::closedir(dir);
    if (removed)
        (void)syncFolderOf(folder);
}

// Old stamps are looked for once a day, by the marker's age.
void removeOldStampsNowAndThen(const std::string &folder) {
    const std::string marker = folder + "/" + CleanMarker;
    struct stat st {};
    const std::int64_t now = coarseClock();
    if (::lstat(marker.c_str(), &st) == 0 && now - nanoseconds(st.st_mtim) < CleanEveryNs)
        return;
    {
        const Descriptor fd = openFile(marker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (!fd.valid())
            return;
        const struct timespec times[2] = {{now / 1000000000, now % 1000000000}, {now / 1000000000, now % 1000000000}};
        (void)::futimens(fd.get(), times);
    }
    removeStampsOfGoneFiles(folder);
}

} // namespace

std::optional<FileStatus> fileStatus(int fd) {
    if (const auto &source = statusSource())
        return source(fd);
    struct stat st {};
    struct statfs fs {};
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0)
        return std::nullopt;
    return FileStatus{static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      nanoseconds(st.st_mtim),
                      nanoseconds(st.st_ctim),
                      static_cast<std::uint64_t>(fs.f_type)};
}

std::int64_t coarseClock() {
    if (const auto &clock = clockSource())
        return clock();
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return nanoseconds(now);
}

void setFileStatusSource(std::function<std::optional<FileStatus>(int fd)> source) {
    statusSource() = std::move(source);
}

void setCoarseClock(std::function<std::int64_t()> clock) {
    clockSource() = std::move(clock);
}

void useStampsFrom(std::optional<std::uint64_t> bytes) {
    stampsFrom() = bytes;
}

bool keepsChangeTime(std::uint64_t fileSystem) noexcept {
    switch (fileSystem) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
        return true;
    default:
        return false;
    }
}

std::string VerifiedStamp::bytes() const {
    std::string out(Magic, sizeof Magic);
    put<std::uint32_t>(out, changing ? 1 : 0);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(dataPath.size()));
    putStatus(out, files.data);
    putStatus(out, files.index);
    out += dataPath;
    put(out, checksum(out));
    return out;
}

std::optional<VerifiedStamp> VerifiedStamp::parse(std::string_view bytes) {
    if (bytes.size() < FixedBytes || bytes.size() > MostBytes ||
        bytes.substr(0, sizeof Magic) != std::string_view(Magic, sizeof Magic))
        return std::nullopt;
    std::size_t at = sizeof Magic;
    const auto mark = take<std::uint32_t>(bytes, at);
    const auto pathBytes = take<std::uint32_t>(bytes, at);
    if (mark > 1 || bytes.size() != FixedBytes + pathBytes)
        return std::nullopt;
    std::size_t sumAt = bytes.size() - 8;
    if (take<std::uint64_t>(bytes, sumAt) != checksum(bytes.substr(0, bytes.size() - 8)))
        return std::nullopt;
    VerifiedStamp stamp;
    stamp.changing = mark == 1;
    stamp.files.data = takeStatus(bytes, at);
    stamp.files.index = takeStatus(bytes, at);
    stamp.dataPath = std::string(bytes.substr(at, pathBytes));
    return stamp;
}

std::string stampFolder() {
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return std::string(cache) + "/brenvik";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/brenvik";
    return {};
}

std::string stampName(const FileStatus &data) {
    return std::to_string(data.device) + "-" + std::to_string(data.inode);
}

void removeStampsOfGoneFiles(const std::string &folder) {
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::int64_t now = coarseClock();
    while (const struct dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string path = folder + "/" + name;
        // What a reader stopped between writing and renaming left.
        if (name.find(".new.") != std::string::npos) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && now - nanoseconds(st.st_mtim) > CleanEveryNs)
                (void)::unlink(path.c_str());
            continue;
        }
        if (!isStampName(name.c_str()))
            continue;
        const auto stamp = readStamp(path);
        struct stat data {};
        const bool gone = !stamp ||
                          (::stat(stamp->dataPath.c_str(), &data) != 0 && (errno == ENOENT || errno == ENOTDIR)) ||
                          (stamp && ::stat(stamp->dataPath.c_str(), &data) == 0 &&
                           name != std::to_string(data.st_dev) + "-" + std::to_string(data.st_ino));
        if (gone)
            (void)::unlink(path.c_str());
    }
    ::closedir(dir);
}

void VerifiedState::forget() noexcept {
    folder_.clear();
    stampPath_.clear();
    dataPath_.clear();
    tooShort_ = false;
    knownRight_ = false;
    dataOpened_.reset();
    indexOpened_.reset();
    clockAtOpening_ = 0;
    marked_.reset();
}

void VerifiedState::openedData(int fd, const std::string &path) noexcept {
    forget();
    try {
        dataOpened_ = fileStatus(fd);
        clockAtOpening_ = coarseClock();
        folder_ = stampFolder();
        if (!dataOpened_ || folder_.empty())
            return;
        stampPath_ = folder_ + "/" + stampName(*dataOpened_);
        tooShort_ = dataOpened_->bytes < stampsFrom().value_or(StampsFrom);
        char *real = ::realpath(path.c_str(), nullptr);
        dataPath_ = real ? real : path;
        std::free(real);
    } catch (...) {
        forget();
    }
}

void VerifiedState::openedIndex(int fd) noexcept {
    try {
        indexOpened_ = fileStatus(fd);
    } catch (...) {
        indexOpened_.reset();
    }
}

bool VerifiedState::trusted() noexcept {
    if (stampPath_.empty() || tooShort_ || !dataOpened_ || !indexOpened_ || !keepsChangeTime(dataOpened_->fileSystem) ||
        !keepsChangeTime(indexOpened_->fileSystem))
        return false;
    try {
        const auto stamp = readStamp(stampPath_);
        if (!stamp || stamp->changing || !stamp->files.sameAs(PairStatus{*dataOpened_, *indexOpened_}))
            return false;
        knownRight_ = true;
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<PairStatus> VerifiedState::statusNow(int dataFd, int indexFd) const {
    const auto data = fileStatus(dataFd);
    const auto index = fileStatus(indexFd);
    if (!data || !index)
        return std::nullopt;
    return PairStatus{*data, *index};
}

bool VerifiedState::stillAsOpened(int dataFd, int indexFd) const noexcept {
    if (!dataOpened_ || !indexOpened_)
        return false;
    try {
        const auto now = statusNow(dataFd, indexFd);
        return now && now->sameAs(PairStatus{*dataOpened_, *indexOpened_});
    } catch (...) {
        return false;
    }
}

void VerifiedState::checked(int dataFd, int indexFd) noexcept {
    knownRight_ = true;
    if (stampPath_.empty() || tooShort_ || !dataOpened_ || !indexOpened_ || !keepsChangeTime(dataOpened_->fileSystem) ||
        !keepsChangeTime(indexOpened_->fileSystem))
        return;
    // A write in the tick of the status taken could have come after it
    // unseen; a write after this clock was read sets a later ctime.
    if (clockAtOpening_ <= std::max(dataOpened_->changedNs, indexOpened_->changedNs))
        return;
    try {
        // What was checked is what the page cache holds: it must be what
        // the disk holds before a stamp may speak for it.
        if (::fdatasync(dataFd) != 0 || ::fdatasync(indexFd) != 0)
            return;
        const PairStatus opened{*dataOpened_, *indexOpened_};
        const auto now = statusNow(dataFd, indexFd);
        if (!now || !now->sameAs(opened) || !haveFolder(folder_))
            return;
        std::string temp = stampPath_ + ".new.XXXXXX";
        const Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
        if (!fd.valid())
            return;
        const std::string bytes = VerifiedStamp{opened, false, dataPath_}.bytes();
        if (::fchmod(fd.get(), 0600) != 0 || writeAll(fd.get(), bytes) != 0 || ::fdatasync(fd.get()) != 0 ||
            ::rename(temp.c_str(), stampPath_.c_str()) != 0) {
            (void)::unlink(temp.c_str());
            return;
        }
        (void)syncFolderOf(folder_);
        removeOldStampsNowAndThen(folder_);
    } catch (...) {
    }
}

bool VerifiedState::writeMarked(const VerifiedStamp &stamp) noexcept {
    try {
        if (!haveFolder(folder_))
            return false;
        bool created = false;
        Descriptor fd = openFile(stampPath_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd.valid()) {
            created = true;
            recordFileChange(FileChange::Kind::Create, stampPath_);
        } else if (errno == EEXIST) {
            fd = openFile(stampPath_, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            // Not the user's own private file: it cannot be written in
            // place, and goes.
            if (!fd.valid() || !ownPrivateFile(fd.get())) {
                fd.reset();
                if (::unlink(stampPath_.c_str()) != 0)
                    return false;
                fd = openFile(stampPath_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (!fd.valid())
                    return false;
                created = true;
                recordFileChange(FileChange::Kind::Create, stampPath_);
            }
        } else {
            return false;
        }
        if (!rewrite(fd.get(), stampPath_, stamp.bytes()) || ::fdatasync(fd.get()) != 0)
            return false;
        recordFileChange(FileChange::Kind::Sync, stampPath_);
        if (created && !syncFolderOf(folder_))
            return false;
        marked_ = std::move(fd);
        if (created)
            removeOldStampsNowAndThen(folder_);
        return true;
    } catch (...) {
        return false;
    }
}

bool VerifiedState::markChanging(int dataFd, int indexFd) noexcept {
    marked_.reset();
    if (stampPath_.empty())
        return false;
    try {
        if (const auto index = indexFd >= 0 ? fileStatus(indexFd) : std::nullopt)
            removeOtherStampsOf(folder_, stampName(*dataOpened_), *index);
    } catch (...) {
    }
    if (tooShort_) {
        // One from when the file was longer would outlive the change.
        (void)::unlink(stampPath_.c_str());
        return false;
    }
    try {
        // A marked stamp is never trusted: what it says of the files only
        // tells a reader of it what was there (the index may not be yet).
        const PairStatus now{fileStatus(dataFd).value_or(FileStatus{}), fileStatus(indexFd).value_or(FileStatus{})};
        if (writeMarked(VerifiedStamp{now, true, dataPath_}))
            return true;
    } catch (...) {
    }
    // A stamp that could not be marked must not outlive the change.
    marked_.reset();
    (void)::unlink(stampPath_.c_str());
    return false;
}

void VerifiedState::committed(int dataFd, int indexFd,
                              const std::function<bool(const PairStatus &)> &expected) noexcept {
    if (!marked_.valid())
        return;
    try {
        const auto now = statusNow(dataFd, indexFd);
        if (!now || !expected(*now)) {
            marked_.reset();
            return;
        }
        const std::int64_t last = std::max(now->data.changedNs, now->index.changedNs);
        const auto giveUp = std::chrono::steady_clock::now() + MostTickWait;
        while (coarseClock() <= last) {
            if (std::chrono::steady_clock::now() > giveUp) {
                marked_.reset();
                return;
            }
            // Short sleeps, since the command waits for the end of this
            // one: each overshoots by the timer's slack besides.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        const auto after = statusNow(dataFd, indexFd);
        // Cleared without a sync: a power cut that loses it leaves the mark.
        if (after && after->sameAs(*now))
            (void)rewrite(marked_.get(), stampPath_, VerifiedStamp{*now, false, dataPath_}.bytes());
    } catch (...) {
    }
    marked_.reset();
}

} // namespace brenvik

#include "core/db/RecordFile.h"
#include "core/base/FileIo.h"
#include "core/base/IoError.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik {

namespace {

[[noreturn]] void throwErrno(int err) {
    throw IoError(ioCodeForErrno(err));
}

RecordFileHook *hook = nullptr;

// Before each operation; the hook may fail it.
void operationBegins() {
    if (hook != nullptr)
        hook->operation();
}

// The error number the hook fails this system call with, 0 for none.
int hookFault(SystemCall call, std::size_t *bytes = nullptr) noexcept {
    return hook != nullptr ? hook->systemCall(call, bytes) : 0;
}

// The system calls, each behind the hook and each tried again when a signal
// interrupted it.
int sysOpen(const char *name, int flags, mode_t mode) {
    for (;;) {
        if (const int err = hookFault(SystemCall::Open)) {
            errno = err;
        } else {
            const int fd = ::open(name, flags, mode);
            if (fd >= 0)
                return fd;
        }
        if (errno != EINTR)
            return -1;
    }
}

template <class Call>
int retried(SystemCall kind, Call call) {
    for (;;) {
        if (const int err = hookFault(kind))
            errno = err;
        else if (call() == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int sysFstat(int fd, struct stat *st) {
    return retried(SystemCall::Stat, [&] { return ::fstat(fd, st); });
}
// The bytes of the locks (see RecordFile::Lock). They may lie past the end of
// the file, and no data is behind them.
constexpr off_t ChangeByte = 0;
constexpr off_t HolderByte = 1;
constexpr off_t GateByte = 2;
constexpr off_t BeatBytes[2] = {3, 4};
// Often enough for a reader to see many beats within ChangeWaitLimit.
constexpr std::chrono::milliseconds BeatInterval{100};

// Takes (F_RDLCK, F_WRLCK) or lets go of (F_UNLCK) the lock on one byte.
// These locks belong to the open file, as flock's do, not to the process:
// a second open of the same file in the same process is another holder, and
// closing one descriptor does not drop the locks taken through another.
struct flock byteLock(off_t byte, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}
int sysLock(int fd, off_t byte, short type, bool wait) {
    struct flock lock = byteLock(byte, type);
    return retried(SystemCall::Lock, [&] { return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock); });
}

// One try at a lock without waiting: false when another open file holds a
// lock in the way. With `seam` through the hook, as the change lock and the
// holder's lock are; the gate and the beat are the means of a wait, not
// operations on the file, and stay out of the hook's counts.
bool tryLock(int fd, off_t byte, short type, bool seam) {
    struct flock lock = byteLock(byte, type);
    const int result = seam ? sysLock(fd, byte, type, false) : ::fcntl(fd, F_OFD_SETLK, &lock);
    if (result == 0)
        return true;
    if (errno == EAGAIN || errno == EACCES)
        return false;
    throwErrno(errno);
}

void unlockByte(int fd, off_t byte) noexcept {
    // Letting go of a lock cannot fail on an open descriptor.
    struct flock lock = byteLock(byte, F_UNLCK);
    (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

// Whether another open file holds a write lock on `byte`.
bool heldByAnother(int fd, off_t byte) {
    struct flock probe = byteLock(byte, F_RDLCK);
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

// The beat of a change: a write lock on one beat byte, moved to the other at
// each interval (taken there before it is let go here, so that the bytes
// never both lie free), until the change ends.
void beat(int fd, const std::stop_token &stop) {
    std::mutex mutex;
    std::condition_variable_any tick;
    std::unique_lock<std::mutex> hold(mutex);
    std::size_t at = 0;
    struct flock first = byteLock(BeatBytes[at], F_WRLCK);
    (void)::fcntl(fd, F_OFD_SETLK, &first);
    while (!tick.wait_for(hold, stop, BeatInterval, [&] { return stop.stop_requested(); })) {
        struct flock next = byteLock(BeatBytes[1 - at], F_WRLCK);
        (void)::fcntl(fd, F_OFD_SETLK, &next);
        unlockByte(fd, BeatBytes[at]);
        at = 1 - at;
    }
    unlockByte(fd, BeatBytes[0]);
    unlockByte(fd, BeatBytes[1]);
}

std::function<void(bool)> &waitObserver() {
    static std::function<void(bool)> observer;
    return observer;
}

// Tells the observer for as long as it lives that a wait is under way.
class WaitShown {
public:
    WaitShown() {
        if (waitObserver())
            waitObserver()(true);
    }
    ~WaitShown() {
        if (waitObserver())
            waitObserver()(false);
    }
    WaitShown(const WaitShown &) = delete;
    WaitShown &operator=(const WaitShown &) = delete;
};

// Sleeps between two tries at a lock, from 1 ms up to 16 ms; a signal ends
// the pause early, and the caller then looks at the interrupt.
void pauseBeforeRetry(std::chrono::milliseconds &pause) {
    const timespec length{0, static_cast<long>(std::chrono::nanoseconds(pause).count())};
    (void)::nanosleep(&length, nullptr);
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
}

void throwIfInterrupted() {
    if (interruptRequested() != 0)
        throw IoError(io::WaitInterrupted);
}

// A change waiting to begin: the change lock alone once no reader holds it.
// Past the first try it holds the gate, so that no reader comes in after it.
void waitForReaders(int fd) {
    if (tryLock(fd, ChangeByte, F_WRLCK, true))
        return;
    const WaitShown shown;
    const auto giveUp = std::chrono::steady_clock::now() + ChangeWaitLimit;
    std::chrono::milliseconds pause{1};
    bool gate = false;
    try {
        for (;;) {
            // Readers hold the gate only for a moment each; it is tried
            // again until it is ours.
            gate = gate || tryLock(fd, GateByte, F_WRLCK, false);
            if (tryLock(fd, ChangeByte, F_WRLCK, true))
                break;
            throwIfInterrupted();
            if (std::chrono::steady_clock::now() >= giveUp)
                throw IoError(io::ReadersHoldDatabase);
            pauseBeforeRetry(pause);
        }
    } catch (...) {
        if (gate)
            unlockByte(fd, GateByte);
        throw;
    }
    if (gate)
        unlockByte(fd, GateByte);
}

// A reader's pass through the gate to the shared change lock. False when a
// change holds either, the one waiting for readers or the one under way.
bool tryToRead(int fd) {
    if (!tryLock(fd, GateByte, F_RDLCK, false))
        return false;
    bool got = false;
    try {
        got = tryLock(fd, ChangeByte, F_RDLCK, true);
    } catch (...) {
        unlockByte(fd, GateByte);
        throw;
    }
    unlockByte(fd, GateByte);
    return got;
}

// What a reader sees of a change's progress: the beat, and the file's length
// and status-change time, which every write of a copy without the beat moves.
struct Progress {
    bool beats[2];
    off_t size;
    timespec changed;

    bool operator==(const Progress &other) const {
        return beats[0] == other.beats[0] && beats[1] == other.beats[1] && size == other.size &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Progress progressOf(int fd) {
    struct stat st {};
    (void)::fstat(fd, &st);
    return {{heldByAnother(fd, BeatBytes[0]), heldByAnother(fd, BeatBytes[1])}, st.st_size, st.st_ctim};
}

// A reader waiting for the change under way, or the one waiting to begin,
// for as long as it shows progress.
void waitForChange(int fd) {
    if (tryToRead(fd))
        return;
    const WaitShown shown;
    Progress seen = progressOf(fd);
    auto lastMoved = std::chrono::steady_clock::now();
    std::chrono::milliseconds pause{1};
    while (!tryToRead(fd)) {
        throwIfInterrupted();
        const auto now = std::chrono::steady_clock::now();
        if (const Progress current = progressOf(fd); !(current == seen)) {
            seen = current;
            lastMoved = now;
        } else if (now - lastMoved >= ChangeWaitLimit) {
            throw IoError(io::ChangeStalled);
        }
        pauseBeforeRetry(pause);
    }
}

int sysFtruncate(int fd, off_t length) {
    return retried(SystemCall::Truncate, [&] { return ::ftruncate(fd, length); });
}
int sysFdatasync(int fd) {
    return retried(SystemCall::Sync, [&] { return ::fdatasync(fd); });
}
int sysFsync(int fd) {
    return retried(SystemCall::Sync, [&] { return ::fsync(fd); });
}

void recordChange(FileChange::Kind kind, const std::string &name, std::uint64_t offset = 0,
                  std::string_view bytes = {}) {
    if (hook != nullptr)
        hook->changed(FileChange{kind, name, offset, bytes});
}

// Just before every system call that changes a file's contents.
void beforeChange() noexcept {
    if (hook != nullptr)
        hook->beforeChange();
}

// The status of an open file; throws the system's error.
struct stat statusOf(int fd) {
    struct stat st {};
    if (sysFstat(fd, &st) != 0)
        throwErrno(errno);
    return st;
}

// Moves all `bytes` as transferAll does, each call behind the hook (which
// may fail it, or shorten what it asks for).
template <class Call>
std::size_t moveAll(SystemCall kind, Call call, std::size_t bytes, int &err) {
    return transferAll(bytes, err, [&](std::size_t done, std::size_t ask) -> ssize_t {
        if (const int injected = hookFault(kind, &ask)) {
            errno = injected;
            return -1;
        }
        return call(done, ask);
    });
}

// All `bytes` at byte `at` of the file, as moveAll moves them.
std::size_t sysPreadAll(int fd, char *into, std::size_t bytes, std::uint64_t at, int &err) {
    return moveAll(
        SystemCall::Read,
        [&](std::size_t done, std::size_t ask) { return ::pread(fd, into + done, ask, static_cast<off_t>(at + done)); },
        bytes, err);
}
std::size_t sysPwriteAll(int fd, const char *from, std::size_t bytes, std::uint64_t at, int &err) {
    return moveAll(
        SystemCall::Write,
        [&](std::size_t done, std::size_t ask) {
            return ::pwrite(fd, from + done, ask, static_cast<off_t>(at + done));
        },
        bytes, err);
}

std::string parentFolder(const std::string &name) {
    const auto slash = name.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return name.substr(0, slash);
}

// ENOENT on opening an existing file: the file is missing when its folder is
// there, otherwise the path itself is wrong.
int codeForMissing(const std::string &name) {
    struct stat st {};
    if (::stat(parentFolder(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return io::FileNotFound;
    return io::PathNotFound;
}

// The code that refuses a file of this kind; 0 for a regular file. A folder
// is refused as opening one for writing is.
int codeForKind(mode_t mode) {
    if (S_ISREG(mode))
        return 0;
    if (S_ISDIR(mode))
        return io::AccessDenied;
    if (S_ISFIFO(mode))
        return io::IsPipe;
    if (S_ISSOCK(mode))
        return io::IsSocket;
    return io::IsDevice;
}

} // namespace

void setRecordFileHook(RecordFileHook *newHook) noexcept {
    hook = newHook;
}

void recordFileChange(FileChange::Kind kind, const std::string &name, std::uint64_t offset, std::string_view bytes) {
    recordChange(kind, name, offset, bytes);
}

void setLockWaitObserver(std::function<void(bool waiting)> observer) {
    waitObserver() = std::move(observer);
}

const std::function<void(bool waiting)> &lockWaitObserver() {
    return waitObserver();
}

void RecordFile::requireOpen() const {
    if (!fd_.valid())
        throw IoError(io::FileNotOpen);
}

void RecordFile::openExisting(const std::string &name, std::size_t recordSize, Lock lock,
                              std::optional<std::uint32_t> linkOwner) {
    open(name, recordSize, Mode::Existing, lock, linkOwner);
}

void RecordFile::openForReading(const std::string &name, std::size_t recordSize, Lock lock,
                                std::optional<std::uint32_t> linkOwner) {
    open(name, recordSize, Mode::Reading, lock, linkOwner);
}

void RecordFile::create(const std::string &name, std::size_t recordSize, Lock lock,
                        std::optional<std::uint32_t> linkOwner) {
    open(name, recordSize, Mode::Emptying, lock, linkOwner);
}

void RecordFile::openOrCreate(const std::string &name, std::size_t recordSize, Lock lock,
                              std::optional<std::uint32_t> linkOwner) {
    open(name, recordSize, Mode::Keeping, lock, linkOwner);
}

void RecordFile::open(const std::string &name, std::size_t recordSize, Mode mode, Lock lock,
                      std::optional<std::uint32_t> linkOwner) {
    const bool create = mode == Mode::Keeping || mode == Mode::Emptying;
    if (recordSize == 0)
        throw std::invalid_argument("record size must not be 0");
    // Reopening drops the old descriptor first, so that whatever happens
    // below, a failed open leaves the object closed.
    stopBeat();
    fd_.reset();
    name_ = name;
    recordSize_ = recordSize;
    bytePos_ = 0;
    created_ = false;
    operationBegins();

    // Records written to a device or a pipe are gone: what is not a regular
    // file is refused before it is even opened (opening some devices does
    // something), and checked again on the descriptor, which is what counts.
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0)
        if (const int code = codeForKind(st.st_mode))
            throw IoError(code);

    struct stat link {};
    bool there = ::lstat(name.c_str(), &link) == 0;
    if (there && S_ISLNK(link.st_mode)) {
        if (linkOwner && link.st_uid != ::geteuid() && link.st_uid != *linkOwner)
            throw IoError(io::ForeignLink);
        if (create && ::stat(name.c_str(), &st) != 0 && errno == ENOENT)
            throw IoError(io::DanglingLink);
    }

    // No O_TRUNC: an existing file is emptied only once the lock is ours, so
    // a create that another holder refuses leaves its contents alone. A new
    // file is made with O_EXCL, which does not follow a link planted since
    // the look above; an existing name is opened without O_CREAT, so a link
    // that has come to lead nowhere creates nothing. Either race is tried
    // once more from the other side.
    // O_NONBLOCK keeps a pipe that appeared since the check from blocking the
    // open; it means nothing for a regular file.
    const int access = mode == Mode::Reading ? O_RDONLY : O_RDWR;
    Descriptor fd;
    for (int attempt = 0; attempt < 3 && !fd.valid(); ++attempt) {
        const int flags = access | O_CLOEXEC | O_NONBLOCK | (create && !there ? O_CREAT | O_EXCL : 0);
        fd = Descriptor(sysOpen(name.c_str(), flags, 0600));
        if (fd.valid()) {
            created_ = (flags & O_CREAT) != 0;
            break;
        }
        const int err = errno;
        if (create && ((err == EEXIST && !there) || (err == ENOENT && there))) {
            there = !there;
            continue;
        }
        if (err == ENOENT)
            throw IoError(create ? io::PathNotFound : codeForMissing(name));
        throwErrno(err);
    }
    if (!fd.valid())
        throw IoError(io::PathNotFound);

    if (created_)
        recordChange(FileChange::Kind::Create, name);
    // A throw from here on closes `fd` on the way out.
    st = statusOf(fd.get());
    if (const int code = codeForKind(st.st_mode))
        throw IoError(code);
    if (lock == Lock::Exclusive && sysLock(fd.get(), HolderByte, F_WRLCK, false) != 0) {
        const int err = errno;
        throw IoError(err == EAGAIN ? io::SharingViolation : ioCodeForErrno(err));
    }
    if (lock == Lock::Shared)
        waitForChange(fd.get());
    if (mode == Mode::Emptying) {
        beforeChange();
        if (sysFtruncate(fd.get(), 0) != 0)
            throwErrno(errno);
        recordChange(FileChange::Kind::Truncate, name);
    }
    fd_ = std::move(fd);
}

void RecordFile::beginChange() {
    requireOpen();
    // The beat goes from the start, so that a reader waiting at the gate
    // also sees this change live while it waits for the readers.
    const int fd = fd_.get();
    beat_ = std::jthread([fd](const std::stop_token &stop) { beat(fd, stop); });
    try {
        waitForReaders(fd);
    } catch (...) {
        stopBeat();
        throw;
    }
}

void RecordFile::endChange() noexcept {
    stopBeat();
    if (fd_.valid())
        unlockByte(fd_.get(), ChangeByte);
}

void RecordFile::stopBeat() noexcept {
    if (beat_.joinable()) {
        beat_.request_stop();
        beat_.join();
    }
}

RecordFile::~RecordFile() {
    stopBeat();
}

void RecordFile::seek(std::uint64_t record) {
    requireOpen();
    operationBegins();
    bytePos_ = record * recordSize_;
}

void RecordFile::read(void *record) {
    readBlock(record, 1);
}

void RecordFile::write(const void *record) {
    writeBlock(record, 1);
}

void RecordFile::readBlock(void *records, std::size_t count) {
    readBytesAt(bytePos_, records, count);
    bytePos_ += count * recordSize_;
}

void RecordFile::readBlockAt(std::uint64_t first, void *records, std::size_t count) const {
    readBytesAt(first * recordSize_, records, count);
}

void RecordFile::readBytesAt(std::uint64_t at, void *records, std::size_t count) const {
    requireOpen();
    operationBegins();
    const std::size_t bytes = count * recordSize_;
    int err = 0;
    const std::size_t got = sysPreadAll(fd_.get(), static_cast<char *>(records), bytes, at, err);
    if (err != 0)
        throwErrno(err);
    if (got != bytes)
        throw IoError(io::ReadBeyondEnd);
}

void RecordFile::writeBlock(const void *records, std::size_t count) {
    lastWrite_ = 0;
    put(records, count * recordSize_);
}

void RecordFile::writePartialRecord(std::string_view bytes) {
    lastWrite_ = 0;
    put(bytes.data(), bytes.size());
}

void RecordFile::startWriteOrCut() {
    reached_ = false;
    requireOpen();
    operationBegins();
    // The hook (the kill and stop seams) comes before the check before
    // writes, so that what another program does while the process is stopped
    // there is seen.
    beforeChange();
    if (beforeWrite_)
        beforeWrite_();
    reached_ = true;
}

void RecordFile::put(const void *from, std::size_t bytes) {
    startWriteOrCut();
    int err = 0;
    const std::size_t done = sysPwriteAll(fd_.get(), static_cast<const char *>(from), bytes, bytePos_, err);
    lastWrite_ = done / recordSize_;
    if (done > 0)
        recordChange(FileChange::Kind::Write, name_, bytePos_, std::string_view(static_cast<const char *>(from), done));
    if (err != 0)
        throwErrno(err);
    // A write that moves nothing and reports no error has no room left.
    if (done != bytes)
        throw IoError(io::DiskFull);
    bytePos_ += bytes;
}

std::string RecordFile::readPartialRecord() {
    requireOpen();
    operationBegins();
    const auto bytes = static_cast<std::uint64_t>(statusOf(fd_.get()).st_size);
    const std::uint64_t whole = bytes / recordSize_ * recordSize_;
    std::string tail(static_cast<std::size_t>(bytes - whole), '\0');
    int err = 0;
    const std::size_t got = sysPreadAll(fd_.get(), tail.data(), tail.size(), whole, err);
    if (err != 0)
        throwErrno(err);
    tail.resize(got);
    return tail;
}

std::uint64_t RecordFile::position() {
    requireOpen();
    operationBegins();
    return bytePos_ / recordSize_;
}

std::uint64_t RecordFile::size() {
    requireOpen();
    operationBegins();
    const struct stat st = statusOf(fd_.get());
    return static_cast<std::uint64_t>(st.st_size) / recordSize_;
}

bool RecordFile::atEnd() {
    requireOpen();
    operationBegins();
    const struct stat st = statusOf(fd_.get());
    return bytePos_ / recordSize_ >= static_cast<std::uint64_t>(st.st_size) / recordSize_;
}

void RecordFile::truncate() {
    startWriteOrCut();
    if (sysFtruncate(fd_.get(), static_cast<off_t>(bytePos_)) != 0)
        throwErrno(errno);
    recordChange(FileChange::Kind::Truncate, name_, bytePos_);
}

void RecordFile::sync() {
    requireOpen();
    operationBegins();
    if (sysFdatasync(fd_.get()) != 0)
        throwErrno(errno);
    recordChange(FileChange::Kind::Sync, name_);
}

void RecordFile::startWriteBack(std::uint64_t first, std::uint64_t count) const noexcept {
    if (fd_.valid() && count > 0)
        (void)::sync_file_range(fd_.get(), static_cast<off64_t>(first * recordSize_),
                                static_cast<off64_t>(count * recordSize_), SYNC_FILE_RANGE_WRITE);
}

void RecordFile::syncFolder() {
    requireOpen();
    operationBegins();
    const std::string folder = parentFolder(name_);
    const Descriptor dir = openFile(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!dir.valid())
        throwErrno(errno);
    if (sysFsync(dir.get()) != 0)
        throwErrno(errno);
    recordChange(FileChange::Kind::SyncFolder, folder);
}

void RecordFile::close() {
    requireOpen();
    operationBegins();
    // The descriptor is gone even when close reports an error, so the file
    // counts as closed either way.
    stopBeat();
    if (!fd_.close())
        throwErrno(errno);
}

void RecordFile::release() noexcept {
    stopBeat();
    fd_.reset();
}

void RecordFile::requireStillNamed() {
    requireOpen();
    operationBegins();
    const struct stat open = statusOf(fd_.get());
    struct stat named {};
    if (open.st_nlink == 0 || ::stat(name_.c_str(), &named) != 0 || named.st_dev != open.st_dev ||
        named.st_ino != open.st_ino)
        throw IoError(io::FileReplaced);
}

std::optional<RecordFile::Stamp> RecordFile::look() const noexcept {
    struct stat st {};
    if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0)
        return std::nullopt;
    return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_ctim.tv_sec),
                 static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

RecordFile::Status RecordFile::status() {
    requireOpen();
    operationBegins();
    const struct stat st = statusOf(fd_.get());
    return {static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_mode & 0777)};
}

void RecordFile::setPermissions(std::uint32_t permissions) {
    requireOpen();
    operationBegins();
    // A refusal leaves the old bits, which is all that can be done; the
    // file works either way.
    (void)::fchmod(fd_.get(), static_cast<mode_t>(permissions & 0777));
}

std::uint32_t currentUser() noexcept {
    return static_cast<std::uint32_t>(::geteuid());
}

bool isExistingFile(const std::string &name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool sameFile(const std::string &a, const std::string &b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace brenvik

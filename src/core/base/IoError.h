#pragma once
// The errors that reach the user. Each message is exactly the program's own
// text; the error box adds the final full stop where it belongs.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace brenvik {

class BrenvikError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An input/output error of a record file, with the program's numeric code.
class IoError : public BrenvikError {
public:
    explicit IoError(int code);
    int code() const noexcept { return code_; }

    static std::string messageFor(int code);

protected:
    IoError(int code, const std::string &message) : BrenvikError(message), code_(code) {}

private:
    int code_;
};

// A change that failed and whose writes could not all be taken back either:
// it may or may not have been made. Code io::ChangeUncertain; the message
// names the failure that stopped the change.
class UncertainChangeError : public IoError {
public:
    explicit UncertainChangeError(const std::string &cause);
};

// io::FormatFull or io::ListsFull, whose messages name the limit.
class RowLimitError : public IoError {
public:
    RowLimitError(int code, std::uint64_t limit);
};

// The codes the program speaks of by number.
namespace io {
inline constexpr int FileNotFound = 2;
inline constexpr int PathNotFound = 3;
inline constexpr int TooManyOpenFiles = 4;
inline constexpr int AccessDenied = 5;
inline constexpr int SharingViolation = 32;
inline constexpr int ReadBeyondEnd = 100;
inline constexpr int DiskFull = 101;
inline constexpr int FileNotOpen = 103;
// A system error that no code of the table fits is reported as this base
// plus the system's error number, with the system's own description.
inline constexpr int SystemBase = 1000;
// The disk or the network under the file failed to read or write (EIO).
inline constexpr int DeviceFailed = SystemBase + 5;
// The name is not that of a regular file, and what it is.
inline constexpr int IsDevice = 2001;
inline constexpr int IsPipe = 2002;
inline constexpr int IsSocket = 2003;
// A symbolic link at the name that is not followed: one of another user's,
// or one that leads nowhere where a file was to be created.
inline constexpr int ForeignLink = 2004;
inline constexpr int DanglingLink = 2005;
// The name no longer leads to the file that was opened under it.
inline constexpr int FileReplaced = 2006;
// A change failed and so did taking it back: the files may hold it or not,
// and the lists may not show them.
inline constexpr int ChangeUncertain = 2007;
// A list shows its file in place, and another program cut the file shorter
// than the rows shown: those rows read as empty, and no change is made.
inline constexpr int FileCutShort = 2008;
// Another program changed a file while it was open (its inode, length or
// status-change time is not what this program last saw or wrote): nothing
// is written until the database is opened again.
inline constexpr int FileChangedOutside = 2009;
// A change waited its limit for other programs reading the database and
// was not made.
inline constexpr int ReadersHoldDatabase = 2010;
// Another program's change under way made no progress within the limit: it
// is likely stopped, and a reader gives up rather than wait for good.
inline constexpr int ChangeStalled = 2011;
// Ctrl+C or SIGTERM ended a wait for another program; nothing was written.
inline constexpr int WaitInterrupted = 2012;
// Another program cut or grew a file while the check read it: what the check
// found is not what the files hold.
inline constexpr int ChangedDuringCheck = 2013;
} // namespace io

// The program's code for a failed system call's error number. ENOENT gives
// "File not found"; where a missing folder is the cause, the caller decides.
int ioCodeForErrno(int err);

namespace io {
// An add would take the database past the most records its format can
// number, or past the most rows the program's lists can show.
inline constexpr int FormatFull = 2014;
inline constexpr int ListsFull = 2015;
} // namespace io

// A database whose index name leads to its data file (the same name, or a
// link from one to the other): the index would overwrite the records.
class IndexIsDataFileError : public BrenvikError {
public:
    IndexIsDataFileError(const std::string &indexName, const std::string &dataName);
};

// A text that is not a valid integer value.
class ConvertError : public BrenvikError {
public:
    explicit ConvertError(const std::string &text);
};

// The error box's rule: a full stop is appended when the message's last byte
// is above the full stop's, so letters and digits get one and ')', '\'', '"'
// and '.' do not.
std::string withFullStop(const std::string &message);

} // namespace brenvik

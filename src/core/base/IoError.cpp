/*
 * Turns failure numbers into the exceptions and texts a user reads. A failed system call's errno
 * goes through ioCodeForErrno to a program code, and constructing an IoError from that code looks
 * up its message through messageFor. Errors whose text depends on a cause or a limit build their
 * own message and hand it to the protected IoError constructor. The tables are constant, so the
 * lookups share no changing state.
 */
#include "core/base/IoError.h"

#include <cerrno>
#include <cstring>

namespace brenvik {

// The default branch of ioCodeForErrno turns EIO into SystemBase + EIO. The header spells that
// code with a literal 5, so a platform with another EIO must fail to compile, or the table's text
// would no longer be found.
static_assert(io::DeviceFailed == io::SystemBase + EIO);

namespace {

struct CodeText {
    int code;
    const char *text;
};

// The classic codes, each with its own message.
constexpr CodeText PlainCodes[] = {
    {io::FileNotFound, "File not found"},           {io::PathNotFound, "Invalid filename"},
    {io::TooManyOpenFiles, "Too many open files"},  {io::AccessDenied, "File access denied"},
    {io::ReadBeyondEnd, "Read beyond end of file"}, {io::DiskFull, "Disk full"},
};

// The codes the program adds, each shown as "I/O error <code>: <text>".
constexpr CodeText ExplainedCodes[] = {
    {io::DeviceFailed, "the disk or the network failed"},
    {io::IsDevice, "not a file but a device"},
    {io::IsPipe, "not a file but a named pipe"},
    {io::IsSocket, "not a file but a socket"},
    {io::ForeignLink, "the name is another user's link, which is not followed"},
    {io::DanglingLink, "the name is a link that leads nowhere, no file is made there"},
    {io::FileReplaced, "the file was removed or replaced since it was opened; open the database again"},
    {io::ChangeUncertain, "the change failed and may have been made; open the database again"},
    {io::FileCutShort, "another program cut the file shorter while it was open; open the database again"},
    {io::FileChangedOutside, "another program changed the file while it was open; open the database again"},
    {io::ReadersHoldDatabase, "another program is reading the database; nothing was changed, try again"},
    {io::ChangeStalled, "another program's change of the database has made no progress for 2 seconds; it may be "
                        "stopped"},
    {io::WaitInterrupted, "interrupted while waiting for another program; nothing was written"},
    {io::ChangedDuringCheck, "another program changed the database while it was checked; run the check again"},
};

// A null result means the code is not in this table, which lets messageFor go on to its next
// source.
template <std::size_t N>
const char *textOf(const CodeText (&table)[N], int code) {
    for (const CodeText &entry : table)
        if (entry.code == code)
            return entry.text;
    return nullptr;
}

std::string numbered(int code, const char *why = nullptr) {
    std::string message = "I/O error " + std::to_string(code);
    if (why)
        message += std::string(": ") + why;
    return message;
}

} // namespace

// The tables are asked before the system range, so DeviceFailed (1005) gets the program's wording
// although it also lies in that range.
std::string IoError::messageFor(int code) {
    if (const char *text = textOf(PlainCodes, code))
        return text;
    if (const char *why = textOf(ExplainedCodes, code))
        return numbered(code, why);
    // Both bounds are exclusive: 1000 would mean errno 0, and codes from 2001 up are the program's
    // own. On Linux EINVAL is 22, so it arrives as 1022 and is described by strerror(22).
    if (code > io::SystemBase && code < io::SystemBase + 1000)
        return numbered(code, std::strerror(code - io::SystemBase));
    return numbered(code);
}

int ioCodeForErrno(int err) {
    switch (err) {
    case ENOENT:
        return io::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
        return io::PathNotFound;
    case EMFILE:
    case ENFILE:
        return io::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return io::AccessDenied;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return io::DiskFull;
    default:
        return io::SystemBase + err;
    }
}

IoError::IoError(int code) : BrenvikError(messageFor(code)), code_(code) {}

UncertainChangeError::UncertainChangeError(const std::string &cause)
    : IoError(io::ChangeUncertain, "I/O error " + std::to_string(io::ChangeUncertain) + ": the change failed (" +
                                       cause + ") and may have been made; open the database again") {}

// The limit is known only at run time, so these texts cannot stand in the constant tables. Any
// code other than FormatFull gets the wording about lists.
RowLimitError::RowLimitError(int code, std::uint64_t limit)
    : IoError(code,
              numbered(code, nullptr) + ": " +
                  (code == io::FormatFull
                       ? "the database's format holds at most " + std::to_string(limit) + " contacts; nothing was added"
                       : "the program's lists can show at most " + std::to_string(limit) + " contacts")) {}

IndexIsDataFileError::IndexIsDataFileError(const std::string &indexName, const std::string &dataName)
    : BrenvikError("Index file '" + indexName + "' is the data file '" + dataName + "' itself") {}

ConvertError::ConvertError(const std::string &text) : BrenvikError("'" + text + "' is not a valid integer value") {}

std::string withFullStop(const std::string &message) {
    // The empty test must come first, since back() needs a character. Comparing as unsigned puts
    // the bytes of non-ASCII UTF-8 letters above the full stop; as signed chars they would be
    // negative and get none.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

} // namespace brenvik

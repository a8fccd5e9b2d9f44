/*
 * Translates failures between three forms: errno values, the program's own I/O codes and message
 * texts. Several errno values share one named code, while the others are kept as an offset from
 * SystemBase so that the system's own text can be found again. The exception constructors build
 * their messages here, so an IoError made from a code alone gets its text from messageFor.
 */
#include "core/IoError.h"

#include <cerrno>
#include <cstring>

namespace brenvik {

// EIO has no case in ioCodeForErrno and takes the default path, so this equality is what leads it
// to the DeviceFailed text.
static_assert(io::DeviceFailed == io::SystemBase + EIO);

std::string IoError::messageFor(int code) {
    switch (code) {
    case io::FileNotFound:
        return "File not found";
    case io::PathNotFound:
        return "Invalid filename";
    case io::TooManyOpenFiles:
        return "Too many open files";
    case io::AccessDenied:
        return "File access denied";
    case io::ReadBeyondEnd:
        return "Read beyond end of file";
    case io::DiskFull:
        return "Disk full";
    case io::DeviceFailed:
        return "I/O error " + std::to_string(code) + ": the disk or the network failed";
    case io::IsDevice:
        return "I/O error " + std::to_string(code) + ": not a file but a device";
    case io::IsPipe:
        return "I/O error " + std::to_string(code) + ": not a file but a named pipe";
    case io::IsSocket:
        return "I/O error " + std::to_string(code) + ": not a file but a socket";
    case io::ForeignLink:
        return "I/O error " + std::to_string(code) + ": the name is another user's link, which is not followed";
    case io::DanglingLink:
        return "I/O error " + std::to_string(code) + ": the name is a link that leads nowhere, no file is made there";
    case io::FileReplaced:
        return "I/O error " + std::to_string(code) +
               ": the file was removed or replaced since it was opened; open the database again";
    case io::ChangeUncertain:
        return "I/O error " + std::to_string(code) +
               ": the change failed and may have been made; open the database again";
    default:
        break;
    }
    // Undoes the offset added by ioCodeForErrno: SystemBase + EINTR gives the strerror text of
    // EINTR. Codes outside this range show just their number.
    if (code > io::SystemBase && code < io::SystemBase + 1000)
        return "I/O error " + std::to_string(code) + ": " + std::strerror(code - io::SystemBase);
    return "I/O error " + std::to_string(code);
}

// The grouping loses detail: EROFS and EISDIR both become AccessDenied, and the original errno
// cannot be recovered from that.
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

// Supplies its own text so that the cause is included, while the code stays ChangeUncertain for
// handlers that test it.
UncertainChangeError::UncertainChangeError(const std::string &cause)
    : IoError(io::ChangeUncertain, "I/O error " + std::to_string(io::ChangeUncertain) + ": the change failed (" +
                                       cause + ") and may have been made; open the database again") {}

IndexIsDataFileError::IndexIsDataFileError(const std::string &indexName, const std::string &dataName)
    : BrenvikError("Index file '" + indexName + "' is the data file '" + dataName + "' itself") {}

ConvertError::ConvertError(const std::string &text) : BrenvikError("'" + text + "' is not a valid integer value") {}

// Adds a stop only if the last byte sorts after '.', so "Disk full" gains one, but a text ending
// in '.', '!' or ')' does not. The unsigned casts make bytes from 0x80 up count as greater, where
// a signed char would be negative.
std::string withFullStop(const std::string &message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

} // namespace brenvik

#include "core/IoError.h"

namespace brenvik {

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
    default:
        return "I/O error " + std::to_string(code);
    }
}

IoError::IoError(int code) : BrenvikError(messageFor(code)), code_(code) {}

IndexIsDataFileError::IndexIsDataFileError(const std::string &indexName, const std::string &dataName)
    : BrenvikError("Index file '" + indexName + "' is the data file '" + dataName + "' itself") {}

ConvertError::ConvertError(const std::string &text) : BrenvikError("'" + text + "' is not a valid integer value") {}

std::string withFullStop(const std::string &message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

} // namespace brenvik

/*
 * Decides which database a run opens and then opens it. startDatabase turns the first argument
 * into a name and a flag saying whether the user chose it, using dataFileOfIndex to get from an
 * index file to its data file; openStartDatabase acts on that flag. defaultDatabase supplies the
 * name for a run without a usable argument.
 */
#include "core/db/StartFile.h"

#include <sys/stat.h>

#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RecordFile.h"

namespace brenvik {

namespace {

constexpr std::string_view IndexExtension = ".idb";

// stat follows symbolic links, so a link to a regular file counts; a failure of any kind reads as
// no file.
bool isFile(const std::string &name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::optional<std::string> dataFileOfIndex(const std::string &indexName) {
    if (!indexName.ends_with(IndexExtension))
        return std::nullopt;
    const std::string base = indexName.substr(0, indexName.size() - IndexExtension.size());
    // For "a.idb" this tries "a.lif", "a.db" and "a", and the first that passes both tests wins.
    for (const std::string &candidate : {base + ".lif", base + ".db", base}) {
        // "a.b.idb" is not the index of "a.b", whose index is "a.idb".
        if (isFile(candidate) && indexFileName(candidate) == indexName)
            return candidate;
    }
    return std::nullopt;
}

DefaultDatabase defaultDatabase(bool installed, const std::string &home, const std::string &dataHome) {
    const auto standsThere = [](const std::string &name) { return isFile(name) && isFile(indexFileName(name)); };
    if (!installed || standsThere(DefaultDatabaseName))
        return {DefaultDatabaseName, std::nullopt};
    if (!home.empty() && standsThere(home + "/" + DefaultDatabaseName))
        return {home + "/" + DefaultDatabaseName, std::nullopt};
    const std::string folder = dataHome + "/brenvik";
    return {folder + "/" + DefaultDatabaseName, folder};
}

StartDatabase startDatabase(const char *firstArgument, const std::string &defaultName) {
    if (!firstArgument || !*firstArgument)
        return {defaultName, std::nullopt};
    const std::string argument = firstArgument;
    if (!argument.ends_with(IndexExtension))
        return {argument, std::nullopt, true};
    if (std::optional<std::string> dataFile = dataFileOfIndex(argument))
        return {*dataFile, std::nullopt, true};
    // The index has no data file beside it: named stays false, so the default database is opened,
    // and the argument is kept for the caller to report.
    return {defaultName, argument};
}

void openStartDatabase(ContactDatabase &database, const StartDatabase &start) {
    if (start.named) {
        // As Open says it, whether the file or a folder on its way is missing.
        if (!isExistingFile(start.name))
            throw IoError(io::FileNotFound);
        database.OpenDatabase(start.name);
    } else
        database.StartUp(start.name);
}

} // namespace brenvik

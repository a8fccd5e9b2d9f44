#pragma once
// The program's command line: its own options, read before the application
// object is made so that they need no display, and the file it was started
// with, read after Qt has taken its own options.

#include <QString>

#include <optional>
#include <string>

#include "core/db/StartFile.h"

namespace brenvik::gui {

enum class EarlyAction { Run, Help, Version };

// What the options before "--" ask for: the usage text (-h, --help), the
// version (--version), or a run. The values of Qt's own options that take
// one are passed over, so "-style --help" asks for no help.
EarlyAction earlyAction(int argc, const char *const *argv);
std::string usageText();
// "Brenvik 2.0" and, on a line of its own, the version of this build.
std::string versionText();

struct StartArguments {
    // The file named, if any.
    std::optional<std::string> file;
    // Set when the arguments cannot be used: an unknown option, a second
    // file. The program then says so with a hint at --help and exits 2.
    std::optional<std::string> error;
};

// The arguments Qt has left in argv: options until "--", then at most one
// file. A lone "-" is a file's name.
StartArguments startArguments(int argc, const char *const *argv);

// The database to open at start for the file named (none: the default
// database, which for an installed copy may live in the user's data folder,
// then made owner-only). An index file stands for its data file; one
// without a data file beside it is reported in the error box, and the start
// opens the default database as usual.
StartDatabase StartDatabaseFor(const std::optional<std::string> &file);
// The same for a copy that is installed or not, and the user's home and
// data folders given.
StartDatabase StartDatabaseFor(const std::optional<std::string> &file, bool installed, const std::string &home,
                               const std::string &dataHome);

// What the user is told of an index file chosen without its data file.
QString indexWithoutDataMessage(const QString &indexName);

} // namespace brenvik::gui

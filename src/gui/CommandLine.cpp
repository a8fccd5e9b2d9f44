/*
 * Reads the arguments in two passes with different rules. earlyAction scans them and passes over
 * options it does not know, while startArguments reports any option still left as an error, so it
 * must run after Qt has removed its own. The file it finds goes to StartDatabaseFor, which weighs
 * it against the default database and may show an error box or make a folder on the way.
 */
#include "gui/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <string_view>

#include "BuildVersion.h"
#include "core/settings/UserFiles.h"
#include "gui/DataFolder.h"
#include "gui/ErrorBox.h"

namespace brenvik::gui {

namespace {

constexpr std::string_view EndOfOptions = "--";

// Qt's options that take the next argument as their value (each also with
// two dashes); given as "-style=fusion" they take none.
constexpr std::array<std::string_view, 16> QtOptionsWithValue = {
    "platform",   "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry", "geometry", "qwindowicon",
    "icon",       "qwindowtitle",       "title",         "session", "display",         "name",     "style",
    "stylesheet", "qmljsdebugger",
};

// Expects an argument that isOption accepts, since removing a prefix longer than the view is
// undefined. Both "-style" and "--style" become "style" and match; "-style=fusion" becomes
// "style=fusion" and does not, so the argument after it is still examined.
bool takesValue(std::string_view option) {
    option.remove_prefix(option.starts_with("--") ? 2 : 1);
    for (std::string_view name : QtOptionsWithValue)
        if (option == name)
            return true;
    return false;
}

// The size test comes first, so front() is not called on an empty argument.
bool isOption(std::string_view argument) {
    return argument.size() > 1 && argument.front() == '-';
}

} // namespace

EarlyAction earlyAction(int argc, const char *const *argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == EndOfOptions)
            break;
        if (argument == "-h" || argument == "--help")
            return EarlyAction::Help;
        if (argument == "--version")
            return EarlyAction::Version;
        // When such an option is the last argument, the extra step takes i past argc and the loop
        // ends.
        if (isOption(argument) && takesValue(argument))
            ++i;
    }
    return EarlyAction::Run;
}

std::string usageText() {
    return R"(Usage: brenvik [OPTION]... [FILE]
Brenvik keeps a private database of instant-messenger accounts: a nick, the
UIN, the password and a short note for each. Its windows are in Russian.

FILE is the database to open: a data file (.lif, .db) or its index (.idb),
which opens the data file beside it. It must exist; a new named database is
made by "brenvik-db new FILE".

Without FILE the program opens data.db in the current folder. A copy run from
its build folder, or a portable one, creates it there (with its index
data.idb) when it is missing. An installed copy uses the current folder's
only when data.db and data.idb both stand there, then ~/data.db with its
index, and otherwise ~/.local/share/brenvik/data.db ($XDG_DATA_HOME/brenvik).

The settings (the window's place and size, the bars shown, the transparency)
live in ~/.config/brenvik ($XDG_CONFIG_HOME/brenvik); a build or portable
copy keeps them in the folder Data beside the program when that is there.

A second start hands FILE to the program already running for the same
settings and display, whose window comes to the front.

  -h, --help     this text
  --version      the program's version and the build's
  --             ends the options: what follows is the file

Qt's own options (-platform, -style, -stylesheet, ...) are taken as well.
See man brenvik.
)";
}

// The build version is joined on by the compiler, so the macro must expand to a string literal.
std::string versionText() {
    return "Brenvik 2.0\nbuild " BRENVIK_BUILD_VERSION "\n";
}

StartArguments startArguments(int argc, const char *const *argv) {
    StartArguments result;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Only the first "--" is dropped. After it "-x.lif" is a file, and so is a second "--".
        if (options && argument == EndOfOptions) {
            options = false;
        } else if (options && isOption(argument)) {
            result.error = "unknown option '" + std::string(argument) + "'";
            return result;
        } else if (result.file) {
            // The first file stays in the result here, so callers must look at error before they
            // use file.
            result.error = "unexpected argument '" + std::string(argument) + "': only one file may be given";
            return result;
        } else {
            result.file = std::string(argument);
        }
    }
    return result;
}

// Needs the application object, because installedCopy asks QCoreApplication for the program's
// path.
StartDatabase StartDatabaseFor(const std::optional<std::string> &file) {
    return StartDatabaseFor(file, installedCopy(), localPath(QDir::homePath()), userDataHome());
}

StartDatabase StartDatabaseFor(const std::optional<std::string> &file, bool installed, const std::string &home,
                               const std::string &dataHome) {
    const DefaultDatabase fallback = defaultDatabase(installed, home, dataHome);
    StartDatabase start = startDatabase(file ? file->c_str() : nullptr, fallback.name);
    if (start.orphanIndex)
        showErrorBox(indexWithoutDataMessage(QFile::decodeName(QByteArray::fromStdString(*start.orphanIndex))));
    // A failure is left to the creation of the database, which names it.
    if (!start.named && fallback.folder)
        makePrivateFolder(*fallback.folder);
    return start;
}

// completeBaseName cuts only the last suffix: "my.old.idb" gives "my.old.lif", "my.old.db" and
// "my.old". Both names go into one arg call, so a "%2" inside a file name is not replaced in turn.
QString indexWithoutDataMessage(const QString &indexName) {
    const QFileInfo info(indexName);
    return QStringLiteral("Файл %1 — индекс базы контактов, а рядом с ним нет её файла %2.lif, %2.db или %2")
        .arg(info.fileName(), info.completeBaseName());
}

} // namespace brenvik::gui

#pragma once
// The program's file types: the class-registry entries written at every
// start, and the freedesktop association built from the same table, which is
// what makes the desktop open ".lif" and ".idb" files in the program.

#include <string>
#include <vector>

#include "core/base/Process.h"

namespace brenvik {

struct FileType {
    const char *extension; // with its dot
    const char *description;
    const char *mimeType;
    const char *russianDescription; // UTF-8, what a Russian desktop shows
};

inline constexpr FileType BrenvikFileTypes[] = {
    {".lif", "Brenvik Contact File", "application/x-brenvik-contacts", "Файл контактов Brenvik"},
    {".idb", "Brenvik Data Base", "application/x-brenvik-index", "База данных Brenvik"},
};

// One default value of a key, the key's path relative to the classes root.
struct ClassEntry {
    std::string key;
    std::string value;
    bool operator==(const ClassEntry &) const = default;
};

// The entries of one file type in the order they are written: its extension
// key, then the icon and the open command of the type key "Brenvik". The
// executable's path goes in as it is, blanks and all, unquoted.
std::vector<ClassEntry> classEntries(const FileType &type, const std::string &executable);

// Writes the entries of every file type into the store, one registry access
// per type. The first value that cannot be written raises RegistryError and
// nothing after it is written.
void writeClassEntries(const std::string &storePath, const std::string &executable);

// The MIME package: one type per file type, its glob and its description,
// in English and in Russian.
std::string mimePackage();
// The desktop entry that opens a file of those types with `executable`, as
// a build or portable copy writes it for itself: marked as such, so that
// it is told from an installed copy's.
std::string desktopEntry(const std::string &executable);
// `argument` as one argument of a desktop entry's Exec line: "%" doubled,
// quoted where it holds a reserved character, and escaped as a string value.
std::string execArgument(const std::string &argument);

// The name the desktop knows the program's icon by, in the desktop entry and
// as the MIME types' icon.
inline constexpr const char *IconName = "brenvik";

std::string mimePackagePath(const std::string &dataHome);
std::string desktopEntryPath(const std::string &dataHome);
// The icon in the user's part of the desktop's icon theme, where the entry
// and the MIME types find it by its name.
std::string iconPath(const std::string &dataHome);

// Writes the MIME package, the desktop entry and the icon (`iconSvg`, the
// bytes of an SVG picture) under `dataHome`, each only when it does not
// already hold what it should (so an unchanged file keeps its time). Raises
// BrenvikError ("Cannot create file ...") when one cannot be written.
void writeDesktopAssociation(const std::string &dataHome, const std::string &executable, const std::string &iconSvg);
// Starts update-mime-database and update-desktop-database on those folders,
// each only when its cache is missing or older than our file it reads, and
// does not wait for them: they may take seconds on a full data folder. Their
// absence or failure is not ours to report. The result is what was started.
std::vector<StartedProgram> refreshDesktopCaches(const std::string &dataHome);

// Whether `executable` is an installed copy: it lies in PREFIX/bin, and
// PREFIX/share/applications holds the program's desktop entry, installed
// with it. Any other copy is a build or portable one. This one rule decides
// where the settings live, whether the desktop files are written, and where
// the default database lives.
bool isInstalledCopy(const std::string &executable);
// The same for an executable in `executableFolder`.
bool isInstalledFolder(const std::string &executableFolder);

// Whether an installed copy's desktop files are there, which a build or
// portable copy `executable` must leave alone: the program's desktop entry
// in one of `systemFolders`, or one under `dataHome` that is no build
// copy's (desktopEntry marks those) and whose Exec line names another
// program than `executable` (with "--prefix ~/.local" the installed entry is
// the very file a build copy writes). One that cannot be read is taken for
// an installed copy's.
bool installedCopyFilesFound(const std::string &executable, const std::string &dataHome,
                             const std::vector<std::string> &systemFolders);

// Every start: the class entries, then the desktop association with the
// icon `iconSvg`, and its caches. A failure raises its error and skips the
// rest. An installed copy writes the class entries only: its package
// provides the desktop entry, the MIME package and the icon, and copies
// under `dataHome` would shadow those and outlive an uninstall. A build or
// portable copy writes none of the three either where an installed copy's
// files are found (installedCopyFilesFound, with `systemFolders`): the menu
// and the file manager keep starting the installed program. For the same
// reason either removes a build copy's desktop entry under `dataHome` then,
// which would stand before the installed one. The result is the cache
// updaters started, not waited for.
std::vector<StartedProgram> RegisterFileTypes(const std::string &executable, const std::string &dataHome,
                                              const std::string &iconSvg,
                                              const std::vector<std::string> &systemFolders = {});

} // namespace brenvik

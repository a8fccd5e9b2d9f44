#pragma once
// The folder where the program keeps its settings: for a build or portable
// copy "Data" beside the executable when that folder exists (a portable copy
// keeps its settings with it), otherwise, and always for an installed copy,
// the user's own settings folder, ~/.config/brenvik. The program never
// creates a "Data" folder; the user's folder is created at start, for the
// settings folder's lock.

#include <QString>

#include <memory>
#include <string>

namespace brenvik::gui {

// Whether this program is an installed copy (isInstalledCopy of the core):
// the one rule for the settings, the desktop files and the default database.
bool installedCopy();

// The settings folder of this run, with a trailing "/", whatever the current
// folder is.
QString dataFolderPath();
// The same rule for an executable in `executableFolder`.
QString settingsFolderFor(const QString &executableFolder);
// $XDG_CONFIG_HOME/brenvik/ (by default ~/.config/brenvik/).
QString userSettingsFolderPath();

// Called before the settings are written: false when another running copy of
// the program keeps its settings in `folder` (a SettingsFolderLock of this
// run found it held), and then nothing is to be written. Otherwise creates
// `folder` when it is the user's settings folder and missing; a failure is
// left to the writes that follow, which name the file they could not write.
bool prepareSettingsFolder(const QString &folder);

// For one run: the settings folder's own lock, which the first running copy
// of the program keeps. A copy that does not get it reads the settings but
// writes none at exit, so that the first copy's are the ones kept. The
// user's settings folder is made for it when missing.
class SettingsFolderLock {
public:
    explicit SettingsFolderLock(const QString &folder);
    ~SettingsFolderLock();
    SettingsFolderLock(const SettingsFolderLock &) = delete;
    SettingsFolderLock &operator=(const SettingsFolderLock &) = delete;

    // Whether this run is the one that writes the settings.
    bool first() const;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// A Qt path as the core's file functions take it.
std::string localPath(const QString &path);

} // namespace brenvik::gui

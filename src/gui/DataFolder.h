#pragma once
// The folder where the program keeps its settings: "Data" beside the
// executable when that folder exists (a portable copy keeps its settings with
// it), otherwise the user's own settings folder, ~/.config/brenvik. The
// program never creates a "Data" folder; the user's folder is created when a
// setting is first written.

#include <QString>

#include <string>

namespace brenvik::gui {

// The settings folder of this run, with a trailing "/", whatever the current
// folder is.
QString dataFolderPath();
// The same rule for an executable in `executableFolder`.
QString settingsFolderFor(const QString &executableFolder);
// $XDG_CONFIG_HOME/brenvik/ (by default ~/.config/brenvik/).
QString userSettingsFolderPath();

// Called before the settings are written: creates `folder` when it is the
// user's settings folder and missing. A failure is left to the writes that
// follow, which name the file they could not write.
void prepareSettingsFolder(const QString &folder);

// A Qt path as the core's file functions take it.
std::string localPath(const QString &path);

} // namespace brenvik::gui

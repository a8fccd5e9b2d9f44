#pragma once
// The folder "Data" beside the executable, where the program keeps its
// settings. The program reads and writes files in it but never creates it.

#include <QString>

#include <string>

namespace brenvik::gui {

// The folder's path with a trailing "/", whatever the current folder is.
QString dataFolderPath();

// A Qt path as the core's file functions take it.
std::string localPath(const QString &path);

} // namespace brenvik::gui

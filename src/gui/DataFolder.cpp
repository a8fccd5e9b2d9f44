#include "gui/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/settings/UserFiles.h"

namespace brenvik::gui {

QString dataFolderPath() {
    return settingsFolderFor(QCoreApplication::applicationDirPath());
}

QString settingsFolderFor(const QString &executableFolder) {
    const QString beside = executableFolder + QStringLiteral("/Data/");
    return QFileInfo(beside).isDir() ? beside : userSettingsFolderPath();
}

QString userSettingsFolderPath() {
    return QFile::decodeName(QByteArray::fromStdString(userConfigHome())) + QStringLiteral("/brenvik/");
}

void prepareSettingsFolder(const QString &folder) {
    if (folder == userSettingsFolderPath())
        makeFolders(localPath(folder.chopped(1)));
}

std::string localPath(const QString &path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace brenvik::gui

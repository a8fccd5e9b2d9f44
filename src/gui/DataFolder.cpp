#include "gui/DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/base/CopyLock.h"
#include "core/desktop/FileAssociation.h"
#include "core/settings/UserFiles.h"

namespace brenvik::gui {

bool installedCopy() {
    return isInstalledCopy(localPath(QCoreApplication::applicationFilePath()));
}

QString dataFolderPath() {
    return settingsFolderFor(QCoreApplication::applicationDirPath());
}

QString settingsFolderFor(const QString &executableFolder) {
    QString beside = executableFolder + QStringLiteral("/Data/");
    if (isInstalledFolder(localPath(executableFolder)) || !QFileInfo(beside).isDir())
        return userSettingsFolderPath();
    return beside;
}

QString userSettingsFolderPath() {
    return QFile::decodeName(QByteArray::fromStdString(userConfigHome())) + QStringLiteral("/brenvik/");
}

namespace {

// The settings folders whose lock another copy holds, as this run found them.
QStringList &foldersOfAnotherCopy() {
    static QStringList folders;
    return folders;
}

} // namespace

bool prepareSettingsFolder(const QString &folder) {
    if (foldersOfAnotherCopy().contains(folder))
        return false;
    if (folder == userSettingsFolderPath())
        makeFolders(localPath(folder.chopped(1)));
    return true;
}

struct SettingsFolderLock::Held {
    QString folder;
    CopyLock lock;
};

SettingsFolderLock::SettingsFolderLock(const QString &folder) {
    if (folder == userSettingsFolderPath())
        makeFolders(localPath(folder.chopped(1)));
    held_.reset(new Held{folder, CopyLock(localPath(folder))});
    if (!first())
        foldersOfAnotherCopy().append(folder);
}

SettingsFolderLock::~SettingsFolderLock() {
    if (!first())
        foldersOfAnotherCopy().removeOne(held_->folder);
}

bool SettingsFolderLock::first() const {
    // A folder that cannot be locked at all (not there, not a folder) is
    // written as before: the writes report what is wrong with it.
    return held_->lock.state() != CopyLock::State::Another;
}

std::string localPath(const QString &path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace brenvik::gui

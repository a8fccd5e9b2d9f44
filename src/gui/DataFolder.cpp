#include "gui/DataFolder.h"

#include <QCoreApplication>
#include <QFile>

namespace brenvik::gui {

QString dataFolderPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Data/");
}

std::string localPath(const QString &path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace brenvik::gui

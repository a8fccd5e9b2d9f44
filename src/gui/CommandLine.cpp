#include "gui/CommandLine.h"

#include <QFile>
#include <QFileInfo>

#include "core/db/StartFile.h"
#include "gui/ErrorBox.h"

namespace brenvik::gui {

std::string StartDatabaseName(const char *firstArgument) {
    const StartDatabase start = startDatabase(firstArgument);
    if (start.orphanIndex)
        showErrorBox(indexWithoutDataMessage(QFile::decodeName(QByteArray::fromStdString(*start.orphanIndex))));
    return start.name;
}

QString indexWithoutDataMessage(const QString &indexName) {
    const QFileInfo info(indexName);
    return QStringLiteral("Файл %1 — индекс базы контактов, а рядом с ним нет её файла %2.lif, %2.db или %2")
        .arg(info.fileName(), info.completeBaseName());
}

} // namespace brenvik::gui

#include "gui/FileTypes.h"

#include <QCoreApplication>
#include <QFile>

#include "core/desktop/FileAssociation.h"
#include "core/settings/UserFiles.h"
#include "gui/Pictures.h"

namespace brenvik::gui {

void RegisterFileTypes() {
    // The path as the file system spells it, so that a path with bytes that
    // are no valid text still names the executable.
    const std::string executable = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    // The cache updaters it starts go on by themselves; the window does not
    // wait for them.
    brenvik::RegisterFileTypes(executable, userDataHome(), programIconSvg().toStdString(), systemDataFolders());
}

} // namespace brenvik::gui

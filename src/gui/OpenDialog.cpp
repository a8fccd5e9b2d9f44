#include "gui/OpenDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QHeaderView>
#include <QSettings>
#include <QTreeView>

namespace {

// Qt's file dialog reads its history from the toolkit's own settings file
// when it is made and writes it back when it goes (~/.config/QtProject.conf);
// the program keeps no settings outside its own files. Qt's user settings are
// pointed below a device file, where no folder can ever be made, so nothing
// is read or written and the dialog's history lives in the dialog alone. The
// program itself uses no QSettings.
QWidget *withoutToolkitSettings(QWidget *owner) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null/settings"));
    return owner;
}

} // namespace

OpenDialog::OpenDialog(QWidget *owner) : QFileDialog(withoutToolkitSettings(owner)) {
    setObjectName(QStringLiteral("OpenDialog1"));
    // Qt's own dialog, whatever the desktop offers, so that it speaks the
    // program's language and behaves the same everywhere.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a file that does not exist is accepted; opening it
    // then reports that it is not there.
    setFileMode(QFileDialog::AnyFile);
    setNameFilters({QStringLiteral("База контактов Brenvik (*.lif *.db)"), QStringLiteral("Все файлы (*)")});
    setDefaultSuffix(QStringLiteral("lif"));
    setDirectory(QDir::currentPath());
    // Room for a file's size, type and date in full: Qt's widths fit the
    // English ones, and the Russian ones are longer.
    resize(760, 460);
    if (auto *details = findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *columns = details->header();
        columns->resizeSection(0, 220);
        columns->resizeSection(1, 90);
        columns->resizeSection(2, 170);
        columns->resizeSection(3, 130);
    }
}

std::optional<QString> OpenDialog::Execute() {
    if (!lastChosen_.isEmpty())
        selectFile(lastChosen_);
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty())
        return std::nullopt;
    lastChosen_ = selectedFiles().first();
    return lastChosen_;
}

void OpenDialog::done(int result) {
    // Enter on a name offered by the completion list ends the dialog with the
    // list still up, and the list would keep the keyboard from the window.
    for (QCompleter *completer : findChildren<QCompleter *>())
        if (QAbstractItemView *list = completer->popup(); list->isVisible())
            list->hide();
    QFileDialog::done(result);
}

/*
 * Gives the window tests a temporary place to run in and drives widgets with synthetic input. A
 * fixture redirects process-wide state, namely the current folder, the environment and the message
 * sink, in enterFolder and puts it back in leaveFolder. fakeXdgOpen and xdgOpenArguments meet in
 * one file: the script writes it and the reader returns its text. The remaining helpers send
 * events straight to widgets or find them by object name.
 */
#include "GuiTestSupport.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "gui/uAddEditEntry.h"

namespace brenvik::test {

namespace {
std::string localName(const QString &path) {
    return QFile::encodeName(path).toStdString();
}
} // namespace

ScopedDesktop::ScopedDesktop(const QString &bin, const std::optional<QString> &dataHome)
    : path_("PATH", localName(bin)) {
    if (dataHome) {
        dataHome_.emplace("XDG_DATA_HOME", localName(*dataHome));
        dataDirs_.emplace("XDG_DATA_DIRS", localName(*dataHome + QStringLiteral("/no-system-folder")));
    }
}

bool ProgramFixture::setUpProgram() {
    QApplication::setQuitOnLastWindowClosed(false);
    if (!configHome.isValid())
        return false;
    // Holds for the rest of the process: leaveFolder does not put this variable back.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    return true;
}

bool ProgramFixture::enterFolder(const FolderLayout &layout) {
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        return false;
    // Noted before the folder changes, so that leaveFolder can go back even when a later step here
    // fails.
    previousFolder_ = QDir::currentPath();
    if (!QDir::setCurrent(dir->path()))
        return false;
    if (layout.settingsFolder && !QDir(dir->path()).mkdir(QStringLiteral("Data")))
        return false;
    // Every start registers the file types: into the temporary folder, and
    // with no desktop tool (cache updaters, xdg-open) to be found.
    desktop_.emplace(path(QStringLiteral("bin")), path(layout.dataHome));
    shown.clear();
    gui::setMessageSink([this](const gui::ShownMessage &message) { shown.push_back(message); });
    return true;
}

void ProgramFixture::leaveFolder() {
    // The sink captures this fixture, so it must not outlive it. The current folder is changed
    // back before `dir` is reset, since that deletes the folder the process stands in.
    gui::setMessageSink({});
    desktop_.reset();
    if (!previousFolder_.isEmpty())
        QDir::setCurrent(previousFolder_);
    dir.reset();
}

void fakeXdgOpen(const QString &bin, int status, bool waits) {
    if (status < 0)
        return;
    const QDir folder(bin);
    const auto quoted = [&](const char *name) { return "'" + QFile::encodeName(folder.filePath(name)) + "'"; };
    QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + quoted("arguments") + "\n";
    // sleep is named by its full path, as it would not be found while PATH holds only `bin`.
    if (waits)
        script += "while [ ! -e " + quoted("go") + " ]; do /bin/sleep 0.01; done\n";
    // The file is made just before the exit, so a test may see it a moment before the process is
    // gone.
    script += ": > " + quoted("ended") + "\nexit " + QByteArray::number(status) + "\n";
    QFile file(folder.filePath(QStringLiteral("xdg-open")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(script), script.size());
    // Closing flushes the script, which must be complete before anything runs it.
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QString xdgOpenArguments(const QString &bin) {
    QFile file(QDir(bin).filePath(QStringLiteral("arguments")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool launcherWatched() {
    return QCoreApplication::instance()->findChild<QObject *>(QStringLiteral("LaunchWatch"),
                                                              Qt::FindDirectChildrenOnly);
}

bool isRussianText(const QString &text) {
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    // Ё and ё lie outside the Unicode ranges А-Я and а-я, so they are listed on their own.
    static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
    const QString caption = text.section(QLatin1Char('\t'), 0, 0);
    // A caption without letters, such as "123", fails the second condition and is not Russian.
    return !caption.contains(latin) && caption.contains(cyrillic);
}

void typeText(QWidget *widget, const QString &text) {
    for (const QChar ch : text) {
        // Beyond ASCII the key code is that of the capital and the text is the character itself: я
        // is sent as key U+042F with the text "я".
        if (ch.unicode() < 0x80)
            QTest::keyClick(widget, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
    }
}

void rightClick(QAbstractItemView *list, QPoint at) {
    QWidget *viewport = list->viewport();
    QTest::mousePress(viewport, Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    // An item view gets its mouse events through the viewport, so `at` is in viewport coordinates.
    QCoreApplication::sendEvent(viewport, &menu);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
}

void pressMenuKey(QAbstractItemView *list) {
    // Where Qt puts a keyboard's context menu: the focus widget's cursor,
    // for a list the current item.
    const QPoint at = list->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, list->mapToGlobal(at));
    QCoreApplication::sendEvent(list, &menu);
}

void fillEntry(TfmAddEditEntry *dialog, const QString &nick, const QString &uin, const QString &password,
               const QString &extra) {
    dialog->findChild<QLineEdit *>(QStringLiteral("edCPU"))->setText(nick);
    dialog->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(uin);
    dialog->findChild<QLineEdit *>(QStringLiteral("MaskEdit1"))->setText(password);
    dialog->findChild<QLineEdit *>(QStringLiteral("edOS"))->setText(extra);
}

void pressOk(QDialog *dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btOk")), Qt::LeftButton);
}

} // namespace brenvik::test

#include "GuiTestSupport.h"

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

void fakeXdgOpen(const QString &bin, int status, bool waits) {
    if (status < 0)
        return;
    const QDir folder(bin);
    const auto quoted = [&](const char *name) { return "'" + QFile::encodeName(folder.filePath(name)) + "'"; };
    QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + quoted("arguments") + "\n";
    if (waits)
        script += "while [ ! -e " + quoted("go") + " ]; do /bin/sleep 0.01; done\n";
    script += ": > " + quoted("ended") + "\nexit " + QByteArray::number(status) + "\n";
    QFile file(folder.filePath(QStringLiteral("xdg-open")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(script), script.size());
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
    static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
    const QString caption = text.section(QLatin1Char('\t'), 0, 0);
    return !caption.contains(latin) && caption.contains(cyrillic);
}

void typeText(QWidget *widget, const QString &text) {
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(widget, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
    }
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

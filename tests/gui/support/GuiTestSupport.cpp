#include "GuiTestSupport.h"

#include <QFile>
#include <QTest>

namespace brenvik::test {

namespace {
std::string localName(const QString &path) {
    return QFile::encodeName(path).toStdString();
}
} // namespace

ScopedDesktop::ScopedDesktop(const QString &bin, const std::optional<QString> &dataHome)
    : path_("PATH", localName(bin)) {
    if (dataHome)
        dataHome_.emplace("XDG_DATA_HOME", localName(*dataHome));
}

void typeText(QWidget *widget, const QString &text) {
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(widget, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
    }
}

} // namespace brenvik::test

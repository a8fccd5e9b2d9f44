#include "GuiTestSupport.h"

#include <QFile>
#include <QRegularExpression>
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

} // namespace brenvik::test

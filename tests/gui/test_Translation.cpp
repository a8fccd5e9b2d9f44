// The toolkit's own texts in Russian whatever the locale: the context menu
// of a text field and the standard buttons.

#include <QAction>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <memory>

#include "GuiTestSupport.h"
#include "gui/Translation.h"

using namespace brenvik::gui;

namespace {

// A caption without its access-key mark and its shortcut column.
QString caption(const QAction *action) {
    return action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
}

} // namespace

class TestTranslation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void textFieldMenuIsRussian();
    void standardButtonsAreRussian();
    void installingAgainChangesNothing();
};

void TestTranslation::initTestCase() {
    // A user whose locale is English still gets Russian.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(installToolkitTranslation());
}

void TestTranslation::textFieldMenuIsRussian() {
    QLineEdit edit(QStringLiteral("text"));
    edit.selectAll();
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList captions;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            captions << caption(action);
    QCOMPARE(captions.size(), 7);
    for (const QString &text : captions)
        QVERIFY2(brenvik::test::isRussianText(text), qPrintable(text));
    QVERIFY(captions.contains(QStringLiteral("Копировать")));
    QVERIFY(captions.contains(QStringLiteral("Вставить")));
    // The shortcuts themselves keep their usual names.
    QVERIFY(menu->actions().first()->text().endsWith(QStringLiteral("\tCtrl+Z")));
}

void TestTranslation::standardButtonsAreRussian() {
    QDialogButtonBox box(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    QCOMPARE(box.button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&')), QStringLiteral("Открыть"));
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Отмена"));
}

void TestTranslation::installingAgainChangesNothing() {
    QVERIFY(installToolkitTranslation());
    QCOMPARE(QCoreApplication::instance()->findChildren<QTranslator *>().size(), 1);
}

QTEST_MAIN(TestTranslation)
#include "test_Translation.moc"

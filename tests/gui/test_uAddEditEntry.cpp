// The contact entry dialog driven through its real widgets: the number
// fields' key filter, the typing limits, Enter and Esc, the focus, and the
// conversion on "ОК" that keeps the dialog open while a number is bad.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "gui/ErrorBox.h"
#include "gui/TextInput.h"
#include "gui/uAddEditEntry.h"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::typeText;

namespace {

// Gives the bytes as the record stores them, with no conversion, so a test can compare them with
// code page 1251 escapes.
std::string bytes(const ShortString25 &field) {
    return std::string(field.text());
}

} // namespace

// Each test function, and each row of a data table, gets a new dialog from `init` and loses it in
// `cleanup`, so no typed text or focus carries over. Messages the dialog would show land in
// `shown`, and nothing waits for a click.
class TestAddEditEntry : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void numberFieldsTakeOnlyDigitsAndOneSeparator_data();
    void numberFieldsTakeOnlyDigitsAndOneSeparator();
    void separatorFollowsTheLocale();
    void filterLeavesEditingKeysAndPasteByShiftInsert();
    void textFieldsTakeAnyCharacterTheRecordCanHold();
    void typingLimits();
    void refusedInputBeepsAndSaysWhy_data();
    void refusedInputBeepsAndSaysWhy();
    void enterEscAndCloseBox_data();
    void enterEscAndCloseBox();
    void focusOnOpenAndTabOrder();
    void badNumberKeepsDialogOpen_data();
    void badNumberKeepsDialogOpen();
    void recordHoldsCodePageBytes();
    void unsignedRangeIsAccepted();

private:
    // Children are found by object name. A missing name gives null, and the tests use the result
    // unchecked, so renaming a widget in the dialog breaks them here.
    QLineEdit *field(const char *name) { return dialog->findChild<QLineEdit *>(QString::fromLatin1(name)); }
    QPushButton *button(const char *name) { return dialog->findChild<QPushButton *>(QString::fromLatin1(name)); }
    // The keyboard focus is only reported for an active window, so tests that ask for
    // `focusWidget` must come through here first. A failed `QVERIFY` leaves this helper only: the
    // failure is recorded, but the calling test runs on.
    void showDialog() {
        dialog->show();
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    }

    // Declared before the dialog that is built on it: members are destroyed in reverse order, so
    // the dialog goes first even if `cleanup` has not run.
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<TfmAddEditEntry> dialog;
    // Every message since `init`, oldest first. Tests check its size as well as its text, so a
    // message shown twice is noticed.
    std::vector<ShownMessage> shown;
};

void TestAddEditEntry::init() {
    // The C locale makes the full stop the decimal separator, whatever the machine is set to; the
    // expected texts in the tables count on it.
    QLocale::setDefault(QLocale::c());
    shown.clear();
    // The sink is in place before the dialog exists, so a message from its construction is caught
    // too. It captures `this` and is taken out again in `cleanup`.
    setMessageSink([this](const ShownMessage &message) { shown.push_back(message); });
    owner = std::make_unique<QWidget>();
    // A fixed place and size give the centring check a known target.
    owner->setGeometry(100, 100, 551, 374);
    dialog = std::make_unique<TfmAddEditEntry>(owner.get());
    dialog->setWindowTitle(QStringLiteral("Добавить новую запись"));
}

// Runs after failed tests as well, so a German locale set halfway through a test does not reach
// the next one. The dialog is destroyed before its owner, and the sink is removed last, when no
// dialog is left to use it.
void TestAddEditEntry::cleanup() {
    dialog.reset();
    owner.reset();
    setMessageSink({});
    QLocale::setDefault(QLocale::c());
}

void TestAddEditEntry::numberFieldsTakeOnlyDigitsAndOneSeparator_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("digits") << "0123456789"
                            << "0123456789";
    // Refused characters are dropped one by one and typing goes on: of the eight keys only 1, 2
    // and 3 arrive.
    QTest::newRow("letters, minus, blank, plus") << "1a-2 3+Я"
                                                 << "123";
    QTest::newRow("full stop then comma") << ".,"
                                          << ".";
    // Either separator key may be pressed; what lands in the field is the one of the locale, here
    // the full stop.
    QTest::newRow("comma becomes the separator") << "12,5"
                                                 << "12.5";
    // The first full stop stays. The second one and the comma find it there and are dropped, while
    // the digits between them are kept: "1", "1.", "1.2", "1.23", "1.234".
    QTest::newRow("second separator dropped") << "1.2.3,4"
                                              << "1.234";
    // The dollar sign and the letters F and x are refused, which leaves the 0 and the 1.
    QTest::newRow("hex prefix cannot be typed") << "$FF0x1"
                                                << "01";
}

void TestAddEditEntry::numberFieldsTakeOnlyDigitsAndOneSeparator() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    // UIN and password share the same filter, so each row has to hold in both. The field is
    // cleared first because a separator left in it would change what the next key does.
    for (const char *name : {"Edit1", "MaskEdit1"}) {
        QLineEdit *edit = field(name);
        edit->clear();
        typeText(edit, typed);
        QCOMPARE(edit->text(), expected);
    }
}

void TestAddEditEntry::separatorFollowsTheLocale() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QLineEdit *password = field("MaskEdit1");
    // In German the full stop key gives a comma, so the text grows to "3," and "3,1"; the comma
    // key then finds a separator and is dropped, and the 4 completes "3,14".
    typeText(password, QStringLiteral("3.1,4"));
    QCOMPARE(password->text(), QStringLiteral("3,14"));

    // The locale is read at each key, so a change takes effect at once.
    QLocale::setDefault(QLocale::c());
    QLineEdit *uin = field("Edit1");
    typeText(uin, QStringLiteral("7,"));
    QCOMPARE(uin->text(), QStringLiteral("7."));
    // A second separator key finds the one already there and is dropped.
    typeText(uin, QStringLiteral(","));
    QCOMPARE(uin->text(), QStringLiteral("7."));
}

// The filter may only judge keys that type a character. This test walks through the keys it must
// let pass, the control chords it must swallow, and the one paste shortcut that goes around it.
void TestAddEditEntry::filterLeavesEditingKeysAndPasteByShiftInsert() {
    QLineEdit *uin = field("Edit1");
    typeText(uin, QStringLiteral("1234"));
    // Backspace takes the 4 off the end, Home and Delete take the 1 off the front, and a 9 typed
    // at the end makes "239". That text stays for the checks below.
    QTest::keyClick(uin, Qt::Key_Backspace);
    QCOMPARE(uin->text(), QStringLiteral("123"));
    QTest::keyClick(uin, Qt::Key_Home);
    QTest::keyClick(uin, Qt::Key_Delete);
    QCOMPARE(uin->text(), QStringLiteral("23"));
    QTest::keyClick(uin, Qt::Key_End);
    typeText(uin, QStringLiteral("9"));
    QCOMPARE(uin->text(), QStringLiteral("239"));

    // The clipboard and undo shortcuts type control characters: dropped.
    QApplication::clipboard()->setText(QStringLiteral("55"));
    // With everything selected, a chord that got through would show: Ctrl+V would leave "55",
    // Ctrl+X an empty field.
    uin->selectAll();
    for (Qt::Key key : {Qt::Key_V, Qt::Key_X, Qt::Key_Z, Qt::Key_A})
        QTest::keyClick(uin, key, Qt::ControlModifier);
    QCOMPARE(uin->text(), QStringLiteral("239"));
    // The clipboard is compared too, since a cut or copy would have replaced "55" with the
    // selected text.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("55"));
    // Still with the whole text selected, so a deletion that got through would empty the field.
    QTest::keyClick(uin, Qt::Key_Backspace, Qt::ControlModifier);
    // Some platforms give a Ctrl chord no text; it is still a character key.
    QTest::sendKeyEvent(QTest::Click, uin, Qt::Key_V, QString(), Qt::ControlModifier);
    // An Alt chord that carries a text is dropped as well: neither the letter nor a shortcut takes
    // effect.
    QTest::sendKeyEvent(QTest::Click, uin, Qt::Key_A, QStringLiteral("a"), Qt::AltModifier);
    QCOMPARE(uin->text(), QStringLiteral("239"));
    // Chords of keys that type nothing keep working.
    uin->setCursorPosition(3);
    // "239" is a single word, so one jump to the left goes from behind the 9 to the very start.
    QTest::keyClick(uin, Qt::Key_Left, Qt::ControlModifier);
    QCOMPARE(uin->cursorPosition(), 0);

    // Shift+Insert is no typed character and pastes whatever is there.
    QLineEdit *password = field("MaskEdit1");
    // A pasted text is not filtered in a number field, so letters and blanks can get in this way.
    // The conversion on "ОК" has to catch them, as the row "pasted letters" of
    // `badNumberKeepsDialogOpen` shows.
    QApplication::clipboard()->setText(QStringLiteral("a b"));
    QTest::keyClick(password, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(password->text(), QStringLiteral("a b"));
}

void TestAddEditEntry::textFieldsTakeAnyCharacterTheRecordCanHold() {
    for (const char *name : {"edCPU", "edOS"}) {
        QLineEdit *edit = field(name);
        // The sample mixes what the number fields refuse (letters, minus, blank, both separators)
        // with characters beyond ASCII that code page 1251 does have a byte for.
        typeText(edit, QStringLiteral("a-1 .,Ёж№€"));
        QCOMPARE(edit->text(), QStringLiteral("a-1 .,Ёж№€"));
        edit->clear();
        // Characters code page 1251 has no byte for are refused, typed or pasted.
        typeText(edit, QStringLiteral("x日ył"));
        QCOMPARE(edit->text(), QStringLiteral("xy"));
        // A paste is taken whole or not at all: one character without a byte refuses it, and the
        // "z" before it does not slip in. Typing differs, since there each character is judged
        // alone.
        QApplication::clipboard()->setText(QStringLiteral("z日"));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), QStringLiteral("xy"));
        QApplication::clipboard()->setText(QStringLiteral("zЩ"));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), QStringLiteral("xyzЩ"));
    }
}

// Thirty characters are offered to each field. Nick, UIN and note stop at 25, the capacity of the
// record's strings for nick and note; the password field keeps all thirty, so a number too long
// for it is only found when "ОК" converts it.
void TestAddEditEntry::typingLimits() {
    const QString thirty = QStringLiteral("123456789012345678901234567890");
    for (const char *name : {"edCPU", "Edit1", "edOS"}) {
        typeText(field(name), thirty);
        QCOMPARE(field(name)->text(), thirty.left(25));
    }
    typeText(field("MaskEdit1"), thirty);
    QCOMPARE(field("MaskEdit1")->text(), thirty);
}

// How a text reaches a field.
enum class Way { Typed, CtrlV, ShiftInsert, Menu };

// Each row sets a starting text, one way of entering another, and what the field and its hint must
// show afterwards. Refusals and accepted input share the table, so a beep too many fails as surely
// as a missing one.
void TestAddEditEntry::refusedInputBeepsAndSaysWhy_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("before"); // all of it selected when `replace`
    QTest::addColumn<bool>("replace");
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("hint"); // "" where nothing is refused

    const QString cut = QStringLiteral("В поле помещается не больше 25 символов");
    const QString a25(25, u'a'), d30 = QStringLiteral("123456789012345678901234567890");
    // The way travels through the table as an int, because `Way` is not registered with Qt's meta
    // types; the test casts it back.
    const auto way = [](Way w) { return int(w); };
    // The hint names the character at fault. The "z" before it would have fitted, but the paste is
    // refused as a whole.
    QTest::newRow("nick: pasted ideograph") << "edCPU"
                                            << "xy" << false << way(Way::CtrlV) << "z日"
                                            << "xy" << QStringLiteral("Символ \"日\" нельзя сохранить в базе");
    QTest::newRow("note: typed letter with an accent") << "edOS"
                                                       << "" << false << way(Way::Typed) << "é"
                                                       << "" << QStringLiteral("Символ \"é\" нельзя сохранить в базе");
    QTest::newRow("note: pasted through the field's menu")
        << "edOS"
        << "ok" << false << way(Way::Menu) << "Ωmega"
        << "ok" << QStringLiteral("Символ \"Ω\" нельзя сохранить в базе");
    // Too long is handled differently from unstorable: the first 25 characters go in, and the hint
    // tells that the rest did not.
    QTest::newRow("nick: paste cut at 25") << "edCPU"
                                           << "" << false << way(Way::CtrlV) << d30 << d30.left(25) << cut;
    // The cut comes before the character check. Only the 25 letters are looked at, all of them can
    // be stored, and so the length is the reason given although an unstorable character was
    // offered too.
    QTest::newRow("nick: the character past the cut is not the reason")
        << "edCPU"
        << "" << false << way(Way::CtrlV) << a25 + "日" << a25 << cut;
    QTest::newRow("note: a 26th typed character") << "edOS" << a25 << false << way(Way::Typed) << "b" << a25 << cut;
    QTest::newRow("UIN: paste cut at 25") << "Edit1"
                                          << "" << false << way(Way::ShiftInsert) << d30 << d30.left(25) << cut;
    // In a number field only the length is checked on a paste, so this row expects the character
    // in the field, with no beep and no hint.
    QTest::newRow("UIN: any character may be pasted") << "Edit1"
                                                      << "1" << false << way(Way::ShiftInsert) << "日"
                                                      << "1日"
                                                      << "";
    QTest::newRow("nick: Cyrillic fits") << "edCPU"
                                         << "xy" << false << way(Way::CtrlV) << "zЩ"
                                         << "xyzЩ"
                                         << "";
    // The selection is what the paste replaces, so its characters do not count against the limit:
    // 25 minus 25 plus 25 is still 25. Measured against the old text alone, this paste would be
    // refused.
    QTest::newRow("nick: a paste in place of all 25")
        << "edCPU" << a25 << true << way(Way::CtrlV) << d30.left(25) << d30.left(25) << "";
    QTest::newRow("note: a paste through the menu that fits") << "edOS"
                                                              << "" << false << way(Way::Menu) << "ok"
                                                              << "ok"
                                                              << "";
}

// A beep cannot be heard offscreen: it is counted through its seam.
void TestAddEditEntry::refusedInputBeepsAndSaysWhy() {
    QFETCH(QString, name);
    QFETCH(QString, before);
    QFETCH(bool, replace);
    QFETCH(int, way);
    QFETCH(QString, offered);
    QFETCH(QString, after);
    QFETCH(QString, hint);
    int beeps = 0;
    // The sink holds a reference to the local counter, so it must not outlive this call.
    setBeepSink([&] { ++beeps; });
    // `QVERIFY` and `QCOMPARE` return from the test when they fail. The destructor removes the
    // sink on those ways out too, and since `restore` is declared after `beeps` it does so while
    // the counter still exists.
    struct Restore {
        ~Restore() { setBeepSink({}); }
    } restore;

    // The hint is checked for visibility and place, which needs a dialog that is really on the
    // screen.
    showDialog();
    QLineEdit *edit = field(qPrintable(name));
    // Setting a text from code puts the cursor behind it, so what follows is appended: "xy" and
    // "zЩ" become "xyzЩ". A row with `replace` selects it all instead.
    edit->setText(before);
    edit->setFocus();
    if (replace)
        edit->selectAll();
    switch (Way(way)) {
    case Way::Typed:
        typeText(edit, offered);
        break;
    case Way::CtrlV:
        QApplication::clipboard()->setText(offered);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        break;
    case Way::ShiftInsert:
        QApplication::clipboard()->setText(offered);
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
        break;
    case Way::Menu: {
        QApplication::clipboard()->setText(offered);
        // The event asks for the menu as the keyboard would. The menu pops up without blocking, so
        // `sendEvent` comes back while it is open and it can be fetched as the active popup.
        QContextMenuEvent open(QContextMenuEvent::Keyboard, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(edit, &open);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // Known by the shortcut it shows, whatever the language.
        const QString key = QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
        QAction *paste = nullptr;
        // Menu items carry their shortcut behind a tab, so the end of the text identifies the
        // paste item. If none matches, `paste` stays null and the check below ends the test before
        // it is used.
        for (QAction *item : menu->actions())
            if (item->text().endsWith(QLatin1Char('\t') + key))
                paste = item;
        QVERIFY(paste);
        paste->trigger();
        // An open popup would go on taking the input, so it is closed before the field is
        // examined.
        menu->close();
        break;
    }
    }
    QCOMPARE(edit->text(), after);
    // One refusal gives exactly one beep, however many characters were turned away: five are cut
    // from the thirty pasted ones.
    QCOMPARE(beeps, hint.isEmpty() ? 0 : 1);
    // The label need not exist as long as nothing was refused, so null is accepted where no hint
    // is expected. This local name hides the list of messages.
    auto *shown = edit->findChild<QLabel *>(QStringLiteral("FieldHint"));
    if (hint.isEmpty()) {
        QVERIFY(!shown || !shown->isVisible());
        return;
    }
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->text(), hint);
    // By the field: just below it.
    QCOMPARE(shown->pos(), edit->mapToGlobal(QPoint(0, edit->height())));
    // Gone once the user has moved on.
    field("MaskEdit1")->setFocus();
    // Polled for a while, since the hint may go only once the event loop has run.
    QTRY_VERIFY(!shown->isVisible());
}

void TestAddEditEntry::enterEscAndCloseBox_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key"); // 0: the close box
    QTest::addColumn<int>("result");
    QTest::newRow("Enter in nick") << "edCPU" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Enter in UIN") << "Edit1" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("keypad Enter in password") << "MaskEdit1" << int(Qt::Key_Enter) << int(QDialog::Accepted);
    QTest::newRow("Enter in note") << "edOS" << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Enter on OK") << "btOk" << int(Qt::Key_Return) << int(QDialog::Accepted);
    // A focused button takes Enter for itself, so here it cancels although Enter in every other
    // row accepts.
    QTest::newRow("Enter on Cancel") << "btCancel" << int(Qt::Key_Return) << int(QDialog::Rejected);
    QTest::newRow("Esc in UIN") << "Edit1" << int(Qt::Key_Escape) << int(QDialog::Rejected);
    QTest::newRow("Esc on OK") << "btOk" << int(Qt::Key_Escape) << int(QDialog::Rejected);
    QTest::newRow("close box") << "edCPU" << 0 << int(QDialog::Rejected);
}

void TestAddEditEntry::enterEscAndCloseBox() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, result);
    // Both numbers must be valid: with an empty one, Enter would bring up a message and the dialog
    // would stay open.
    dialog->setFields(QStringLiteral("nick"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("x"));
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    showDialog();
    auto *target = dialog->findChild<QWidget *>(focus);
    target->setFocus();
    // Focus changes can arrive late, and a key sent too early would test another widget than the
    // row names.
    QTRY_COMPARE(QApplication::focusWidget(), target);
    if (key)
        QTest::keyClick(target, Qt::Key(key));
    else
        dialog->close();
    // A single `finished` shows that Enter is not handled twice, once by the field and once by the
    // default button.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].toInt(), result);
    QVERIFY(!dialog->isVisible());
    QVERIFY(shown.empty());
}

void TestAddEditEntry::focusOnOpenAndTabOrder() {
    // The owner has to be on the screen before the dialog opens, or there is no real frame to
    // centre over.
    owner->show();
    QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
    dialog->setFields(QStringLiteral("n"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("e"));
    showDialog();
    QTRY_COMPARE(QApplication::focusWidget(), field("edCPU"));
    // Centred over its owner, at its fixed size.
    QCOMPARE(dialog->size(), QSize(367, 156));
    // Under a window manager, once its frame has come.
    QTRY_VERIFY(qAbs(dialog->frameGeometry().center().x() - owner->frameGeometry().center().x()) <= 1 &&
                qAbs(dialog->frameGeometry().center().y() - owner->frameGeometry().center().y()) <= 1);
    // Six steps for six stops: the last one has to return to the nick, which shows that the chain
    // is closed. The order runs from the nick to the note and reaches password and UIN after the
    // buttons.
    QStringList order;
    for (int i = 0; i < 6; ++i) {
        // Each Tab goes to the widget that has the focus now, as a key from the user would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, (QStringList{"edOS", "btOk", "btCancel", "MaskEdit1", "Edit1", "edCPU"}));
    QCOMPARE(button("btOk")->text(), QStringLiteral("ОК"));
    QCOMPARE(button("btCancel")->text(), QStringLiteral("Отмена"));
}

// Every row has at least one text that is no 32-bit number, and names the one message expected and
// the field that must get the focus.
void TestAddEditEntry::badNumberKeepsDialogOpen_data() {
    QTest::addColumn<QString>("uin");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("atFault");
    QTest::newRow("empty UIN") << ""
                               << "5"
                               << "'' is not a valid integer value."
                               << "Edit1";
    // The UIN is converted first and its failure ends the attempt, so the empty password goes
    // unmentioned until the UIN is right.
    QTest::newRow("both bad: UIN first") << "1.5"
                                         << ""
                                         << "'1.5' is not a valid integer value."
                                         << "Edit1";
    // The filter lets a separator through, so a text like this can really be typed. It is still no
    // integer, even in German, where the comma is the decimal separator.
    QTest::newRow("bad password") << "7"
                                  << "2,"
                                  << "'2,' is not a valid integer value."
                                  << "MaskEdit1";
    // This is 2 to the power of 32, one more than the largest value a field of the record can
    // hold.
    QTest::newRow("above 32 bits") << "4294967296"
                                   << "1"
                                   << "'4294967296' is not a valid integer value."
                                   << "Edit1";
    QTest::newRow("pasted letters") << "1"
                                    << "a b"
                                    << "'a b' is not a valid integer value."
                                    << "MaskEdit1";
}

void TestAddEditEntry::badNumberKeepsDialogOpen() {
    QFETCH(QString, uin);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, atFault);
    // With German set, the message must still have the wording of the table: it does not follow
    // the locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Texts set from code pass neither filter nor paste check, so the table can hold whatever it
    // needs.
    dialog->setFields(QStringLiteral("Аня"), uin, password, QStringLiteral("note"));
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    showDialog();
    QTest::mouseClick(button("btOk"), Qt::LeftButton);

    QCOMPARE(finished.count(), 0);
    QVERIFY(dialog->isVisible());
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Error);
    QCOMPARE(shown[0].text, message);
    QTRY_COMPARE(QApplication::focusWidget(), field(atFault.toLatin1().constData()));
    // Everything typed is still there.
    QCOMPARE(field("edCPU")->text(), QStringLiteral("Аня"));
    QCOMPARE(field("Edit1")->text(), uin);
    QCOMPARE(field("MaskEdit1")->text(), password);
    QCOMPARE(field("edOS")->text(), QStringLiteral("note"));

    // Mended, the same dialog accepts and gives the record.
    field("Edit1")->setText(QStringLiteral("10"));
    field("MaskEdit1")->setText(QStringLiteral("20"));
    // The key goes to the field the error moved the focus to, so the user can correct it and press
    // Enter at once.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished[0][0].toInt(), int(QDialog::Accepted));
    QCOMPARE(dialog->record().UIN, 10u);
    QCOMPARE(dialog->record().Password, 20u);
    // Still the one message from the first attempt: the second added none.
    QCOMPARE(shown.size(), std::size_t(1));
}

void TestAddEditEntry::recordHoldsCodePageBytes() {
    // Cut to 25 characters on the way into the record, not before.
    dialog->setFields(QStringLiteral("абвгдежзийклмнопрстуфхцчшщ"), QStringLiteral(" 42"), QStringLiteral("-1"),
                      QStringLiteral("Ёё №1 €"));
    showDialog();
    QTest::mouseClick(button("btOk"), Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    const TContactEntry record = dialog->record();
    // Twenty-six letters went in; the bytes E0 to F8 are the first 25, and the last letter, F9, is
    // cut off.
    QCOMPARE(bytes(record.Nick), std::string("\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC"
                                             "\xED\xEE\xEF\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8"));
    // The literal is split because a hex escape takes every hex digit that follows: joined up, the
    // "1" would become part of the escape before it.
    QCOMPARE(bytes(record.Extra), std::string("\xA8\xB8 \xB9"
                                              "1 \x88"));
    // The leading blank of " 42" is skipped in the conversion.
    QCOMPARE(record.UIN, 42u);
    // A negative number is kept as its 32-bit pattern, so -1 becomes 4294967295.
    QCOMPARE(record.Password, 4294967295u);
    QVERIFY(shown.empty());

    // A text set from outside that the code page cannot hold is not
    // changed on the way in: the dialog says so and stays open.
    TfmAddEditEntry second(owner.get());
    second.setFields(QStringLiteral("日本"), QStringLiteral("1"), QStringLiteral("2"), QString());
    second.show();
    // `shown` was still empty before this click, so the one message counted below comes from this
    // dialog.
    QTest::mouseClick(second.findChild<QPushButton *>(QStringLiteral("btOk")), Qt::LeftButton);
    QVERIFY(second.isVisible());
    QCOMPARE(shown.size(), std::size_t(1));
    QVERIFY(shown[0].text.contains(QStringLiteral("日本")));
}

// The fields accept the signed and the unsigned 32-bit range together, from -2147483648 to
// 4294967295, and store the bit pattern.
void TestAddEditEntry::unsignedRangeIsAccepted() {
    struct Case {
        const char *uin;
        const char *password;
        std::uint32_t storedUin;
        std::uint32_t storedPassword;
    };
    // The last row shows both edges of reading: -2147483648 plus 2 to the power of 32 is
    // 2147483648, the same value as in the row above it, and leading zeros do not make "007"
    // anything but decimal 7.
    const Case cases[] = {
        {"2147483647", "0", 2147483647u, 0},
        {"2147483648", "4294967295", 2147483648u, 4294967295u},
        {"-2147483648", "007", 2147483648u, 7},
    };
    // Each case gets its own dialog, so an accepted result cannot be left over from the one
    // before.
    for (const Case &c : cases) {
        TfmAddEditEntry entry(owner.get());
        entry.setFields(QStringLiteral("n"), QString::fromLatin1(c.uin), QString::fromLatin1(c.password), QString());
        entry.show();
        QTest::mouseClick(entry.findChild<QPushButton *>(QStringLiteral("btOk")), Qt::LeftButton);
        QCOMPARE(entry.result(), int(QDialog::Accepted));
        QCOMPARE(entry.record().UIN, c.storedUin);
        QCOMPARE(entry.record().Password, c.storedPassword);
    }
    QVERIFY(shown.empty());
}

QTEST_MAIN(TestAddEditEntry)
#include "test_uAddEditEntry.moc"

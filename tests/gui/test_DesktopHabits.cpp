// What a desktop user reaches for in the main window besides its menus: a
// database file dropped on it, Ctrl+Q, the menu of a row that copies a
// contact's nick, UIN or password (a password as a secret that leaves the
// clipboard again), Ctrl+C on a cell, and the word on how to take back a
// New.

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "GuiTestSupport.h"
#include "X11Support.h"
#include "core/base/Cp1251.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RowList.h"
#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/ListViews.h"
#include "gui/WindowBehaviours.h"

using namespace brenvik;
using namespace brenvik::gui;

namespace {

// The converted nick is used without a check, so `nick` must consist of characters that CP1251
// has. The default numbers serve the tests that look at nicks alone.
TContactEntry contact(const QString &nick, std::uint32_t uin = 1, std::uint32_t password = 2) {
    return makeContact(*utf8ToCp1251(nick.toStdString()), uin, password, "");
}

// A database of its own, through the core, as another run would leave it.
void makeDatabase(const QString &name, const QString &nick) {
    // The rows are declared before the database built over them, so they are destroyed after it.
    VectorRows<TContactEntry> contacts;
    VectorRows<TIndexEntry> index;
    ContactDatabase database(contacts, index);
    // The index file comes with the data file; the drop test relies on this for friends.idb and
    // lost.idb.
    database.CreateDatabase(QFile::encodeName(name).toStdString());
    database.AddContact(contact(nick));
}

// The hint is the one KDE's clipboard manager reads to keep a password out of its history. Null
// data counts as not marked.
bool markedSecret(const QMimeData *data) {
    return data && data->data(QStringLiteral("x-kde-passwordManagerHint")) == "secret";
}

} // namespace

// Each test calls start() itself, after laying out the files it needs, and then drives the real
// window with mouse, key and drop events. The fixture supplies the folder and the list of shown
// messages.
class TestDesktopHabits : public brenvik::test::ProgramFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aDroppedFileOpensAsThroughOpen_data();
    void aDroppedFileOpensAsThroughOpen();
    void ctrlQQuits();
    void theRowMenuCopiesTheSelectedContact();
    void theMenuKeyOpensTheRowMenuAtTheSelectedRow();
    void ctrlCCopiesTheCurrentCellAsText();
    void aCopiedPasswordLeavesTheClipboardIfStillThere_data();
    void aCopiedPasswordLeavesTheClipboardIfStillThere();
    void newOfContactsSaysHowToTakeThemBack_data();
    void newOfContactsSaysHowToTakeThemBack();

private:
    void start();
    void showAndActivate();
    // Valid only between start() and the reset of `run`; the finders below go through it and share
    // that limit.
    TForm1 &form() { return run->mainWindow(); }
    // Widgets and actions are found by object name, so renaming one in the program makes these
    // finders return null.
    ReportListView *mainList() { return form().centralWidget()->findChild<ReportListView *>(QStringLiteral("lvMain")); }
    QAction *action(const char *name) { return form().findChild<QAction *>(QLatin1String(name)); }
    QMenu *rowMenu() { return form().findChild<QMenu *>(QStringLiteral("PopupMenu1")); }
    // The panel may shorten what it draws, so the whole notice is read from its tooltip.
    QString statusFullText() { return form().findChild<QLabel *>(QStringLiteral("StatusBar1Panel0"))->toolTip(); }
    // The notice is drawn whole in its narrow panel, not cut short.
    void expectNoticeWhole();
    // The rectangle of the cell in column 1, in the coordinates of the viewport. It is of use only
    // when the row exists and the list has been laid out, hence after showAndActivate().
    QRect rowRect(int row) { return mainList()->visualRect(mainList()->model()->index(row, 1)); }
    QStringList nicks();
    // Opens the menu of `row` by the right button and picks `item` in it.
    void copyThroughRowMenu(int row, const char *item);

    // Owns the running program. Resetting it is how a test ends the program while the test's own
    // application, and with it the clipboard, lives on.
    std::unique_ptr<BrenvikRun> run;
};

void TestDesktopHabits::initTestCase() {
    QVERIFY(setUpProgram());
}

// The clipboard outlasts each test, so it is emptied here; otherwise text left by an earlier row
// could pass for a fresh copy.
void TestDesktopHabits::init() {
    QVERIFY(enterFolder());
    QGuiApplication::clipboard()->clear();
}

// A failed test may leave the row menu open, so that is closed while its window still exists. The
// program ends before the clipboard is emptied, as its exit may still act on the clipboard, and
// before its folder is left.
void TestDesktopHabits::cleanup() {
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    run.reset();
    QGuiApplication::clipboard()->clear();
    leaveFolder();
}

// Only builds the program on the default database. Files a test needs must be there before, and
// the window stays hidden until showAndActivate().
void TestDesktopHabits::start() {
    run = std::make_unique<BrenvikRun>(DefaultDatabaseName, path(QStringLiteral("Data/")));
}

// Key events need an active window and row rectangles need a drawn one, so both are waited for. A
// failed wait returns from this helper only, and the calling test goes on.
void TestDesktopHabits::showAndActivate() {
    form().show();
    QTRY_VERIFY(form().isVisible());
    QVERIFY(brenvik::test::waitForFrame(&form()));
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
}

void TestDesktopHabits::expectNoticeWhole() {
    auto *panel = form().findChild<ElidedLabel *>(QStringLiteral("StatusBar1Panel0"));
    QVERIFY(panel);
    QVERIFY(!panel->text().isEmpty());
    // The label keeps its full text apart from what it draws; the two are equal only when nothing
    // was cut.
    QCOMPARE(panel->shownText(), panel->text());
}

// Reads column 0 of the program's rows rather than of the view, so the answer does not depend on
// what is scrolled into sight.
QStringList TestDesktopHabits::nicks() {
    QStringList found;
    for (int r = 0; r < form().mainRows().rowCount(); ++r)
        found << form().mainRows().cellText(r, 0);
    return found;
}

// Goes the user's way with two real clicks instead of triggering the action, so the selection made
// by the right button is part of what is tested. The menu must be closed at the end, or the next
// call could not open it afresh.
void TestDesktopHabits::copyThroughRowMenu(int row, const char *item) {
    brenvik::test::rightClick(mainList(), rowRect(row).center());
    QMenu *menu = rowMenu();
    QCOMPARE(QApplication::activePopupWidget(), menu);
    QAction *chosen = action(item);
    QVERIFY2(chosen, item);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
    QTRY_VERIFY(!menu->isVisible());
}

// ---- drag and drop ------------------------------------------------------------

void TestDesktopHabits::aDroppedFileOpensAsThroughOpen_data() {
    QTest::addColumn<QStringList>("dropped"); // names in the folder, or whole URLs
    QTest::addColumn<int>("offered");         // the drop actions the source offers
    QTest::addColumn<int>("taken");           // the one the window takes; 0 when it refuses
    QTest::addColumn<QStringList>("shownAfter");
    QTest::addColumn<QString>("error");

    const int all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // The nick tells which database is in the window: "Анна" is the one contact of friends.lif,
    // "Дом" the one added to the database open before.
    const QStringList opened{QStringLiteral("Анна")};
    const QStringList stays{QStringLiteral("Дом")};
    QTest::newRow("a data file") << QStringList{"friends.lif"} << all << int(Qt::CopyAction) << opened << QString();
    // Dropping the index opens the data file it belongs to.
    QTest::newRow("its index file") << QStringList{"friends.idb"} << all << int(Qt::CopyAction) << opened << QString();
    QTest::newRow("offered as a link only")
        << QStringList{"friends.lif"} << int(Qt::LinkAction) << int(Qt::LinkAction) << opened << QString();
    // Taken as a move, the file manager would delete the database.
    QTest::newRow("offered as a move only")
        << QStringList{"friends.lif"} << int(Qt::MoveAction) << 0 << stays << QString();
    // The drop itself is accepted, and only the opening afterwards reports the missing data file.
    // The contacts open before stay.
    QTest::newRow("an index without its data file")
        << QStringList{"lost.idb"} << all << int(Qt::CopyAction) << stays
        << QStringLiteral(
               "Файл lost.idb — индекс базы контактов, а рядом с ним нет её файла lost.lif, lost.db или lost.");
    // Two files are refused as a whole; the first is not opened in place of both.
    QTest::newRow("two files") << QStringList{"friends.lif", "other.db"} << all << 0 << stays << QString();
    // The ending of the name is not enough: the entry must also be a file that exists.
    QTest::newRow("a folder named as a database") << QStringList{"folder.db"} << all << 0 << stays << QString();
    QTest::newRow("a file of another kind") << QStringList{"notes.txt"} << all << 0 << stays << QString();
    QTest::newRow("a file that is not there") << QStringList{"missing.lif"} << all << 0 << stays << QString();
    QTest::newRow("a file elsewhere on the net")
        << QStringList{"https://example.org/friends.lif"} << all << 0 << stays << QString();
}

void TestDesktopHabits::aDroppedFileOpensAsThroughOpen() {
    QFETCH(QStringList, dropped);
    QFETCH(int, offered);
    QFETCH(int, taken);
    QFETCH(QStringList, shownAfter);
    QFETCH(QString, error);

    makeDatabase(path(QStringLiteral("friends.lif")), QStringLiteral("Анна"));
    makeDatabase(path(QStringLiteral("other.db")), QStringLiteral("Борис"));
    makeDatabase(path(QStringLiteral("lost.db")), QStringLiteral("Потерян"));
    // Leaves lost.idb alone in the folder, the index without its data file.
    QVERIFY(QFile::remove(path(QStringLiteral("lost.db"))));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("folder.db")));
    QFile notes(path(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    start();
    showAndActivate();
    // A change of the database open before, which an Open makes final.
    form().history().AddContact(contact(QStringLiteral("Дом")));
    // The step that can be undone serves as a witness: it survives a refused drop or a failed
    // opening, and is gone after a successful one.
    QVERIFY(form().history().canUndo());

    QList<QUrl> urls;
    // A colon marks a whole URL, as in the row with the https address; every other name becomes a
    // file in the test's folder.
    for (const QString &name : dropped)
        urls << (name.contains(QLatin1Char(':')) ? QUrl(name) : QUrl::fromLocalFile(path(name)));
    QMimeData data;
    data.setUrls(urls);
    // Onto the list, as a user drops it: the window takes what its list does not.
    QWidget *target = mainList()->viewport();
    const QPoint at = target->rect().center();
    const auto actions = Qt::DropActions(offered);
    // The events are built and sent by hand, as a real drag would need a second program as its
    // source. As in a real drag, the drop follows only when the entering was accepted.
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QCOMPARE(enter.isAccepted(), taken != 0);
    if (taken) {
        QCOMPARE(int(enter.dropAction()), taken);
        QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
        // The source acts on the action reported here, so it must be the same one that was
        // promised on entering.
        QCOMPARE(int(drop.dropAction()), taken);
    }
    // The opening runs once the drop has ended.
    QCoreApplication::processEvents();

    QCOMPARE(nicks(), shownAfter);
    // No message may appear for a refused drop either; only the index without its data file brings
    // one.
    QCOMPARE(shown.size(), std::size_t(error.isEmpty() ? 0 : 1));
    if (!error.isEmpty())
        QCOMPARE(shown.front().text, error);
    // Opening ends what can be taken back, as "Открыть" does.
    QCOMPARE(form().history().canUndo(), shownAfter == QStringList{QStringLiteral("Дом")});
    // The button must follow the history both ways: disabled after friends.lif was opened, still
    // enabled after lost.idb was taken but could not be opened.
    if (taken)
        QCOMPARE(action("Undo1")->isEnabled(), form().history().canUndo());
}

// ---- keys ---------------------------------------------------------------------

void TestDesktopHabits::ctrlQQuits() {
    start();
    showAndActivate();
    // The key goes to the list, which has to let the window's shortcut through.
    QTest::keyClick(mainList(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!form().isVisible());
}

// ---- the menu of a row and the clipboard ------------------------------------

void TestDesktopHabits::theRowMenuCopiesTheSelectedContact() {
    start();
    form().database().AddContact(contact(QStringLiteral("Анна"), 12345, 678));
    form().database().AddContact(contact(QStringLiteral("Борис"), 222, 333));
    showAndActivate();

    // Opens the menu on the second row, so a menu that merely acted on the first one would be
    // caught.
    brenvik::test::rightClick(mainList(), rowRect(1).center());
    QMenu *menu = rowMenu();
    QCOMPARE(QApplication::activePopupWidget(), menu);
    QStringList captions;
    for (const QAction *item : menu->actions())
        captions << item->text();
    // The comparison fixes the order and the access keys too; the test of the menu key relies on
    // the nick coming first.
    QCOMPARE(captions, (QStringList{"Копировать &ник", "Копировать &UIN", "Копировать &пароль"}));
    // The right button selects the row it opens the menu of.
    QCOMPARE(mainList()->selectionModel()->selectedRows().value(0).row(), 1);
    menu->close();

    // The rows change from case to case, 1, 0, 1, 0, so an item that used the previous selection
    // would copy the wrong contact. The nick after the password checks that the secret mark does
    // not stick to the next copy.
    const struct {
        const char *item;
        int row;
        const char *text;
        bool secret;
    } cases[] = {
        {"CopyNick1", 1, "Борис", false},
        {"CopyUin1", 0, "12345", false},
        {"CopyPassword1", 1, "333", true},
        {"CopyNick1", 0, "Анна", false},
    };
    // The data is asked for anew in each round, because it belongs to the clipboard and is
    // replaced by the next copy.
    for (const auto &c : cases) {
        copyThroughRowMenu(c.row, c.item);
        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        QVERIFY2(copied && copied->text() == QString::fromUtf8(c.text), c.item);
        QVERIFY2(markedSecret(copied) == c.secret, c.item);
    }

    // Below the rows there is nothing to copy, and no menu.
    brenvik::test::rightClick(mainList(), QPoint(20, mainList()->viewport()->height() - 5));
    // A click on the empty part also clears the selection, so no row is left that a menu could act
    // on.
    QVERIFY(mainList()->selectionModel()->selectedRows().isEmpty());
    QVERIFY(!QApplication::activePopupWidget());
}

void TestDesktopHabits::theMenuKeyOpensTheRowMenuAtTheSelectedRow() {
    start();
    for (const char *nick : {"a", "b", "c"})
        form().database().AddContact(contact(QString::fromLatin1(nick), 7));
    showAndActivate();
    // Goes to the last of the three rows, "c", which is neither the first nor under the mouse by
    // design.
    QTest::keyClick(mainList(), Qt::Key_End);
    brenvik::test::pressMenuKey(mainList());
    QMenu *menu = rowMenu();
    QCOMPARE(QApplication::activePopupWidget(), menu);
    // At the row it acts on, not where the mouse happens to be.
    const QRect current = mainList()->visualRect(mainList()->currentIndex());
    QCOMPARE(current.top(), rowRect(2).top());
    // The centre is in the viewport's coordinates while a menu's position is in those of the
    // screen, hence the mapping.
    QCOMPARE(menu->pos(), mainList()->viewport()->mapToGlobal(current.center()));
    // Down moves to the first item, the nick, and Return picks it, so the whole way works without
    // a mouse.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("c"));
}

void TestDesktopHabits::ctrlCCopiesTheCurrentCellAsText() {
    start();
    form().database().AddContact(contact(QStringLiteral("Анна"), 12345, 678));
    showAndActivate();
    // One column of text and one of numbers: the UIN, too, must arrive as the plain digits
    // "12345".
    for (const auto &[column, text] : {std::pair{0, "Анна"}, {1, "12345"}}) {
        const QModelIndex cell = mainList()->model()->index(0, column);
        // The click makes the cell the current one, and Ctrl+C copies that cell rather than the
        // whole row.
        QTest::mouseClick(mainList()->viewport(), Qt::LeftButton, {}, mainList()->visualRect(cell).center());
        QTest::keyClick(mainList(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(text));
        QVERIFY(!markedSecret(QGuiApplication::clipboard()->mimeData()));
    }
}

// Crosses the two ways a copied password's time can end with what was copied meanwhile. A null
// `meanwhile` means nothing was copied, and an empty `left` that the clipboard ends up empty.
void TestDesktopHabits::aCopiedPasswordLeavesTheClipboardIfStillThere_data() {
    QTest::addColumn<QString>("meanwhile"); // what is copied after the password
    QTest::addColumn<bool>("byExit");       // the program ends instead of the time running out
    QTest::addColumn<QString>("left");      // what the clipboard holds in the end

    QTest::newRow("time runs out") << QString() << false << QString();
    QTest::newRow("program ends") << QString() << true << QString();
    QTest::newRow("something else copied, time runs out") << "заметка" << false << "заметка";
    QTest::newRow("something else copied, program ends") << "заметка" << true << "заметка";
    // The user's own copy of the same digits, not marked, is theirs to keep.
    QTest::newRow("same digits copied as text, time runs out") << "678" << false << "678";
    QTest::newRow("same digits copied as text, program ends") << "678" << true << "678";
}

void TestDesktopHabits::aCopiedPasswordLeavesTheClipboardIfStillThere() {
    QFETCH(QString, meanwhile);
    QFETCH(bool, byExit);
    QFETCH(QString, left);

    start();
    form().database().AddContact(contact(QStringLiteral("Анна"), 12345, 678));
    showAndActivate();
    copyThroughRowMenu(0, "CopyPassword1");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("678"));
    QVERIFY(statusFullText().contains(QStringLiteral("через 30 с и при выходе")));
    expectNoticeWhole();
    // The timer is reached by its object name, so the test can read its 30 seconds and cut them
    // short instead of waiting.
    auto *expiry = form().findChild<QTimer *>(QStringLiteral("SecretExpiry"));
    QVERIFY(expiry);
    QVERIFY(expiry->isActive());
    QCOMPARE(expiry->intervalAsDuration(), std::chrono::milliseconds(30000));
    // Kept for the case where the user has copied something else: nothing is removed then, so the
    // notice must not claim it.
    const QString copiedNotice = statusFullText();

    // Put there from outside the program and without the secret mark, as a copy from another
    // window would be.
    if (!meanwhile.isNull())
        QGuiApplication::clipboard()->setText(meanwhile);
    // Ending the program destroys the form and the timer in it, so `expiry` must not be touched in
    // this branch or after it.
    if (byExit) {
        run.reset();
    } else {
        // The 30 s, run out at once.
        expiry->start(0);
        // The event loop turns while this waits, which lets the timer fire; being inactive then
        // shows that it does not repeat.
        QTRY_VERIFY(!expiry->isActive());
        QCOMPARE(statusFullText(), meanwhile.isNull() ? QStringLiteral("Пароль убран из буфера обмена") : copiedNotice);
        expectNoticeWhole();
    }
    // Both ways meet here. The digits "678" stay when they were copied as plain text, so the text
    // alone must not decide what is removed.
    QCOMPARE(QGuiApplication::clipboard()->text(), left);
}

// ---- New ----------------------------------------------------------------------

void TestDesktopHabits::newOfContactsSaysHowToTakeThemBack_data() {
    QTest::addColumn<QStringList>("contacts");
    QTest::addColumn<QString>("notice");
    QTest::newRow("contacts") << QStringList{"a", "b"} << QStringLiteral("База очищена; Ctrl+Z вернёт контакты");
    // With nothing cleared there is nothing to bring back, so no notice is expected.
    QTest::newRow("none") << QStringList{} << QString();
}

void TestDesktopHabits::newOfContactsSaysHowToTakeThemBack() {
    QFETCH(QStringList, contacts);
    QFETCH(QString, notice);
    start();
    for (const QString &nick : contacts)
        form().database().AddContact(contact(nick));
    showAndActivate();
    QTest::keyClick(mainList(), Qt::Key_N, Qt::ControlModifier);
    // New goes ahead without asking, which is why the notice has to tell how to undo it.
    QVERIFY(shown.empty());
    QCOMPARE(nicks(), QStringList());
    QCOMPARE(statusFullText(), notice);
    // The key that takes it back is seen without pointing at the panel.
    if (!notice.isEmpty()) {
        expectNoticeWhole();
        // The label's own text is looked at here, not the tooltip, since the key must be readable
        // in the panel itself.
        QVERIFY(
            form().findChild<QLabel *>(QStringLiteral("StatusBar1Panel0"))->text().contains(QStringLiteral("Ctrl+Z")));
    }
    // What it says is so.
    QTest::keyClick(mainList(), Qt::Key_Z, Qt::ControlModifier);
    // The same contacts come back in the same order; in the row without contacts, Ctrl+Z leaves
    // the list empty.
    QCOMPARE(nicks(), contacts);
}

QTEST_MAIN(TestDesktopHabits)
#include "test_DesktopHabits.moc"

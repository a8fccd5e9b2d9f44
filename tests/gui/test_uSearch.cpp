// The search window over a real database in a temporary folder, driven
// through its widgets.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "core/db/ContactDatabase.h"
#include "gui/ErrorBox.h"
#include "gui/ListViews.h"
#include "gui/uSearch.h"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::typeText;

// Each test starts with an empty database in a new folder and a search window built on it.
// Contacts are added straight to the database, while searches go through the query field and the
// button, so the window is tested as the user meets it.
class TestSearch : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void findsNicksHoldingTheQuery_data();
    void findsNicksHoldingTheQuery();
    void rowsShowTheWholeRecord();
    void repeatedSearchGivesRowsOnce();
    void enterInQueryRunsSearch();
    void emptyDatabaseFindsNothing();
    void resultsStayUntilNextSearch();
    void indexBeyondDataFileStopsWithEarlierRows();
    void queryFieldLimits();
    void labelsMoveFocusToTheirFields();
    void centredFirstThenWhereLeft();

private:
    QLineEdit *query() { return search->findChild<QLineEdit *>(QStringLiteral("edQuery")); }
    QPushButton *go() { return search->findChild<QPushButton *>(QStringLiteral("btGo")); }
    ReportListView *list() { return search->findChild<ReportListView *>(QStringLiteral("lvResult")); }
    // Reads the first column of the list from top to bottom, so comparisons check the order of the
    // rows as well as their number.
    QStringList foundNicks() {
        QStringList nicks;
        const QAbstractItemModel *model = list()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            nicks << model->index(r, 0).data().toString();
        return nicks;
    }
    // The nick and the extra text are given as code page 1251 bytes, not as UTF-8, which is why
    // Cyrillic ones are written as escapes.
    void add(const char *nick, std::uint32_t uin = 1, std::uint32_t password = 2, const char *extra = "") {
        database->AddContact(makeContact(nick, uin, password, extra));
    }
    // Clears the old query first, as typing would append to it. The button is clicked even if the
    // window was never shown; only tests about focus, closing or position need `showSearch`.
    void searchFor(const QString &text) {
        query()->clear();
        typeText(query(), text);
        QTest::mouseClick(go(), Qt::LeftButton);
    }
    void showSearch() {
        search->showBeside(mainWindow.get());
        QVERIFY(QTest::qWaitForWindowActive(search.get()));
    }

    // The members stand in the order they depend on each other: the database works on the two row
    // lists, the window on the database. Destruction in reverse order then takes each user before
    // what it uses.
    std::unique_ptr<QTemporaryDir> folder;
    VectorRows<TContactEntry> mainRows;
    VectorRows<TIndexEntry> indexRows;
    std::unique_ptr<ContactDatabase> database;
    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<TfmSearch> search;
    std::vector<ShownMessage> shown;
};

void TestSearch::init() {
    shown.clear();
    setMessageSink([this](const ShownMessage &message) { shown.push_back(message); });
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // The row lists belong to the test object and live through all its tests, so rows of the test
    // before have to be removed here.
    mainRows.clear();
    indexRows.clear();
    database = std::make_unique<ContactDatabase>(mainRows, indexRows);
    // The folder is new, so start-up finds no data file and the database begins empty.
    database->StartUp(folder->filePath(QStringLiteral("data.db")).toStdString());
    mainWindow = std::make_unique<QWidget>();
    mainWindow->setGeometry(200, 150, 551, 374);
    search = std::make_unique<TfmSearch>(*database, mainWindow.get());
}

// Window first, then the database it searches, and the folder only after the database that has its
// files in there.
void TestSearch::cleanup() {
    search.reset();
    mainWindow.reset();
    database.reset();
    folder.reset();
    setMessageSink({});
}

void TestSearch::findsNicksHoldingTheQuery_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    // Index order is byte order: blank < capitals < small letters < Cyrillic.
    QTest::newRow("nn") << "nn" << QStringList{"Ann Lee", "Anna", "Hanna", "anna"};
    QTest::newRow("An: case counts") << "An" << QStringList{"Ann Lee", "Anna"};
    // An empty text is part of every nick, yet it finds nothing, so a click with no query does not
    // list the whole database.
    QTest::newRow("empty query") << "" << QStringList{};
    QTest::newRow("blank, not trimmed") << " " << QStringList{"Ann Lee"};
    QTest::newRow("whole nick") << "Hanna" << QStringList{"Hanna"};
    QTest::newRow("longer than the nick") << "Hannah" << QStringList{};
    // Both nicks end in the bytes ED FF. The one beginning with C0 sorts before the one beginning
    // with D2, although it was added later.
    QTest::newRow("Cyrillic") << "ня" << QStringList{"Аня", "Таня"};
    QTest::newRow("Cyrillic case") << "Ня" << QStringList{};
    // Equal nicks are two contacts and give two rows; the search does not merge them.
    QTest::newRow("equal nicks in index order") << "Bob" << QStringList{"Bob", "Bob"};
}

void TestSearch::findsNicksHoldingTheQuery() {
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    // The escapes are "Таня" and "Аня" in code page 1251. The query is typed as Unicode, so a
    // match also shows that it is converted before the comparison.
    for (const char *nick : {"Hanna", "anna", "\xD2\xE0\xED\xFF", "Bob", "Anna", "Ann Lee", "\xC0\xED\xFF", "Bob"})
        add(nick);
    searchFor(text);
    QCOMPARE(foundNicks(), found);
    QVERIFY(shown.empty());
}

void TestSearch::rowsShowTheWholeRecord() {
    add("Zed", 1, 1, "other");
    // The largest UIN has to appear as 4294967295; treated as a signed number it would read -1.
    add("Anna", 4294967295u, 0, "\xE7\xE0\xEC\xE5\xF2\xEA\xE0"); // "заметка"
    searchFor(QStringLiteral("nna"));
    const QAbstractItemModel *model = list()->model();
    QCOMPARE(model->rowCount(), 1);
    QStringList cells;
    for (int column = 0; column < model->columnCount(); ++column)
        cells << model->index(0, column).data().toString();
    QCOMPARE(cells, (QStringList{"Anna", "4294967295", "0", "заметка"}));
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column) {
        headers << model->headerData(column, Qt::Horizontal).toString();
        QCOMPARE(list()->columnWidth(column), 100);
    }
    QCOMPARE(headers, (QStringList{"Ник", "UIN", "Пароль", "Дополнительно"}));
}

void TestSearch::repeatedSearchGivesRowsOnce() {
    add("Anna");
    add("Hanna");
    searchFor(QStringLiteral("nn"));
    // The same query again: had the second click appended its rows, each nick would stand twice.
    QTest::mouseClick(go(), Qt::LeftButton);
    QCOMPARE(foundNicks(), (QStringList{"Anna", "Hanna"}));
    // A search that finds nothing empties the list.
    searchFor(QStringLiteral("x"));
    QCOMPARE(foundNicks(), QStringList{});
}

void TestSearch::enterInQueryRunsSearch() {
    add("Anna");
    // Focus needs an active window, so unlike most tests here this one shows it.
    showSearch();
    query()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(query()));
    typeText(query(), QStringLiteral("An"));
    QTest::keyClick(query(), Qt::Key_Return);
    QCOMPARE(foundNicks(), QStringList{"Anna"});
    // Enter starts the search and must not close the window, as it would in a dialog that accepts
    // on Enter.
    QVERIFY(search->isVisible());
}

void TestSearch::emptyDatabaseFindsNothing() {
    searchFor(QStringLiteral("a"));
    QCOMPARE(foundNicks(), QStringList{});
    QVERIFY(shown.empty());
}

void TestSearch::resultsStayUntilNextSearch() {
    add("Anna");
    showSearch();
    searchFor(QStringLiteral("nn"));
    // Both the new contact and the emptying happen behind the window's back. The row found before
    // must stay, so the list may not read from the database again on its own.
    add("Hanna");
    database->New();
    QCOMPARE(foundNicks(), QStringList{"Anna"});
    // Closing hides the window; query and results are kept.
    search->close();
    QVERIFY(!search->isVisible());
    showSearch();
    QCOMPARE(query()->text(), QStringLiteral("nn"));
    QCOMPARE(foundNicks(), QStringList{"Anna"});
    // Only this click reads the database again. `New` has emptied it, Hanna included, so even a
    // query that matched before finds nothing.
    QTest::mouseClick(go(), Qt::LeftButton);
    QCOMPARE(foundNicks(), QStringList{});
}

void TestSearch::indexBeyondDataFileStopsWithEarlierRows() {
    add("a1");
    add("a2");
    add("a3");
    // Another program cuts the data file after the first record while the
    // index still names all three.
    database->contactFile().seek(1);
    // Cuts the file at the position just set, which leaves record 0 and nothing behind it.
    database->contactFile().truncate();
    // The search reads a1, fails on a2 and stops there. The row already found is kept, and a3 is
    // not tried, so there is one message and not one for each missing record.
    searchFor(QStringLiteral("a"));
    QCOMPARE(foundNicks(), QStringList{"a1"});
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Error);
    QCOMPARE(shown[0].text, QStringLiteral("Read beyond end of file."));
}

void TestSearch::queryFieldLimits() {
    // Of 29 characters the first 25 stay, as many as a nick can hold.
    typeText(query(), QStringLiteral("12345678901234567890123456789"));
    QCOMPARE(query()->text(), QStringLiteral("1234567890123456789012345"));
    query()->clear();
    // A character no nick can hold is refused as it is typed.
    typeText(query(), QStringLiteral("a日ł b"));
    QCOMPARE(query()->text(), QStringLiteral("a b"));
}

void TestSearch::labelsMoveFocusToTheirFields() {
    auto *laQuery = search->findChild<QLabel *>(QStringLiteral("laQuery"));
    auto *laResult = search->findChild<QLabel *>(QStringLiteral("laResult"));
    // The ampersand marks the letter that works with Alt: п for the query, з for the results.
    QCOMPARE(laQuery->text(), QStringLiteral("За&прос:"));
    QCOMPARE(laResult->text(), QStringLiteral("Ре&зультат:"));
    QCOMPARE(go()->text(), QStringLiteral("Ис&кать"));
    showSearch();
    // The focus begins on the button, so each of the two moves below is a real change.
    go()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(go()));
    // Qt names a Cyrillic letter key by the Unicode value of its capital, here З and further down
    // П. The chord goes to the window, and the label hands the focus to its field.
    QTest::sendKeyEvent(QTest::Click, search.get(), Qt::Key(0x0417), QStringLiteral("з"), Qt::AltModifier);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list()));
    QTest::sendKeyEvent(QTest::Click, search.get(), Qt::Key(0x041F), QStringLiteral("п"), Qt::AltModifier);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(query()));
}

void TestSearch::centredFirstThenWhereLeft() {
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow.get()));
    showSearch();
    QCOMPARE(search->size(), QSize(529, 319));
    const QPoint centre = mainWindow->frameGeometry().center();
    // Under a window manager, once its frame has come.
    QTRY_VERIFY(qAbs(search->frameGeometry().center().x() - centre.x()) <= 1 &&
                qAbs(search->frameGeometry().center().y() - centre.y()) <= 1);

    // A place well away from the centre, as if the user had dragged the window there.
    search->move(20, 30);
    const QPoint left = search->pos();
    search->close();
    // The main window moves as well, so centring again would give a position different from both
    // earlier ones.
    mainWindow->move(400, 300);
    showSearch();
    QCOMPARE(search->pos(), left);
    // Asked again while shown, it stays where it is.
    search->showBeside(mainWindow.get());
    QCOMPARE(search->pos(), left);
    // The main window has to stay usable while the search is open.
    QVERIFY(!search->isModal());
}

QTEST_MAIN(TestSearch)
#include "test_uSearch.moc"

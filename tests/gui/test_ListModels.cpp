// The list models: what the views show, and that every change reaches the
// views with the right notification (QAbstractItemModelTester checks the
// model's consistency after each one).

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "gui/ListModels.h"

using namespace brenvik;
using namespace brenvik::gui;

namespace {

// The strings go to makeContact as they are, so a test that wants Cyrillic passes code page 1251
// bytes such as "\xC0". The defaults let a test that looks at nicks alone leave the other fields
// out.
TContactEntry contact(const char *nick, std::uint32_t uin = 1, std::uint32_t password = 2, const char *extra = "") {
    return makeContact(nick, uin, password, extra);
}

// The key is filled through assign, so its length comes from the text. A test that wants a wrong
// length has to overwrite the field afterwards, as the damaged record test does.
TIndexEntry entry(std::uint32_t recNo, const char *nick) {
    ShortString25 key;
    key.assign(nick);
    return makeIndexEntry(recNo, key);
}

QStringList headers(const QAbstractItemModel &model) {
    QStringList titles;
    for (int column = 0; column < model.columnCount(); ++column)
        titles << model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return titles;
}

// Reads through index() and data(), the way a view does. cellText() is a separate entry to the
// same text, so the tests that compare both notice when the two drift apart.
QStringList row(const QAbstractItemModel &model, int r) {
    QStringList cells;
    for (int column = 0; column < model.columnCount(); ++column)
        cells << model.index(r, column).data(Qt::DisplayRole).toString();
    return cells;
}

// A database of contacts with these nicks, made by the procedures on lists
// of their own, and kept open.
struct MadeDatabase {
    // The members are initialised before this body runs, so db is usable here although it is
    // declared below. Each nick is added by a call of its own, and the records keep the order of
    // the list given.
    MadeDatabase(const std::string &name, std::initializer_list<const char *> nicks) {
        db.CreateDatabase(name);
        for (const char *nick : nicks)
            db.AddContact(contact(nick));
    }
    VectorRows<TContactEntry> records;
    VectorRows<TIndexEntry> entries;
    // Has to stay below the two lists it is built from: members are constructed in the order of
    // declaration, and destroyed in reverse, so the lists exist before db starts and outlast it.
    ContactDatabase db{records, entries};
};

// Views the rows as raw memory, count times sizeof(Row) bytes, so that a list can be compared with
// a file byte for byte. This holds because a row in memory has the same layout as a record in the
// file.
template <class Row>
std::string bytesOf(std::span<const Row> rows) {
    return std::string(reinterpret_cast<const char *>(rows.data()), rows.size_bytes());
}

QStringList column0(const QAbstractItemModel &model) {
    QStringList cells;
    for (int r = 0; r < model.rowCount(); ++r)
        cells << model.index(r, 0).data().toString();
    return cells;
}

} // namespace

// QTest runs the private slots as tests, one after another. Each builds its own models, and its
// own directory where it needs files, so no test depends on what an earlier one left.
class TestListModels : public QObject {
    Q_OBJECT
private slots:
    void headersAndFlags();
    void contactCellsConvertTextAndShowUnsignedNumbers();
    void indexCellsShowKeyAndRecordNumber();
    void damagedLengthByteShowsAtMost25Characters();
    void bulkAppendIsOneInsertion();
    void insertRemoveSetKeepRowsInPlace();
    void indexModelChangesLikeContactModel();
    void clearResetsAndEmpties();
    void positionsOutsideTheListAreRefused();
    void openedDatabaseIsShownInPlaceAndFollowsEachChange();
    void readOnlyOpenAndSearchResultsKeepRowsOfTheirOwn();
    void aFileCutShorterUnderTheModelsStopsChanges();
};

void TestListModels::headersAndFlags() {
    ContactListModel contacts;
    IndexListModel index;
    QCOMPARE(headers(contacts), (QStringList{"Ник", "UIN", "Пароль", "Дополнительно"}));
    QCOMPARE(headers(index), (QStringList{"Процессор", "Индекс"}));
    // Titles exist for the horizontal header and the display role. Another orientation or another
    // role gets an invalid QVariant, which Qt takes as nothing to show.
    QVERIFY(!contacts.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!index.headerData(0, Qt::Horizontal, Qt::EditRole).isValid());

    contacts.append(contact("a"));
    index.append(entry(0, "a"));
    // The two models are handled through their common base, so the flags are asked for as a view
    // would ask.
    for (QAbstractItemModel *model :
         {static_cast<QAbstractItemModel *>(&contacts), static_cast<QAbstractItemModel *>(&index)}) {
        const Qt::ItemFlags flags = model->flags(model->index(0, 0));
        QVERIFY(flags.testFlag(Qt::ItemIsSelectable));
        QVERIFY(flags.testFlag(Qt::ItemIsEnabled));
        QVERIFY(!flags.testFlag(Qt::ItemIsEditable));
        QVERIFY(!flags.testFlag(Qt::ItemIsDragEnabled));
        QVERIFY(!model->setData(model->index(0, 0), QStringLiteral("x"), Qt::EditRole));
    }
    // setData() returning false could still have altered the row, so the cell is read again after
    // the attempt.
    QCOMPARE(contacts.index(0, 0).data(), QVariant(QStringLiteral("a")));
}

void TestListModels::contactCellsConvertTextAndShowUnsignedNumbers() {
    struct Case {
        const char *nick; // code page 1251 bytes
        std::uint32_t uin;
        std::uint32_t password;
        const char *extra;
        QStringList shown;
    };
    // The numbers sit at the edges of signed 32-bit integers: 4294967295 would show as -1 and
    // 2147483648 as -2147483648 if a cell went through int, while 2147483647 is the last value
    // that reads the same both ways. The literal "\xB9" is closed before "5" because a hex escape
    // takes in all the hex digits that follow it. Byte 0x98 has no character in code page 1251 and
    // is expected as U+0098.
    const std::vector<Case> cases = {
        {"Anna", 0, 12345, "", {"Anna", "0", "12345", ""}},
        {"\xC0\xED\xFF",
         4294967295u,
         2147483648u,
         "\xA8\xB8 \xB9"
         "5",
         {"Аня", "4294967295", "2147483648", "Ёё №5"}},
        {"\x88 \x98", 2147483647, 7, "x y", {"€ \u0098", "2147483647", "7", "x y"}},
    };
    ContactListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const Case &c : cases)
        model.append(contact(c.nick, c.uin, c.password, c.extra));
    QCOMPARE(model.rowCount(), int(cases.size()));
    QCOMPARE(model.columnCount(), 4);
    for (int r = 0; r < int(cases.size()); ++r) {
        QCOMPARE(row(model, r), cases[std::size_t(r)].shown);
        // The same expected texts are checked once more through cellText(), which takes a row and
        // a column and needs no QModelIndex.
        for (int column = 0; column < 4; ++column)
            QCOMPARE(model.cellText(r, column), cases[std::size_t(r)].shown[column]);
    }
    // Only the display role carries text.
    QVERIFY(!model.index(0, 0).data(Qt::EditRole).isValid());
    // Reading outside the list gives an empty text, here for row 3 of three and column 4 of four.
    // Changing a row outside it throws instead, which positionsOutsideTheListAreRefused checks.
    QVERIFY(model.cellText(int(cases.size()), 0).isEmpty());
    QVERIFY(model.cellText(0, 4).isEmpty());
}

void TestListModels::indexCellsShowKeyAndRecordNumber() {
    IndexListModel model;
    // The largest record number would read as -1 if it were shown as signed; 0 in the next row has
    // to show as "0" and not as an empty cell.
    model.append(entry(4294967295u, "\xC0\xED\xFF"));
    model.append(entry(0, "Zed"));
    QCOMPARE(row(model, 0), (QStringList{"Аня", "4294967295"}));
    QCOMPARE(row(model, 1), (QStringList{"Zed", "0"}));
    QCOMPARE(model.cellText(1, 1), QStringLiteral("0"));
}

void TestListModels::damagedLengthByteShowsAtMost25Characters() {
    TContactEntry record = contact("abcdefghijklmnopqrstuvwxy"); // 25 characters
    // The field holds 25 characters. A length of 26 is the first that reaches past it, and 255,
    // used for the key below, is the largest a byte can hold. In both cases the text shown has to
    // stop at the 25 characters that are there.
    record.Nick.Length = 26;
    TIndexEntry key = entry(1, "abcdefghijklmnopqrstuvwxy");
    key.Nick.Length = 255;
    ContactListModel contacts;
    IndexListModel index;
    contacts.append(record);
    index.append(key);
    QCOMPARE(contacts.cellText(0, 0), QStringLiteral("abcdefghijklmnopqrstuvwxy"));
    QCOMPARE(index.cellText(0, 0), QStringLiteral("abcdefghijklmnopqrstuvwxy"));
}

void TestListModels::bulkAppendIsOneInsertion() {
    ContactListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.append(contact("first"));
    // The spy is created after the first row went in, so its count covers the block alone.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    std::vector<TContactEntry> block;
    for (int i = 0; i < 1000; ++i)
        block.push_back(contact(std::string("n").append(std::to_string(i)).c_str(), std::uint32_t(i)));
    model.append(block);
    QCOMPARE(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row, both inclusive. With one
    // row already there, a block of 1000 takes rows 1 to 1000.
    QCOMPARE(inserted[0][1].toInt(), 1);
    QCOMPARE(inserted[0][2].toInt(), 1000);
    QCOMPARE(model.rowCount(), 1001);
    QCOMPARE(model.count(), std::size_t(1001));
    // Row 1000 holds the block's element 999, because "first" still stands in row 0.
    QCOMPARE(model.cellText(1000, 0), QStringLiteral("n999"));
    QCOMPARE(model.cellText(1000, 1), QStringLiteral("999"));

    // Nothing to append, nothing announced.
    model.append(std::span<const TContactEntry>());
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 1001);
}

void TestListModels::insertRemoveSetKeepRowsInPlace() {
    ContactListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.append(contact("a"));
    model.append(contact("c"));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // The list goes from a, c to a, b, c, then top, a, b, c. Position 4 then equals the number of
    // rows, which insert() accepts as adding at the end.
    model.insert(1, contact("b"));
    model.insert(0, contact("top"));
    model.insert(4, contact("end"));
    QCOMPARE(column0(model), (QStringList{"top", "a", "b", "c", "end"}));
    QCOMPARE(inserted.count(), 3);
    QCOMPARE(inserted[0][1].toInt(), 1);
    QCOMPARE(inserted[2][1].toInt(), 4);

    // Positions count in the list as it stands at the call: once "top" is gone, "end" has moved
    // from row 4 to row 3.
    model.remove(0);
    model.remove(3);
    QCOMPARE(column0(model), (QStringList{"a", "b", "c"}));
    QCOMPARE(removed.count(), 2);
    QCOMPARE(removed[1][1].toInt(), 3);

    model.set(1, contact("B", 77, 88, "note"));
    QCOMPARE(row(model, 1), (QStringList{"B", "77", "88", "note"}));
    QCOMPARE(changed.count(), 1);
    // dataChanged names the top left and bottom right cells. A replaced row has to cover columns 0
    // to 3, otherwise a view would repaint just part of it.
    const auto topLeft = changed[0][0].value<QModelIndex>();
    const auto bottomRight = changed[0][1].value<QModelIndex>();
    QCOMPARE(topLeft, model.index(1, 0));
    QCOMPARE(bottomRight, model.index(1, 3));

    // rows() is the storage itself, in list order.
    QCOMPARE(model.rows().size(), std::size_t(3));
    QCOMPARE(model.rows()[1].UIN, 77u);
    QCOMPARE(model.at(2).Nick.text(), std::string_view("c"));
}

void TestListModels::indexModelChangesLikeContactModel() {
    IndexListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const std::vector<TIndexEntry> block = {entry(0, "a"), entry(1, "c")};
    model.append(block);
    QCOMPARE(inserted.count(), 1);
    // The entries go from a, c to a, b, c, then lose a, and set() replaces c in row 1. What is
    // left is b with record number 2 and z with record number 9.
    model.insert(1, entry(2, "b"));
    model.remove(0);
    model.set(1, entry(9, "z"));
    QCOMPARE(row(model, 0), (QStringList{"b", "2"}));
    QCOMPARE(row(model, 1), (QStringList{"z", "9"}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][1].value<QModelIndex>(), model.index(1, 1));
    // A moved block of entries is one notification covering all its rows.
    const std::vector<TIndexEntry> moved = {entry(4, "p"), entry(5, "q")};
    model.setRange(0, moved);
    QCOMPARE(row(model, 0), (QStringList{"p", "4"}));
    QCOMPARE(row(model, 1), (QStringList{"q", "5"}));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed[1][0].value<QModelIndex>(), model.index(0, 0));
    QCOMPARE(changed[1][1].value<QModelIndex>(), model.index(1, 1));
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.rows().empty());
}

void TestListModels::clearResetsAndEmpties() {
    ContactListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.append(contact("a"));
    model.append(contact("b"));
    model.clear();
    // Clearing is announced as a reset and not as removed rows. A view drops its current row and
    // selection on a reset, so code that needs them afterwards has to set them again.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.rows().empty());
    model.append(contact("again"));
    QCOMPARE(column0(model), QStringList{"again"});
}

void TestListModels::positionsOutsideTheListAreRefused() {
    ContactListModel contacts;
    IndexListModel index;
    contacts.append(contact("a"));
    index.append(entry(0, "a"));
    // With one row, insert() takes positions 0 and 1, so 2 is the first it refuses. remove() and
    // set() need an existing row, so they already refuse 1.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, contacts.insert(2, contact("x")));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, contacts.remove(1));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, contacts.set(1, contact("x")));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, index.insert(2, entry(1, "x")));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, index.remove(1));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, index.set(1, entry(1, "x")));
    const std::vector<TIndexEntry> two = {entry(1, "x"), entry(2, "y")};
    // The range starts inside the list but its second entry would fall on row 1, which does not
    // exist. It is refused as a whole: the check below finds row 0 still holding "a".
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, index.setRange(0, two));
    QCOMPARE(column0(contacts), QStringList{"a"});
    QCOMPARE(column0(index), QStringList{"a"});
}

// Opening shows both files in place, announced as one insertion each; the
// procedures' changes then reach the views while the rows stay the files'.
void TestListModels::openedDatabaseIsShownInPlaceAndFollowsEachChange() {
    test::TempDir dir;
    const std::string data = dir.file("data.db");
    { const MadeDatabase made(data, {"d", "a", "c", "a"}); }
    // The database that made the files was closed at the end of the block above, so this one opens
    // finished files.
    ContactListModel contacts;
    IndexListModel index;
    QAbstractItemModelTester contactsTester(&contacts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester indexTester(&index, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy contactsInserted(&contacts, &QAbstractItemModel::rowsInserted);
    QSignalSpy indexInserted(&index, &QAbstractItemModel::rowsInserted);
    // The models serve as the database's own lists, so there is no separate copying step from the
    // database to the views. They are declared first and therefore outlive it.
    ContactDatabase db(contacts, index);
    db.OpenDatabase(data);
    QVERIFY(contacts.inPlace());
    QVERIFY(index.inPlace());
    QCOMPARE(contactsInserted.count(), 1);
    QCOMPARE(contactsInserted[0][1].toInt(), 0);
    QCOMPARE(contactsInserted[0][2].toInt(), 3);
    QCOMPARE(indexInserted.count(), 1);
    QCOMPARE(column0(contacts), (QStringList{"d", "a", "c", "a"}));
    // The data file keeps the order in which contacts were added. The index is sorted by nick, and
    // equal nicks keep an entry each, so "a" appears twice.
    QCOMPARE(column0(index), (QStringList{"a", "a", "c", "d"}));

    // Letting go of the pages read changes nothing that is shown.
    contacts.releaseReadPages();
    index.releaseReadPages();
    QCOMPARE(bytesOf(contacts.rows()), test::readBytes(data));
    QCOMPARE(bytesOf(index.rows()), test::readBytes(indexFileName(data)));

    // Each change is announced, and the rows are still the files'.
    QSignalSpy removed(&contacts, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&index, &QAbstractItemModel::dataChanged);
    // The records become d, a, c, a, 0 and then d, zz, c, a, 0. Deleting record 0 moves the last
    // record into the gap, giving 0, zz, c, a, so a record number held from before a deletion may
    // name another contact afterwards.
    db.AddContact(contact("0"));
    db.EditContact(1, contact("zz"));
    db.DeleteContact(0);
    // Two insertions are the opening and the added contact. Filling the gap on deletion is not
    // announced as an insertion, and just one row is reported removed.
    QCOMPARE(contactsInserted.count(), 2);
    QCOMPARE(removed.count(), 1);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(column0(contacts), (QStringList{"0", "zz", "c", "a"}));
    QCOMPARE(column0(index), (QStringList{"0", "a", "c", "zz"}));
    QVERIFY(contacts.inPlace());
    QVERIFY(index.inPlace());
    QCOMPARE(bytesOf(contacts.rows()), test::readBytes(data));
    QCOMPARE(bytesOf(index.rows()), test::readBytes(indexFileName(data)));

    // A list that already shows rows takes no file.
    RecordFile file;
    file.openForReading(data, sizeof(TContactEntry), RecordFile::Lock::None);
    QVERIFY(!contacts.showInPlace(file, 1));
    // The refused call must not have announced rows either, so the count is the same as before it.
    QCOMPARE(contactsInserted.count(), 2);

    // New empties both lists; what the lists show from then on is their own.
    db.New();
    QVERIFY(!contacts.inPlace());
    QCOMPARE(contacts.rowCount(), 0);
    db.AddContact(contact("new"));
    QCOMPARE(column0(contacts), QStringList{"new"});
    QCOMPARE(column0(index), QStringList{"new"});
}

// A reader's lists are copies, so that a change after the reading neither
// shows in them nor can cut rows from under them; search results are rows
// of their own too.
void TestListModels::readOnlyOpenAndSearchResultsKeepRowsOfTheirOwn() {
    test::TempDir dir;
    const std::string data = dir.file("data.db");
    MadeDatabase made(data, {"bob", "ann", "bea"});
    ContactDatabase &writer = made.db;

    ContactListModel contacts;
    IndexListModel index;
    ContactDatabase reader(contacts, index);
    reader.OpenForReading(data);
    QVERIFY(!contacts.inPlace());
    QVERIFY(!index.inPlace());
    QCOMPARE(column0(contacts), (QStringList{"bob", "ann", "bea"}));
    QCOMPARE(column0(index), (QStringList{"ann", "bea", "bob"}));
    // The writer's file gets one record shorter here, while the reader still has all three of its
    // rows.
    writer.DeleteContact(0);
    QCOMPARE(column0(contacts), (QStringList{"bob", "ann", "bea"}));

    ContactListModel results;
    QAbstractItemModelTester tester(&results, QAbstractItemModelTester::FailureReportingMode::QtTest);
    writer.Search("b", results);
    QVERIFY(!results.inPlace());
    // Record 0 was "bob", so after the deletion "bea" is the one nick left that matches "b".
    QCOMPARE(column0(results), (QStringList{"bea"}));
}

// Another program cuts the data file under the program's lists: the rows
// past the cut read as empty, and the procedures hear of it through the
// models and change nothing until the database is opened again.
void TestListModels::aFileCutShorterUnderTheModelsStopsChanges() {
    test::TempDir dir;
    const std::string data = dir.file("data.db");
    {
        MadeDatabase made(data, {});
        // Rows over several pages, so that whole pages lie past the cut.
        std::vector<TContactEntry> records;
        for (int i = 0; i < 300; ++i)
            records.push_back(contact(std::string("n").append(std::to_string(i)).c_str()));
        made.db.AddContacts(records);
    }
    ContactListModel contacts;
    IndexListModel index;
    ContactDatabase db(contacts, index);
    db.OpenDatabase(data);
    QVERIFY(contacts.inPlace());
    QVERIFY(!contacts.lostRows());

    // Keeps records 0 to 9 whole. Row 3 lies before the cut and row 299 far behind it, and the two
    // stand for the rows kept and the rows lost.
    QCOMPARE(::truncate(data.c_str(), 10 * sizeof(TContactEntry)), 0);
    // This read comes before lostRows() is asked again: the flag was false after opening and has
    // to be true once a row past the cut has been read.
    QCOMPARE(contacts.cellText(299, 0), QString());
    QVERIFY(contacts.lostRows());
    QCOMPARE(contacts.cellText(3, 0), QStringLiteral("n3"));
    // Taken after the cut and before the refused change, so the last comparison shows that
    // AddContact wrote nothing to the data file before it threw.
    const std::string cut = test::readBytes(data);
    // Caught by hand because the error's code is checked as well as its type. If AddContact
    // returns normally, QFAIL reports it and leaves the test.
    try {
        db.AddContact(contact("new"));
        QFAIL("a change went by rows the file no longer holds");
    } catch (const IoError &e) {
        QCOMPARE(e.code(), io::FileCutShort);
    }
    QCOMPARE(test::readBytes(data), cut);
}

// The test class is declared in this source file, so the code moc generates for it has to be
// included here. Without the include below, the class's meta-object would be undefined at link
// time.
QTEST_MAIN(TestListModels)
#include "test_ListModels.moc"

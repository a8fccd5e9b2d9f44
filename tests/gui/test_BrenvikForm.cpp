// The main window and the windows of its run over real database files in a
// temporary current folder, with the settings folder and the user's data
// folder there too, driven through their widgets, menus and keys.

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "ChildRun.h"
#include "GuiTestSupport.h"
#include "X11Support.h"
#include "core/base/Cp1251.h"
#include "core/base/IoError.h"
#include "core/db/RecordFile.h"
#include "core/db/RecordFileSeams.h"
#include "core/db/Records.h"
#include "gui/AboutForm.h"
#include "gui/AlphaBlend.h"
#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/DataFolder.h"
#include "gui/ErrorBox.h"
#include "gui/ListModels.h"
#include "gui/ListViews.h"
#include "gui/Translation.h"
#include "gui/WindowBehaviours.h"
#include "gui/uAddEditEntry.h"
#include "gui/uIndexFile.h"
#include "gui/uSearch.h"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::answerModal;
using brenvik::test::fillEntry;
using brenvik::test::pressOk;

namespace {

// Texts are converted to code page 1251, the encoding the records hold, and the result is
// dereferenced unchecked, so a nick or note must consist of characters that page has. Tests that
// care just about the nick get uin 1 and password 2.
TContactEntry contact(const QString &nick, std::uint32_t uin = 1, std::uint32_t password = 2,
                      const QString &extra = {}) {
    return makeContact(*utf8ToCp1251(nick.toStdString()), uin, password, *utf8ToCp1251(extra.toStdString()));
}

// An index entry pairs a record's number, counted from 0, with its nick as the key. entry(1, "a")
// says that record 1 is the one named a.
TIndexEntry entry(std::uint32_t recNo, const QString &nick) {
    ShortString25 key;
    key.assign(*utf8ToCp1251(nick.toStdString()));
    return makeIndexEntry(recNo, key);
}

// The memory image of the records, one after another. Comparing it with a whole file also proves
// that the file has no header, no gap and nothing after the last record. It suits plain record
// types alone, since their bytes are copied as they lie.
template <class Record>
QByteArray bytesOf(const std::vector<Record> &records) {
    return QByteArray(reinterpret_cast<const char *>(records.data()),
                      static_cast<qsizetype>(records.size() * sizeof(Record)));
}

// A failed check leaves this helper, not the test that called it; the test is marked as failed and
// runs on.
void writeFile(const QString &name, const QByteArray &bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The marker text differs from an empty array, so a test expecting an empty file fails when the
// file does not exist.
QByteArray readFile(const QString &name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// The events of a real double-click; QTest's own sends the second press only.
void doubleClick(QWidget *widget, QPoint at) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// One step of the slider is 1/255, about 0.0039, so this margin takes in a neighbouring step;
// test_AlphaBlend.cpp makes the exact comparison.
bool sameOpacity(double a, double b) {
    return qAbs(a - b) < 0.005;
}

// A style that counts the focus frames it draws.
class FocusFrameCounter : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Mutable because drawPrimitive is const in QStyle and the count is raised inside it.
    mutable int frames = 0;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override {
        // The comparison adds 1 for a focus frame and 0 for other elements. Drawing goes on in the
        // base style, so the list looks as it would without the counter.
        frames += element == PE_FrameFocusRect;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

} // namespace

// The tests write database files into the temporary folder, call start(), which builds the whole
// run over them, act through widgets, and then compare both the lists and the raw files. Messages
// collect in shown, which comes from the fixture along with dir and path(). What needs focus or
// mouse calls showAndActivate() after start(); tests that just trigger actions can do without a
// visible window.
class TestBrenvikForm : public brenvik::test::ProgramFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpWithoutDataFileCreatesBoth();
    void startUpBuildsMissingIndexInKeyOrder();
    void startUpLoadsMatchingIndex();
    void startUpRebuildsWrongIndexAndSaysSo();
    void startUpWithUnopenableDataFileShowsErrorAndOpenStillWorks();
    void startUpOpensTheDatabaseItIsGiven();
    void aRegistrationThatFailsIsShownAndTheRunGoesOn();
    void settingsAndTransparencySurviveARestart();
    void exitWithoutDataFolderReportsTransparencyFirst();

    void toolButtonsAndMenuItems();
    void selectionEnablesEditAndDelete();
    void noRowLooksSelectedAtStartOrAfterNewAndOpen();
    void commandsDoNothingWithoutSelection();
    void doubleClickEditsTheRowItHits();

    void addAppendsAndInsertsAtSortedPlace();
    void addCancelledChangesNothing();
    void addWithBadNumberStaysOpenUntilMended();
    void addHeldOffByAReaderKeepsWhatWasTyped();
    void theListsHoldNoMoreRowsThanTheViewsCanNumber();
    void editRewritesRecordAndMovesEntry();
    void editOfNumbersLeavesIndexAlone();
    void deleteKeepsSelectionOnMovedRow_data();
    void deleteKeepsSelectionOnMovedRow();

    void newEmptiesFilesAndLists();

    void undoAndRedoAreInTheEditMenu();
    void undoAndRedoTakeChangesBackAndSaySo();
    void undoOfNewGivesBackBothFiles();
    void openClearsTheUndoHistory();
    void aFailedUndoIsShownAndTheListsShowTheFiles();
    void aFailedChangeKeepsWhatCanBeUndone();
    void aFailedAddIsTakenBackOrSaysToOpenAgain();
    void openChoosesDataFile_data();
    void openChoosesDataFile();
    void openOfADataFileThatIsItsOwnIndexIsRefused();
    void openCancelledChangesNothing();
    void openFromMenuAndKey();
    void openDialogIsRussian();
    void firstOpenStartsInTheCurrentFolder();
    void completionListLetsGoOfTheKeyboard();
    void openDialogKeepsNothingInTheToolkitsSettings();

    void indexWindowShowsAndHidesWithCheckMark();
    void indexWindowKeepsMarginsWhenResized();
    void indexWindowSelectionFollowsItsEntry();
    void searchShowsOneModelessWindow();
    void aboutBoxIsModalAndKeepsItsState();
    void errorReportWithoutMailProgramSaysSo();
    void altF4ClosesTheWindow();
    void showingAndClosingWaitForTheAnimationInTheEventLoop();

    void makerNameHintsAndSnapping();
    void aDarkPaletteLeavesTheDesignedFace();

private:
    // Without an argument the run opens the default database; the settings come from the Data
    // folder inside the temporary one.
    void start(const std::string &database = DefaultDatabaseName);
    void showAndActivate();
    // The folder of the settings files, as it lies beside the executable.
    QString settings(const QString &name = {}) const { return dir->filePath(QStringLiteral("Data/")) + name; }
    TForm1 &form() { return run->mainWindow(); }
    // The index window's list bears the same name, so the search starts in
    // the main window's panel.
    ReportListView *mainList() { return form().centralWidget()->findChild<ReportListView *>(QStringLiteral("lvMain")); }
    QAction *action(const char *name) { return form().findChild<QAction *>(QLatin1String(name)); }
    QToolButton *button(const char *name) { return form().findChild<QToolButton *>(QLatin1String(name)); }
    // The text the panel was given, which expectShownCutShort compares with the part that is
    // really drawn.
    QString statusText() { return form().findChild<QLabel *>(QStringLiteral("StatusBar1Panel0"))->text(); }
    // The first panel's text in full, whatever its width.
    QString statusFullText() { return form().findChild<QLabel *>(QStringLiteral("StatusBar1Panel0"))->toolTip(); }
    // The first panel's text as drawn ends in "…" and fits the panel.
    void expectShownCutShort();
    // Undo1 and Redo1 enabled as given.
    void expectUndoRedo(bool undo, bool redo);
    void clickRow(int row);
    void clickBelowRows();
    QStringList mainNicks();
    QStringList indexRows();
    // Chooses name in the Open dialog and accepts it. trigger is what brings the dialog up; left
    // empty, the form's Open1Click is called directly.
    void openThroughDialog(const QString &name, const std::function<void()> &trigger = {});

    // Destroying the run is the program's exit and writes the settings files. A test restarts the
    // program with run.reset() followed by start().
    std::unique_ptr<BrenvikRun> run;
};

void TestBrenvikForm::initTestCase() {
    QVERIFY(setUpProgram());
    // As the program does at start.
    QVERIFY(installToolkitTranslation());
}

// Each test and each data row gets a folder of its own, so no database or settings file is carried
// over.
void TestBrenvikForm::init() {
    QVERIFY(enterFolder());
}

// The faults are disarmed before the run goes, since its exit writes the settings; the folder is
// left last for the same reason.
void TestBrenvikForm::cleanup() {
    // A test that stopped half way leaves no fault armed for the next.
    faultInjection().disarm();
    systemFaults().disarm();
    run.reset();
    leaveFolder();
}

void TestBrenvikForm::start(const std::string &database) {
    // The new run is built before the assignment destroys an old one. A test that wants a restart
    // has to call run.reset() first, or the new run would read the settings before the old one had
    // saved them.
    run = std::make_unique<BrenvikRun>(database, settings());
}

void TestBrenvikForm::showAndActivate() {
    form().show();
    // Where the caption animation is drawn, the window appears once it has arrived.
    QTRY_VERIFY(form().isVisible());
    // Tests compare frame positions and send keys, so the frame must be there and the window
    // active before they go on.
    QVERIFY(brenvik::test::waitForFrame(&form()));
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
}

// Panel 0 is narrow and draws its text shortened. The drawn text without its last character, the
// ellipsis, must be a beginning of the text it was given, and its measured width must fit inside
// the panel.
void TestBrenvikForm::expectShownCutShort() {
    auto *panel = form().findChild<ElidedLabel *>(QStringLiteral("StatusBar1Panel0"));
    QVERIFY(panel);
    const QString shown = panel->shownText();
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(statusText().startsWith(shown.chopped(1)));
    QVERIFY(panel->fontMetrics().horizontalAdvance(shown) <= panel->contentsRect().width());
}

void TestBrenvikForm::clickRow(int row) {
    ReportListView *list = mainList();
    // The click lands in column 1 of the row. visualRect is empty for a row that does not exist or
    // is hidden, and the check then leaves the helper without clicking.
    const QRect rect = list->visualRect(list->model()->index(row, 1));
    QVERIFY(rect.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

void TestBrenvikForm::clickBelowRows() {
    ReportListView *list = mainList();
    // A point five pixels above the lower edge of the viewport. It is below the rows just as long
    // as the list holds few enough of them, as these tests see to.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 5));
}

// Reads the model rather than the view, so it gives the rows in record order even before the
// window has been shown.
QStringList TestBrenvikForm::mainNicks() {
    QStringList nicks;
    for (int r = 0; r < form().mainRows().rowCount(); ++r)
        nicks << form().mainRows().cellText(r, 0);
    return nicks;
}

// Gives each index entry as key, blank and record number, such as "alice 2".
// deleteKeepsSelectionOnMovedRow splits these texts at the blank again.
QStringList TestBrenvikForm::indexRows() {
    QStringList rows;
    for (int r = 0; r < form().indexRows().rowCount(); ++r)
        rows << form().indexRows().cellText(r, 0) + QLatin1Char(' ') + form().indexRows().cellText(r, 1);
    return rows;
}

void TestBrenvikForm::openThroughDialog(const QString &name, const std::function<void()> &trigger) {
    // The dialog runs its own event loop, so the trigger does not return until the dialog is
    // answered; the second function runs while it is open. The result tells whether a dialog
    // appeared at all.
    const bool opened = answerModal<QFileDialog>(
        trigger ? trigger : [this] { form().Open1Click(); },
        [&](QFileDialog *dialog) {
            QCOMPARE(dialog->objectName(), QStringLiteral("OpenDialog1"));
            // selectFile() leaves the name field alone while it
            // has the focus, as the user may be typing there.
            if (QWidget *focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(name);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept();
        });
    QVERIFY(opened);
}

// ---- start-up ---------------------------------------------------------------

void TestBrenvikForm::startUpWithoutDataFileCreatesBoth() {
    // An index without its data file. Its entry names record 7, which cannot exist in the new,
    // empty data file, so the index has to be emptied with it.
    writeFile(path("data.idb"), bytesOf(std::vector{entry(7, "stale")}));
    start();
    QVERIFY(shown.empty());
    QCOMPARE(form().windowTitle(), QStringLiteral("Brenvik 2.0"));
    QCOMPARE(readFile(path("data.db")), QByteArray());
    // An existing index is emptied along with the new data file.
    QCOMPARE(readFile(path("data.idb")), QByteArray());
    QCOMPARE(form().mainRows().rowCount(), 0);
    QCOMPARE(form().indexRows().rowCount(), 0);
    QVERIFY(form().indexWindow());
    QVERIFY(!form().indexWindow()->isVisible());
    QCOMPARE(statusText(), QString());
    // The last creation step ran: the file types name this executable.
    QVERIFY(readFile(path("share/brenvik/classes.reg"))
                .contains(QFile::encodeName(QCoreApplication::applicationFilePath())));
    // The other windows exist, hidden, with the main window as their parent.
    for (QWidget *window :
         std::initializer_list<QWidget *>{&run->aboutBox(), &run->transparencyDialog(), &run->searchDialog()}) {
        QCOMPARE(window->parentWidget(), &form());
        QVERIFY(!window->isVisible());
    }
}

void TestBrenvikForm::startUpBuildsMissingIndexInKeyOrder() {
    // Two pairs of equal keys. Among equals the order is part of what the test holds fast: the
    // entries for a come as 3, 1 and those for b as 0, 2, so a changed sorting shows up here even
    // if its keys are in order.
    writeFile(path("data.db"), bytesOf(std::vector{contact("b"), contact("a"), contact("b"), contact("a")}));
    start();
    QVERIFY(shown.empty());
    QCOMPARE(mainNicks(), (QStringList{"b", "a", "b", "a"}));
    const std::vector expected{entry(3, "a"), entry(1, "a"), entry(0, "b"), entry(2, "b")};
    QCOMPARE(readFile(path("data.idb")), bytesOf(expected));
    // The index window's rows are there although it was never shown.
    QCOMPARE(indexRows(), (QStringList{"a 3", "a 1", "b 0", "b 2"}));
    QCOMPARE(statusText(), QString());
}

// An index that fits its data file is used as it lies: the file has the same bytes after the
// start. The number 4000000000 is above the signed 32-bit range and must come out unsigned.
void TestBrenvikForm::startUpLoadsMatchingIndex() {
    const std::vector records{contact("Алиса", 4000000000u, 7, "работа"), contact("Bob", 5, 6, "")};
    const std::vector index{entry(1, "Bob"), entry(0, "Алиса")};
    writeFile(path("data.db"), bytesOf(records));
    writeFile(path("data.idb"), bytesOf(index));
    start();
    QVERIFY(shown.empty());
    QCOMPARE(form().mainRows().cellText(0, 0), QStringLiteral("Алиса"));
    QCOMPARE(form().mainRows().cellText(0, 1), QStringLiteral("4000000000"));
    QCOMPARE(form().mainRows().cellText(0, 3), QStringLiteral("работа"));
    QCOMPARE(indexRows(), (QStringList{"Bob 1", "Алиса 0"}));
    QCOMPARE(readFile(path("data.idb")), bytesOf(index));
    // Both lists show the files where they stand, not copies of them.
    QVERIFY(form().mainRows().inPlace());
    QVERIFY(form().indexRows().inPlace());
}

void TestBrenvikForm::startUpRebuildsWrongIndexAndSaysSo() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("b"), contact("a")}));
    // One entry for two records: the index does not fit, so it is built again and saved, and the
    // status bar says so.
    writeFile(path("data.idb"), bytesOf(std::vector{entry(0, "b")}));
    start();
    QVERIFY(shown.empty());
    QCOMPARE(indexRows(), (QStringList{"a 1", "b 0"}));
    QCOMPARE(readFile(path("data.idb")), bytesOf(std::vector{entry(1, "a"), entry(0, "b")}));
    QVERIFY(statusText().contains(QStringLiteral("Индекс")));
    // Opening a sound database afterwards clears the notice.
    writeFile(path("good.lif"), bytesOf(std::vector{contact("x")}));
    writeFile(path("good.idb"), bytesOf(std::vector{entry(0, "x")}));
    // The open puts the new database's state into the panel, which is empty for an index that
    // fitted.
    openThroughDialog(path("good.lif"));
    QCOMPARE(mainNicks(), (QStringList{"x"}));
    QCOMPARE(statusText(), QString());
}

void TestBrenvikForm::startUpWithUnopenableDataFileShowsErrorAndOpenStillWorks() {
    // A folder under the name of the data file makes the open fail whatever the user's rights are.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("data.db")));
    // The file asks for a hidden status bar. The check mark further down is still set, which shows
    // that the settings were not read after the failed open.
    writeFile(settings("Settings.ini"), "[Visible]\r\nStBar=0\r\n");
    start();
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Error);
    QCOMPARE(shown[0].text, QStringLiteral("File access denied."));
    QCOMPARE(form().mainRows().rowCount(), 0);
    QCOMPARE(form().indexRows().rowCount(), 0);
    // The index window was made before the failing step; the settings and
    // the file types come after it and are skipped in this run.
    QVERIFY(form().indexWindow());
    QVERIFY(action("StBarVis1")->isChecked());
    QVERIFY(!QFile::exists(path("share/brenvik/classes.reg")));
    // The rest of the start-up goes on.
    QVERIFY(run->searchDialog().parentWidget() == &form());

    writeFile(path("other.lif"), bytesOf(std::vector{contact("b"), contact("a")}));
    // The count of messages stays at one, so this open succeeded, and it builds the missing
    // other.idb beside the file.
    openThroughDialog(path("other.lif"));
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(mainNicks(), (QStringList{"b", "a"}));
    QCOMPARE(indexRows(), (QStringList{"a 1", "b 0"}));
    QCOMPARE(readFile(path("other.idb")), bytesOf(std::vector{entry(1, "a"), entry(0, "b")}));
}

// The index takes its name from the given data file: friends.lif goes with friends.idb, and the
// default data.db is not created.
void TestBrenvikForm::startUpOpensTheDatabaseItIsGiven() {
    writeFile(path("friends.lif"), bytesOf(std::vector{contact("Анна")}));
    start("friends.lif");
    QVERIFY(shown.empty());
    QCOMPARE(mainNicks(), QStringList{"Анна"});
    QCOMPARE(readFile(path("friends.idb")), bytesOf(std::vector{entry(0, "Анна")}));
    QVERIFY(!QFile::exists(path("data.db")));
    // The search works on that database.
    form().database().AddContact(contact("Боря"));
    QCOMPARE(readFile(path("friends.lif")), bytesOf(std::vector{contact("Анна"), contact("Боря")}));
}

void TestBrenvikForm::aRegistrationThatFailsIsShownAndTheRunGoesOn() {
    // The user's data folder lies under a regular file.
    writeFile(path("share"), "");
    // A setting that differs from the default, so that the unchecked item below proves the
    // settings were read before the registration failed.
    writeFile(settings("Settings.ini"), "[Visible]\r\nToolBar=0\r\n");
    writeFile(path("data.db"), bytesOf(std::vector{contact("a")}));
    start();
    QCOMPARE(shown.size(), std::size_t(1));
    // Ends in an apostrophe: no full stop.
    QCOMPARE(shown[0].text, QStringLiteral("Failed to set data for ''"));
    // The steps before it were done, and the run goes on.
    QCOMPARE(mainNicks(), QStringList{"a"});
    QVERIFY(!action("ToolBarVis1")->isChecked());
    showAndActivate();
    QTest::keyClick(mainList(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(run->searchDialog().isVisible());
}

// Follows one change of each kind through an exit and a new start: the transparency, the status
// bar's check mark and the window's place. The files are compared in between, so that a failure
// tells whether the saving or the reading is to blame.
void TestBrenvikForm::settingsAndTransparencySurviveARestart() {
    // First start: no settings files yet, and no message for that.
    start();
    QVERIFY(shown.empty());
    QCOMPARE(form().frameGeometry(), QRect(262, 234, 342, 264));
    showAndActivate();
    QVERIFY(sameOpacity(form().windowOpacity(), 1.0));

    // The transparency dialog opens beside the main window, which stays
    // usable, and acts on it at once.
    action("AlphBlend1")->trigger();
    TAlBl &dialog = run->transparencyDialog();
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.isModal());
    QVERIFY(form().isEnabled());
    auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("CheckBox1"));
    auto *slider = dialog.findChild<QSlider *>(QStringLiteral("TrackBar1"));
    // Clicks near the left edge, on the square of the check box.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QVERIFY(box->isChecked());
    slider->setValue(180);
    QVERIFY(sameOpacity(form().windowOpacity(), 180 / 255.0));

    action("StBarVis1")->trigger();
    form().move(150, 120);
    // A window manager may carry out the move later, so the test waits for it before it notes the
    // frame that has to come back after the restart.
    QTRY_COMPARE(form().frameGeometry().topLeft(), QPoint(150, 120));
    const QRect placed = form().frameGeometry();
    action("Exit1")->trigger();
    // The settings are written here, on destruction, so the files can be read from this line on.
    run.reset();
    QVERIFY(shown.empty());
    QCOMPARE(readFile(settings("Settings.ini")), QByteArray("[Visible]\r\nStBar=0\r\nToolBar=1\r\n"));
    // The expected text is built from the frame as measured, because its size depends on the
    // window manager. The keys stand in the order left, width, top, height, with CR LF line ends.
    QCOMPARE(readFile(settings("Window.ini")),
             QStringLiteral("[position]\r\nleft=%1\r\nwidth=%2\r\ntop=%3\r\nheight=%4\r\n")
                 .arg(placed.x())
                 .arg(placed.width())
                 .arg(placed.y())
                 .arg(placed.height())
                 .toLatin1());
    // Just the beginning of the two transparency files is compared here; test_AlphaBlend.cpp
    // checks them byte for byte.
    QVERIFY(readFile(settings("AlphaBlend.dll")).startsWith("TPF0\x09TTrackBar\x09TrackBar1"));
    QVERIFY(readFile(settings("AlphaBlendMode.dll"))
                .startsWith("TPF0\x09TCheckBox\x09"
                            "CheckBox1"));

    // The next start is silent and comes back as it was left.
    start();
    QVERIFY(shown.empty());
    QVERIFY(sameOpacity(form().windowOpacity(), 180 / 255.0));
    QVERIFY(alphaBlend(&form()));
    QCOMPARE(alphaBlendValue(&form()), 180);
    QVERIFY(!action("StBarVis1")->isChecked());
    QVERIFY(!form().findChild<QStatusBar *>(QStringLiteral("StatusBar1"))->isVisibleTo(&form()));
    showAndActivate();
    QTRY_COMPARE(form().frameGeometry(), placed);
    auto *restored = run->transparencyDialog().findChild<QSlider *>(QStringLiteral("TrackBar1"));
    QCOMPARE(restored->value(), 180);
    QVERIFY(restored->isEnabled());
}

void TestBrenvikForm::exitWithoutDataFolderReportsTransparencyFirst() {
    // The folder goes before the start, which is silent about it, as missing settings are normal;
    // the saving at exit is what reports it.
    QVERIFY(QDir(settings()).removeRecursively());
    start();
    QVERIFY(shown.empty());
    run.reset();
    // The transparency dialog goes before the main window; each reports its
    // first failing write and skips the rest of its own saving.
    QCOMPARE(shown.size(), std::size_t(2));
    QVERIFY2(shown[0].text.startsWith(QStringLiteral("Cannot create file \"") + settings("AlphaBlend.dll") +
                                      QStringLiteral("\". ")),
             qPrintable(shown[0].text));
    QVERIFY(shown[0].text.endsWith(QLatin1Char('.')));
    QCOMPARE(shown[1].text, QStringLiteral("Unable to write to ") + settings("Settings.ini") + QStringLiteral("."));
    QVERIFY(!QFile::exists(settings()));
}

// ---- commands and selection -------------------------------------------------

void TestBrenvikForm::toolButtonsAndMenuItems() {
    start();
    // The enabled column gives the state without a selection: just the buttons that delete and
    // edit a contact are off.
    struct Button {
        const char *name;
        const char *toolTip;
        const char *statusTip;
        bool enabled;
    };
    // Tool tips are the short part of each hint, the status bar shows the
    // long one; a hint without "|" is both.
    const Button buttons[] = {
        {"ToolButton1", "Новая база контактов", "Новая база контактов", true},
        {"ToolButton2", "Открыть", "Открыть", true},
        {"ToolButton9", "Найти", "Произвести поиск контакта в базе", true},
        {"ToolButton7", "Добавить контакт", "Добавить контакт", true},
        {"ToolButton8", "Удалить контакт", "Удалить контакт", false},
        {"EditData1", "Редактировать контакт", "Редактировать контакт", false},
    };
    for (const Button &b : buttons) {
        QToolButton *tool = button(b.name);
        QVERIFY2(tool, b.name);
        QCOMPARE(tool->toolTip(), QString::fromUtf8(b.toolTip));
        // The status tip is the long part of the hint. It differs from the tool tip for the search
        // button alone, whose hint has two parts.
        QCOMPARE(tool->statusTip(), QString::fromUtf8(b.statusTip));
        QCOMPARE(tool->isEnabled(), b.enabled);
        QVERIFY2(!tool->icon().isNull(), b.name);
    }

    struct Item {
        const char *name;
        const char *text;
    };
    // Items linked to a command show its caption and its shortcut.
    const Item items[] = {
        {"New1", "Новый"},
        {"Open1", "Открыть..."},
        {"Exit1", "Выход"},
        {"NewContact1", "&Добавить контакт...\tIns"},
        {"EditContact1", "Редактировать контакт\tCtrl+E"},
        {"deleteContact1", "Удалить контакт\tDel"},
        {"Find1", "&Найти...\tCtrl+F"},
        {"IndexFile1", "Индексный &файл\tCtrl+I"},
        {"About1", "О программе"},
        {"ErrorSend1", "Сообщить об ошибке"},
        {"AlphBlend1", "Прозрачность..."},
    };
    // The shortcut after the tab is part of the item's text, so it is compared along with the
    // caption. For Exit1 and About1 the text has no such part, and their key sequences are checked
    // on the actions below.
    for (const Item &i : items) {
        QAction *item = action(i.name);
        QVERIFY2(item, i.name);
        QCOMPARE(item->text(), QString::fromUtf8(i.text));
        QVERIFY2(!item->icon().isNull(), i.name);
    }
    QCOMPARE(action("Exit1")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
    QCOMPARE(action("About1")->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F1));
    QCOMPARE(action("actSearch")->toolTip(), QStringLiteral("Найти"));
    // A menu item linked to a command shows its long hint too.
    QCOMPARE(action("Find1")->statusTip(), QStringLiteral("Произвести поиск контакта в базе"));
    QCOMPARE(action("IndexFile1")->statusTip(), QStringLiteral("Показать или спрятать окно \"Индексный файл\""));
    QVERIFY(action("StBarVis1")->isChecked());
    QVERIFY(action("ToolBarVis1")->isChecked());
    // The index window exists from the start but is hidden, so its command is unchecked while the
    // two bars, which are visible, have their marks.
    QVERIFY(!action("actIndexFile")->isChecked());
}

void TestBrenvikForm::selectionEnablesEditAndDelete() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("a"), contact("b")}));
    start();
    showAndActivate();
    // Two commands and the two menu items linked to them. The tool buttons are checked beside
    // them, so a link that is lost on either side shows up.
    const char *followers[] = {"actEditEntry", "actDeleteEntry", "EditContact1", "deleteContact1"};
    auto expectEnabled = [&](bool enabled) {
        for (const char *name : followers)
            QVERIFY2(action(name)->isEnabled() == enabled, name);
        QCOMPARE(button("EditData1")->isEnabled(), enabled);
        QCOMPARE(button("ToolButton8")->isEnabled(), enabled);
    };
    expectEnabled(false);
    clickRow(1);
    expectEnabled(true);
    // A click on the empty part of the list takes the selection away, and with it the commands
    // that need one.
    clickBelowRows();
    QVERIFY(mainList()->selectionModel()->selectedRows().isEmpty());
    expectEnabled(false);

    clickRow(0);
    expectEnabled(true);
    // New clears the list and with it the selection.
    form().New1Click();
    expectEnabled(false);
}

void TestBrenvikForm::noRowLooksSelectedAtStartOrAfterNewAndOpen() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("a"), contact("b")}));
    writeFile(path("other.db"), bytesOf(std::vector{contact("c"), contact("d")}));
    start();
    showAndActivate();
    // The counter passes all drawing on to a fusion style, which gives the test the same focus
    // frame whatever style the desktop has.
    FocusFrameCounter counter(QStyleFactory::create(QStringLiteral("fusion")));
    mainList()->setStyle(&counter);
    // The list as the user comes back to it: Qt makes its first row current.
    // No frames at all, -1, where the list did not get the focus.
    const auto framesDrawn = [&] {
        form().activateWindow();
        if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == &form(); }))
            return -1;
        mainList()->clearFocus();
        mainList()->setFocus();
        if (!mainList()->hasFocus() || !mainList()->currentIndex().isValid())
            return -1;
        counter.frames = 0;
        mainList()->viewport()->repaint();
        return counter.frames;
    };
    QCOMPARE(framesDrawn(), 0);
    QVERIFY(!action("actDeleteEntry")->isEnabled());

    openThroughDialog(path("other.db"));
    QCOMPARE(mainNicks(), (QStringList{"c", "d"}));
    QCOMPARE(framesDrawn(), 0);
    clickRow(1);
    // The clicked row does get its frame. This also proves that the counter sees frames at all,
    // without which the zeros around it would say nothing.
    QCOMPARE(framesDrawn(), 1);

    QTest::keyClick(mainList(), Qt::Key_N, Qt::ControlModifier);
    // New leaves an empty list, which has no row to draw a frame on; the contact is added so that
    // the check has something to look at.
    form().database().AddContact(contact("e"));
    QCOMPARE(form().mainRows().rowCount(), 1);
    QCOMPARE(framesDrawn(), 0);
    QVERIFY(shown.empty());
    // The list must not keep the counter as its style, since the counter is a local object and
    // ends with this function.
    mainList()->setStyle(nullptr);
}

void TestBrenvikForm::commandsDoNothingWithoutSelection() {
    const std::vector records{contact("a"), contact("b")};
    writeFile(path("data.db"), bytesOf(records));
    start();
    showAndActivate();
    // Taken after the start because the start builds the missing index.
    const QByteArray index = readFile(path("data.idb"));
    const bool edited = answerModal<TfmAddEditEntry>(
        [&] { QTest::keyClick(mainList(), Qt::Key_E, Qt::ControlModifier); }, [](TfmAddEditEntry *) {});
    // False means that no edit dialog came up. The empty function above is there just for the case
    // that one does.
    QVERIFY(!edited);
    QTest::keyClick(mainList(), Qt::Key_Delete);
    QCOMPARE(readFile(path("data.db")), bytesOf(records));
    QCOMPARE(readFile(path("data.idb")), index);
    QCOMPARE(mainNicks(), (QStringList{"a", "b"}));
}

void TestBrenvikForm::doubleClickEditsTheRowItHits() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("a", 11, 12, "one"), contact("b", 21, 22, "two")}));
    start();
    showAndActivate();
    ReportListView *list = mainList();
    // The row is taken from the point that was hit. Nothing has been selected before, so the
    // dialog must open on record 1 and not on some earlier selection.
    const QPoint onRow1 = list->visualRect(list->model()->index(1, 0)).center();
    QStringList fields;
    QString title;
    const bool opened =
        answerModal<TfmAddEditEntry>([&] { doubleClick(list->viewport(), onRow1); },
                                     [&](TfmAddEditEntry *dialog) {
                                         title = dialog->windowTitle();
                                         // The four fields in the order nick, uin, password, note,
                                         // as the expected values 21, 22 and two show.
                                         for (const char *name : {"edCPU", "Edit1", "MaskEdit1", "edOS"})
                                             fields << dialog->findChild<QLineEdit *>(QLatin1String(name))->text();
                                         dialog->reject();
                                     });
    QVERIFY(opened);
    QCOMPARE(title, QStringLiteral("Редактировать запись"));
    QCOMPARE(fields, (QStringList{"b", "21", "22", "two"}));

    const QPoint belowRows(20, list->viewport()->height() - 5);
    const bool openedBelow =
        answerModal<TfmAddEditEntry>([&] { doubleClick(list->viewport(), belowRows); }, [](TfmAddEditEntry *) {});
    QVERIFY(!openedBelow);
}

// ---- add, edit, delete ------------------------------------------------------

void TestBrenvikForm::addAppendsAndInsertsAtSortedPlace() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("b", 1, 2, "x"), contact("a", 3, 4, "y")}));
    start();
    showAndActivate();
    // A selection made before the add, to see that the new row does not take it over.
    clickRow(0);
    QString title;
    const bool opened = answerModal<TfmAddEditEntry>([&] { QTest::keyClick(mainList(), Qt::Key_Insert); },
                                                     [&](TfmAddEditEntry *dialog) {
                                                         title = dialog->windowTitle();
                                                         // 2147483647 is the largest signed 32-bit number.
                                                         // The nick b exists already, which puts the entry's
                                                         // place among equal keys to the test.
                                                         fillEntry(dialog, "b", "2147483647", "4294", "Привет");
                                                         pressOk(dialog);
                                                     });
    QVERIFY(opened);
    QVERIFY(shown.empty());
    QCOMPARE(title, QStringLiteral("Добавить новую запись"));
    QCOMPARE(readFile(path("data.db")), bytesOf(std::vector{contact("b", 1, 2, "x"), contact("a", 3, 4, "y"),
                                                            contact("b", 2147483647, 4294, "Привет")}));
    // After every equal key.
    QCOMPARE(readFile(path("data.idb")), bytesOf(std::vector{entry(1, "a"), entry(0, "b"), entry(2, "b")}));
    QCOMPARE(mainNicks(), (QStringList{"b", "a", "b"}));
    QCOMPARE(form().mainRows().cellText(2, 3), QStringLiteral("Привет"));
    QCOMPARE(indexRows(), (QStringList{"a 1", "b 0", "b 2"}));
    // The new row is not selected; the old selection stays.
    const QModelIndexList selected = mainList()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), 0);
}

void TestBrenvikForm::addCancelledChangesNothing() {
    const std::vector records{contact("a")};
    writeFile(path("data.db"), bytesOf(records));
    start();
    const QByteArray index = readFile(path("data.idb"));
    const bool opened = answerModal<TfmAddEditEntry>([&] { action("actAddNewEntry")->trigger(); },
                                                     [&](TfmAddEditEntry *dialog) {
                                                         fillEntry(dialog, "z", "1", "2", "");
                                                         // Escape closes this dialog as a cancel although its
                                                         // fields are filled in.
                                                         QTest::keyClick(dialog, Qt::Key_Escape);
                                                     });
    QVERIFY(opened);
    QCOMPARE(readFile(path("data.db")), bytesOf(records));
    QCOMPARE(readFile(path("data.idb")), index);
    QCOMPARE(mainNicks(), (QStringList{"a"}));
}

void TestBrenvikForm::addWithBadNumberStaysOpenUntilMended() {
    start();
    bool stayedOpen = false;
    QByteArray dataWhileOpen;
    const bool opened = answerModal<TfmAddEditEntry>(
        [&] { action("actAddNewEntry")->trigger(); },
        [&](TfmAddEditEntry *dialog) {
            // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit field can hold.
            // OK must then report the number, keep the dialog open and write nothing.
            fillEntry(dialog, "n", "4294967296", "5", "e");
            pressOk(dialog);
            stayedOpen = dialog->isVisible();
            // Read while the dialog is still open: the data file exists and is empty, so the
            // refused OK wrote no part of the record.
            dataWhileOpen = readFile(path("data.db"));
            dialog->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("7"));
            pressOk(dialog);
        });
    QVERIFY(opened);
    QVERIFY(stayedOpen);
    QCOMPARE(dataWhileOpen, QByteArray());
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("'4294967296' is not a valid integer value."));
    QCOMPARE(readFile(path("data.db")), bytesOf(std::vector{contact("n", 7, 5, "e")}));
    QCOMPARE(readFile(path("data.idb")), bytesOf(std::vector{entry(0, "n")}));
}

// Another program stopped in the middle of a list holds the add off for the
// limit, under the wait cursor; nothing changes, and the dialog opens again
// with what was typed, for another try.
void TestBrenvikForm::addHeldOffByAReaderKeepsWhatWasTyped() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("a")}));
    start();
    const QByteArray index = readFile(path("data.idb"));
    const std::string data = localPath(path("data.db"));
    // A second process is needed because a wait within the same process would block the test as
    // well. The child takes a shared lock and then stops itself, so the lock stays held for as
    // long as the child lives.
    auto reader = std::make_unique<brenvik::test::Child>([&] {
        RecordFile file;
        file.openForReading(data, sizeof(TContactEntry), RecordFile::Lock::Shared);
        brenvik::test::stopSelf();
    });
    // Without this wait the add could run before the child has its lock, and would then succeed at
    // once.
    reader->waitUntilStopped();
    // The program's own observer is kept and called first, since it is what sets the cursor. The
    // test notes the cursor afterwards, which gives true at the beginning of the wait and false at
    // its end.
    const auto windowsObserver = lockWaitObserver();
    std::vector<bool> waitCursor;
    setLockWaitObserver([&](bool waiting) {
        windowsObserver(waiting);
        const QCursor *cursor = QGuiApplication::overrideCursor();
        waitCursor.push_back(cursor && cursor->shape() == Qt::WaitCursor);
    });

    QStringList again;
    QByteArray dataWhileAgain;
    std::size_t messagesWhileAgain = 0;
    const bool opened =
        answerModal<TfmAddEditEntry>([&] { action("actAddNewEntry")->trigger(); },
                                     [&](TfmAddEditEntry *dialog) {
                                         fillEntry(dialog, "z", "1", "2", "note");
                                         // Runs once the dialog is shown again.
                                         QTimer::singleShot(0, [&, shownAgain = QPointer<TfmAddEditEntry>(dialog)] {
                                             if (!shownAgain || !shownAgain->isVisible())
                                                 return;
                                             TfmAddEditEntry *dialog = shownAgain;
                                             for (const char *name : {"edCPU", "Edit1", "MaskEdit1", "edOS"})
                                                 again << dialog->findChild<QLineEdit *>(QLatin1String(name))->text();
                                             dataWhileAgain = readFile(path("data.db"));
                                             messagesWhileAgain = shown.size();
                                             // Ending the child frees its lock, so the second OK
                                             // goes through with the fields as they are, without
                                             // typing anything again.
                                             reader->kill();
                                             pressOk(dialog);
                                         });
                                         pressOk(dialog);
                                     });
    // The observer above refers to local variables, so it must not stay installed after this
    // function.
    setLockWaitObserver(windowsObserver);
    QVERIFY(opened);
    QCOMPARE(messagesWhileAgain, std::size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("I/O error 2010: another program is reading the database; nothing was "
                                           "changed, try again."));
    QCOMPARE(waitCursor, (std::vector<bool>{true, false}));
    QCOMPARE(again, (QStringList{"z", "1", "2", "note"}));
    QCOMPARE(dataWhileAgain, bytesOf(std::vector{contact("a")}));
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(readFile(path("data.db")), bytesOf(std::vector{contact("a"), contact("z", 1, 2, "note")}));
    QVERIFY(readFile(path("data.idb")) != index);
}

// Qt numbers a view's rows with an int: a database with more rows than that
// is not shown with a wrapped count but refused with a message, and an add
// past it is refused. With the limit lowered by its seam to 3.
void TestBrenvikForm::theListsHoldNoMoreRowsThanTheViewsCanNumber() {
    // The destructor resets the limit however the test ends, since a failed check returns early
    // and the lowered limit would otherwise reach the tests after this one.
    struct LimitSeam {
        LimitSeam() { useViewRowLimitOf(3); }
        ~LimitSeam() { useViewRowLimitOf(0); }
    } seam;
    const QString full = QStringLiteral("I/O error 2015: the program's lists can show at most 3 contacts.");
    // Four records against a limit of three: the database is refused as a whole, and no list shows
    // a part of it.
    writeFile(path("data.db"), bytesOf(std::vector{contact("a"), contact("b"), contact("c"), contact("d")}));
    start();
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].text, full);
    QCOMPARE(form().mainRows().rowCount(), 0);
    QCOMPARE(form().indexRows().rowCount(), 0);

    run.reset();
    shown.clear();
    const QByteArray three = bytesOf(std::vector{contact("a"), contact("b"), contact("c")});
    writeFile(path("data.db"), three);
    // The index of the refused database may lie here. With it removed, the second start builds one
    // for the three records.
    QFile::remove(path("data.idb"));
    start();
    QVERIFY(shown.empty());
    QCOMPARE(form().mainRows().rowCount(), 3);
    const QByteArray index = readFile(path("data.idb"));
    const bool opened = answerModal<TfmAddEditEntry>([&] { action("actAddNewEntry")->trigger(); },
                                                     [&](TfmAddEditEntry *dialog) {
                                                         fillEntry(dialog, "z", "1", "2", "");
                                                         pressOk(dialog);
                                                     });
    QVERIFY(opened);
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].text, full);
    // The refusal comes before any writing: both files keep their bytes, and the three rows stay.
    QCOMPARE(readFile(path("data.db")), three);
    QCOMPARE(readFile(path("data.idb")), index);
    QCOMPARE(form().mainRows().rowCount(), 3);
}

void TestBrenvikForm::editRewritesRecordAndMovesEntry() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("a"), contact("b"), contact("c"), contact("d")}));
    start();
    showAndActivate();
    clickRow(0);
    const bool opened = answerModal<TfmAddEditEntry>(
        [&] { QTest::keyClick(mainList(), Qt::Key_E, Qt::ControlModifier); },
        [&](TfmAddEditEntry *dialog) {
            // The selected record a becomes a second c. Its entry leaves the first place of the
            // index and moves towards the end, past b.
            dialog->findChild<QLineEdit *>(QStringLiteral("edCPU"))->setText(QStringLiteral("c"));
            dialog->findChild<QLineEdit *>(QStringLiteral("edOS"))->setText(QStringLiteral("заметка"));
            pressOk(dialog);
        });
    QVERIFY(opened);
    QVERIFY(shown.empty());
    QCOMPARE(readFile(path("data.db")),
             bytesOf(std::vector{contact("c", 1, 2, "заметка"), contact("b"), contact("c"), contact("d")}));
    // Before the equal key it met on the way towards the end.
    QCOMPARE(readFile(path("data.idb")),
             bytesOf(std::vector{entry(1, "b"), entry(0, "c"), entry(2, "c"), entry(3, "d")}));
    QCOMPARE(indexRows(), (QStringList{"b 1", "c 0", "c 2", "d 3"}));
    QCOMPARE(mainNicks(), (QStringList{"c", "b", "c", "d"}));
    QCOMPARE(form().mainRows().cellText(0, 3), QStringLiteral("заметка"));
    // The record keeps its number, so the main list keeps its row and the selection; the entry in
    // the index is what moved.
    QCOMPARE(mainList()->selectionModel()->selectedRows().value(0).row(), 0);
}

// The nick is the key of the index. With just a number changed, the entry has no reason to move,
// and the index keeps its bytes.
void TestBrenvikForm::editOfNumbersLeavesIndexAlone() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("b", 1, 2), contact("a", 3, 4)}));
    start();
    showAndActivate();
    const QByteArray index = readFile(path("data.idb"));
    clickRow(1);
    const bool opened = answerModal<TfmAddEditEntry>(
        [&] { action("EditContact1")->trigger(); },
        [&](TfmAddEditEntry *dialog) {
            dialog->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("99"));
            pressOk(dialog);
        });
    QVERIFY(opened);
    QCOMPARE(readFile(path("data.db")), bytesOf(std::vector{contact("b", 1, 2), contact("a", 99, 4)}));
    QCOMPARE(readFile(path("data.idb")), index);
    QCOMPARE(form().mainRows().cellText(1, 1), QStringLiteral("99"));
}

void TestBrenvikForm::deleteKeepsSelectionOnMovedRow_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("nicksAfter");
    QTest::addColumn<QStringList>("indexAfter");
    QTest::addColumn<int>("selectedAfter"); // -1: nothing selected

    // Records 0 bob, 1 carl, 2 alice; the index is alice 2, bob 0, carl 1.
    QTest::newRow("first: the last record moves in")
        << 0 << QStringList{"alice", "carl"} << QStringList{"alice 0", "carl 1"} << 0;
    QTest::newRow("middle") << 1 << QStringList{"bob", "alice"} << QStringList{"alice 1", "bob 0"} << 1;
    // The last record leaves no gap to fill. Its row disappears, and the selection with it, so
    // nothing is selected afterwards.
    QTest::newRow("last: nothing moves") << 2 << QStringList{"bob", "carl"} << QStringList{"bob 0", "carl 1"} << -1;
}

void TestBrenvikForm::deleteKeepsSelectionOnMovedRow() {
    QFETCH(int, row);
    QFETCH(QStringList, nicksAfter);
    QFETCH(QStringList, indexAfter);
    QFETCH(int, selectedAfter);

    writeFile(path("data.db"), bytesOf(std::vector{contact("bob"), contact("carl"), contact("alice")}));
    start();
    showAndActivate();
    clickRow(row);
    QTest::keyClick(mainList(), Qt::Key_Delete);
    QVERIFY(shown.empty());

    QCOMPARE(mainNicks(), nicksAfter);
    QCOMPARE(indexRows(), indexAfter);
    std::vector<TContactEntry> records;
    // The expected records can be made from the nicks alone because the test wrote them with the
    // default numbers.
    for (const QString &nick : nicksAfter)
        records.push_back(contact(nick));
    QCOMPARE(readFile(path("data.db")), bytesOf(records));
    std::vector<TIndexEntry> entries;
    // Takes "alice 0" apart at its blank: the part before it is the key and the part after it the
    // record number. The nicks of this test must therefore have no blank.
    for (const QString &rowText : indexAfter)
        entries.push_back(entry(rowText.section(' ', 1).toUInt(), rowText.section(' ', 0, 0)));
    QCOMPARE(readFile(path("data.idb")), bytesOf(entries));

    const QModelIndexList selected = mainList()->selectionModel()->selectedRows();
    QCOMPARE(selected.isEmpty() ? -1 : selected.first().row(), selectedAfter);
    // Where a record moved in, the selection stays on the row and the commands stay enabled, so a
    // second Delete would take the record that moved there.
    QCOMPARE(action("actEditEntry")->isEnabled(), selectedAfter >= 0);
    QCOMPARE(action("actDeleteEntry")->isEnabled(), selectedAfter >= 0);
}

// ---- New and Open -----------------------------------------------------------

void TestBrenvikForm::newEmptiesFilesAndLists() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("a"), contact("b")}));
    start();
    showAndActivate();
    clickRow(0);
    QTest::keyClick(mainList(), Qt::Key_N, Qt::ControlModifier);
    QVERIFY(shown.empty());
    QCOMPARE(readFile(path("data.db")), QByteArray());
    QCOMPARE(readFile(path("data.idb")), QByteArray());
    QCOMPARE(form().mainRows().rowCount(), 0);
    QCOMPARE(form().indexRows().rowCount(), 0);
    QVERIFY(!action("actDeleteEntry")->isEnabled());

    // The tool button runs the same command; the files stay open for adds.
    QTest::mouseClick(button("ToolButton1"), Qt::LeftButton);
    QVERIFY(shown.empty());
    // Adds through the database object rather than the dialog, which shows that the files were
    // emptied and not closed.
    form().database().AddContact(contact("c"));
    QCOMPARE(readFile(path("data.db")), bytesOf(std::vector{contact("c")}));
}

// ---- Undo and redo ----------------------------------------------------------

void TestBrenvikForm::expectUndoRedo(bool undo, bool redo) {
    // Both are compared each time, since a step that changes one list of changes often changes the
    // other.
    QCOMPARE(action("Undo1")->isEnabled(), undo);
    QCOMPARE(action("Redo1")->isEnabled(), redo);
}

void TestBrenvikForm::undoAndRedoAreInTheEditMenu() {
    start();
    // Looked up below the menu bar and as a QMenu, since the entry dialog and the About box have
    // fields of the same name.
    auto *edit = form().menuBar()->findChild<QMenu *>(QStringLiteral("Edit1"));
    QVERIFY(edit);
    QStringList names;
    for (QAction *item : edit->actions())
        names << item->objectName();
    // N3 and N2 are the separators. They stand in the list by name, so a separator that moves or
    // goes missing is noticed.
    QCOMPARE(names,
             (QStringList{"Undo1", "Redo1", "N3", "NewContact1", "EditContact1", "deleteContact1", "N2", "Find1"}));
    QCOMPARE(action("Undo1")->text(), QStringLiteral("&Отменить"));
    QCOMPARE(action("Undo1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    QCOMPARE(action("Undo1")->statusTip(), QStringLiteral("Отменить последнее изменение базы"));
    QCOMPARE(action("Redo1")->text(), QStringLiteral("&Вернуть"));
    QCOMPARE(action("Redo1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y));
    QCOMPARE(action("Redo1")->statusTip(), QStringLiteral("Вернуть отменённое изменение базы"));
    // Nothing to take back at start, and the keys do nothing.
    expectUndoRedo(false, false);
}

void TestBrenvikForm::undoAndRedoTakeChangesBackAndSaySo() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("bob"), contact("carl"), contact("alice")}));
    start();
    showAndActivate();
    const QByteArray data = readFile(path("data.db")), index = readFile(path("data.idb"));
    // Nothing has been changed yet, so the key must leave the file alone and bring up no message.
    QTest::keyClick(mainList(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(shown.empty());
    QCOMPARE(readFile(path("data.db")), data);

    clickRow(0);
    QTest::keyClick(mainList(), Qt::Key_Delete);
    // The files as they are after the delete are kept, because the redo must bring back exactly
    // these bytes, not just the same rows.
    const QByteArray deletedData = readFile(path("data.db")), deletedIndex = readFile(path("data.idb"));
    QCOMPARE(mainNicks(), (QStringList{"alice", "carl"}));
    expectUndoRedo(true, false);

    QTest::keyClick(mainList(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(shown.empty());
    QCOMPARE(readFile(path("data.db")), data);
    QCOMPARE(readFile(path("data.idb")), index);
    // The undo returns alice from place 0 to place 2 and bob to place 0, and the index gets its
    // old bytes, equal keys included.
    QCOMPARE(mainNicks(), (QStringList{"bob", "carl", "alice"}));
    QCOMPARE(indexRows(), (QStringList{"alice 2", "bob 0", "carl 1"}));
    // The text comes from the tool tip, which holds it in full; the panel itself has room for its
    // beginning alone.
    QCOMPARE(statusFullText(), QStringLiteral("Отменено: удаление «bob»"));
    // The narrow panel ends the text in an ellipsis.
    QVERIFY(statusText().startsWith(QStringLiteral("Отменено")));
    expectShownCutShort();
    expectUndoRedo(false, true);

    QTest::keyClick(mainList(), Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(shown.empty());
    QCOMPARE(readFile(path("data.db")), deletedData);
    QCOMPARE(readFile(path("data.idb")), deletedIndex);
    QCOMPARE(mainNicks(), (QStringList{"alice", "carl"}));
    QCOMPARE(statusFullText(), QStringLiteral("Возвращено: удаление «bob»"));
    expectUndoRedo(true, false);

    // An edit through the dialog, taken back; then a new change clears the
    // redo list and the panel.
    clickRow(1);
    QVERIFY(answerModal<TfmAddEditEntry>([&] { action("actEditEntry")->trigger(); },
                                         [&](TfmAddEditEntry *dialog) {
                                             fillEntry(dialog, "Вася", "5", "6", "");
                                             pressOk(dialog);
                                         }));
    QCOMPARE(mainNicks(), (QStringList{"alice", "Вася"}));
    action("Undo1")->trigger();
    QCOMPARE(mainNicks(), (QStringList{"alice", "carl"}));
    QCOMPARE(readFile(path("data.db")), deletedData);
    QCOMPARE(readFile(path("data.idb")), deletedIndex);
    QCOMPARE(statusFullText(), QStringLiteral("Отменено: изменение «carl»"));
    // The redone delete can be undone and the edit just taken back can be done again, so both
    // commands are on. The add that follows leaves the undo alone.
    expectUndoRedo(true, true);
    QVERIFY(answerModal<TfmAddEditEntry>([&] { action("actAddNewEntry")->trigger(); },
                                         [&](TfmAddEditEntry *dialog) {
                                             fillEntry(dialog, "Петя", "1", "2", "");
                                             pressOk(dialog);
                                         }));
    expectUndoRedo(true, false);
    QCOMPARE(statusFullText(), QString());
    action("Undo1")->trigger();
    QCOMPARE(statusFullText(), QStringLiteral("Отменено: добавление «Петя»"));
    QVERIFY(shown.empty());
}

// The restored index is compared byte for byte. Its two entries for b stand as 2, 0, an order that
// sorting by key alone would not settle.
void TestBrenvikForm::undoOfNewGivesBackBothFiles() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("b"), contact("a"), contact("b")}));
    start();
    showAndActivate();
    const QByteArray data = readFile(path("data.db")), index = readFile(path("data.idb"));
    QTest::keyClick(mainList(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(readFile(path("data.db")), QByteArray());
    expectUndoRedo(true, false);
    QTest::keyClick(mainList(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(shown.empty());
    QCOMPARE(readFile(path("data.db")), data);
    QCOMPARE(readFile(path("data.idb")), index);
    QCOMPARE(mainNicks(), (QStringList{"b", "a", "b"}));
    QCOMPARE(indexRows(), (QStringList{"a 1", "b 2", "b 0"}));
    QCOMPARE(statusFullText(), QStringLiteral("Отменено: очистка базы"));
    QTest::keyClick(mainList(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(mainNicks(), QStringList());
    QCOMPARE(readFile(path("data.idb")), QByteArray());
    QCOMPARE(statusFullText(), QStringLiteral("Возвращено: очистка базы"));
}

void TestBrenvikForm::openClearsTheUndoHistory() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("a"), contact("b")}));
    writeFile(path("other.db"), bytesOf(std::vector{contact("other")}));
    start();
    showAndActivate();
    // Two changes and one undo leave something in both directions, so the open below can be seen
    // to clear both.
    clickRow(0);
    QTest::keyClick(mainList(), Qt::Key_Delete);
    QTest::keyClick(mainList(), Qt::Key_N, Qt::ControlModifier);
    action("Undo1")->trigger();
    expectUndoRedo(true, true);

    // A name that is no file leaves the database, and its history, alone.
    openThroughDialog(path("missing.db"));
    QCOMPARE(shown.size(), std::size_t(1));
    // The failed open is counted before and after the good one: the history survives the first and
    // is gone after the second, since its changes belong to the other file.
    expectUndoRedo(true, true);

    openThroughDialog(path("other.db"));
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(mainNicks(), QStringList{"other"});
    expectUndoRedo(false, false);
    // The data file opened is shown in place; its index, missing and built
    // anew, is a list of its own.
    QVERIFY(form().mainRows().inPlace());
    QVERIFY(!form().indexRows().inPlace());
}

void TestBrenvikForm::aFailedUndoIsShownAndTheListsShowTheFiles() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("b"), contact("a")}));
    start();
    showAndActivate();
    const QByteArray data = readFile(path("data.db")), index = readFile(path("data.idb"));
    QTest::keyClick(mainList(), Qt::Key_N, Qt::ControlModifier);

    // The disk fills up as the contents go back: the message, and the
    // database as New left it, from which the undo can be tried again.
    faultInjection().arm(6, io::DiskFull);
    action("Undo1")->trigger();
    // Makes sure that the undo really met the fault; otherwise the checks below would judge an
    // undo that had simply worked.
    QVERIFY(faultInjection().fired());
    faultInjection().disarm();
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("Disk full."));
    QCOMPARE(readFile(path("data.db")), QByteArray());
    QCOMPARE(mainNicks(), QStringList());
    QCOMPARE(statusFullText(), QString());
    // The failed undo stays in the list of undos and does not go over to the redos, so the next
    // trigger, with the fault disarmed, repeats the same step.
    expectUndoRedo(true, false);

    action("Undo1")->trigger();
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(readFile(path("data.db")), data);
    QCOMPARE(readFile(path("data.idb")), index);
    QCOMPARE(mainNicks(), (QStringList{"b", "a"}));
}

void TestBrenvikForm::aFailedAddIsTakenBackOrSaysToOpenAgain() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("b"), contact("a")}));
    start();
    const QByteArray data = readFile(path("data.db")), index = readFile(path("data.idb"));
    // Fills in and confirms the Add dialog and tells whether it came up. The outcome of the add
    // itself is read from the messages and the files.
    const auto add = [&](const char *nick) {
        return answerModal<TfmAddEditEntry>([&] { action("actAddNewEntry")->trigger(); },
                                            [&](TfmAddEditEntry *dialog) {
                                                fillEntry(dialog, nick, "1", "2", "");
                                                pressOk(dialog);
                                            });
    };

    // The index cannot grow after the record went in: the record is taken
    // back, and what the message says is all that happened.
    systemFaults().arm(SystemCall::Write, 2, ENOSPC);
    QVERIFY(add("c"));
    systemFaults().disarm();
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("Disk full."));
    QCOMPARE(readFile(path("data.db")), data);
    QCOMPARE(readFile(path("data.idb")), index);
    QCOMPARE(mainNicks(), (QStringList{"b", "a"}));

    // The disk is full for good after the index grew: the entry moved
    // cannot be put back either. The message says to open the database
    // again, and nothing more is written until then.
    systemFaults().arm(SystemCall::Write, 3, ENOSPC, true);
    QVERIFY(add("aa"));
    systemFaults().disarm();
    QCOMPARE(shown.size(), std::size_t(2));
    QCOMPARE(shown[1].text, QStringLiteral("I/O error 2007: the change failed (Disk full) and may have been made; "
                                           "open the database again."));
    // The fault is disarmed by now, so this refusal comes from the program itself, which takes no
    // further change until the database has been opened again.
    QVERIFY(add("z"));
    QCOMPARE(shown.size(), std::size_t(3));
    QCOMPARE(shown[2].text, QStringLiteral("I/O error 103."));
    // Opening the same file again makes it usable. Neither aa nor z is in it, and the index agrees
    // with the two records left.
    openThroughDialog(path("data.db"));
    QCOMPARE(mainNicks(), (QStringList{"b", "a"}));
    QCOMPARE(indexRows(), (QStringList{"a 1", "b 0"}));
}

void TestBrenvikForm::aFailedChangeKeepsWhatCanBeUndone() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("b"), contact("a"), contact("c")}));
    start();
    showAndActivate();
    const QByteArray data = readFile(path("data.db")), index = readFile(path("data.idb"));
    clickRow(0);
    QTest::keyClick(mainList(), Qt::Key_Delete);
    const QByteArray deletedData = readFile(path("data.db")), deletedIndex = readFile(path("data.idb"));
    // After the first delete c has moved into row 0 and is selected, so this key deletes c. The
    // undo brings c back, which leaves one change to undo and one to redo.
    QTest::keyClick(mainList(), Qt::Key_Delete);
    action("Undo1")->trigger();
    expectUndoRedo(true, true);

    // The disk is full for an add: taken back, it changed nothing. The
    // delete before it can still be taken back; what was undone cannot be
    // done again once a change was tried.
    std::uint64_t changes = 0;
    QVERIFY(answerModal<TfmAddEditEntry>([&] { action("actAddNewEntry")->trigger(); },
                                         [&](TfmAddEditEntry *dialog) {
                                             fillEntry(dialog, "d", "1", "2", "");
                                             // Noted after the fields are filled and just before
                                             // the fault is armed, so that the later comparison
                                             // counts the add's own writing.
                                             changes = fileChangesMade();
                                             // In the index, after the record went in.
                                             faultInjection().arm(8, io::DiskFull);
                                             pressOk(dialog);
                                         }));
    QVERIFY(faultInjection().fired());
    // Without this check, an add that failed before writing anything would pass as one that was
    // taken back.
    QVERIFY2(fileChangesMade() > changes, "the add wrote before it failed");
    faultInjection().disarm();
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("Disk full."));
    QCOMPARE(readFile(path("data.db")), deletedData);
    QCOMPARE(readFile(path("data.idb")), deletedIndex);
    // The redo is gone although the add changed nothing in the end; the earlier delete is still
    // there to be undone, which the next step does.
    expectUndoRedo(true, false);
    action("Undo1")->trigger();
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(readFile(path("data.db")), data);
    QCOMPARE(readFile(path("data.idb")), index);
}

void TestBrenvikForm::openChoosesDataFile_data() {
    QTest::addColumn<QStringList>("files"); // each holds one contact named after the file
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("opened"); // empty: refused, the old database stays
    QTest::addColumn<QString>("message");

    // The rows cover three cases: a data file chosen directly, an index from which the data file
    // is found in the order .lif, .db, no extension, and choices that are refused.
    QTest::newRow("data file") << QStringList{"x.lif"} << "x.lif"
                               << "x.lif"
                               << "";
    QTest::newRow("data file with any extension") << QStringList{"x.dat"} << "x.dat"
                                                  << "x.dat"
                                                  << "";
    // All three candidates exist, so the row shows which one is preferred; the two rows after it
    // take the winner away one at a time.
    QTest::newRow("index: .lif first") << QStringList{"x.lif", "x.db", "x"} << "x.idb"
                                       << "x.lif"
                                       << "";
    QTest::newRow("index: then .db") << QStringList{"x.db", "x"} << "x.idb"
                                     << "x.db"
                                     << "";
    QTest::newRow("index: then no extension") << QStringList{"x"} << "x.idb"
                                              << "x"
                                              << "";
    QTest::newRow("index alone is refused")
        << QStringList{} << "x.idb"
        << ""
        << "Файл x.idb — индекс базы контактов, а рядом с ним нет её файла x.lif, x.db или x.";
    // The index of a data file replaces its extension, so x.y goes with x.idb. Its existence does
    // not make it the data file of x.y.idb.
    QTest::newRow("index of a name with a dot is not that name's")
        << QStringList{"x.y"} << "x.y.idb"
        << ""
        << "Файл x.y.idb — индекс базы контактов, а рядом с ним нет её файла x.y.lif, x.y.db или x.y.";
    QTest::newRow("a missing file is not found") << QStringList{} << "nothing.lif"
                                                 << ""
                                                 << "File not found.";
}

void TestBrenvikForm::openChoosesDataFile() {
    QFETCH(QStringList, files);
    QFETCH(QString, chosen);
    QFETCH(QString, opened);
    QFETCH(QString, message);

    writeFile(path("data.db"), bytesOf(std::vector{contact("old")}));
    for (const QString &file : files)
        writeFile(path(file), bytesOf(std::vector{contact(file)}));
    // An empty index is there in each row. For the rows that open a file with one record it does
    // not fit, so the open has to build it anew.
    writeFile(path("x.idb"), QByteArray());
    start();
    showAndActivate();
    // A selection to lose: a successful open clears it and turns the delete command off, a refused
    // one leaves both as they were.
    clickRow(0);

    openThroughDialog(path(chosen));
    // The refused rows end in this branch. The old database must be not just on display but still
    // open, which the added contact proves.
    if (opened.isEmpty()) {
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].text, message);
        QCOMPARE(mainNicks(), QStringList{"old"});
        QCOMPARE(indexRows(), QStringList{"old 0"});
        QVERIFY(action("actDeleteEntry")->isEnabled());
        // The database that stays is still open for changes.
        form().database().AddContact(contact("new"));
        QCOMPARE(readFile(path("data.db")), bytesOf(std::vector{contact("old"), contact("new")}));
        return;
    }
    QVERIFY(shown.empty());
    QCOMPARE(mainNicks(), QStringList{opened});
    QCOMPARE(indexRows(), QStringList{opened + " 0"});
    QVERIFY(!action("actDeleteEntry")->isEnabled());
    // The index belongs to the opened data file and was built beside it.
    QString indexName = opened.section('.', 0, 0) + ".idb";
    // The single record is number 0 and is named after its file, so this also shows that the right
    // candidate was opened.
    QCOMPARE(readFile(path(indexName)), bytesOf(std::vector{entry(0, opened)}));
    // The old database is closed and left as it was.
    QCOMPARE(readFile(path("data.db")), bytesOf(std::vector{contact("old")}));
}

void TestBrenvikForm::openOfADataFileThatIsItsOwnIndexIsRefused() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("old")}));
    const QByteArray records = bytesOf(std::vector{contact("b"), contact("a")});
    writeFile(path("y.lif"), records);
    // The index name is a link to the data file itself. Building the index through it would
    // overwrite the contacts, so the open has to refuse before it writes, and the records are
    // compared afterwards.
    QVERIFY(QFile::link(QStringLiteral("y.lif"), path("y.idb")));
    start();
    showAndActivate();
    openThroughDialog(path("y.lif"));
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].text, "Index file '" + path("y.idb") + "' is the data file '" + path("y.lif") + "' itself.");
    QCOMPARE(readFile(path("y.lif")), records);
    QCOMPARE(mainNicks(), QStringList{"old"});
    QCOMPARE(indexRows(), QStringList{"old 0"});
}

// Goes through the tool button and leaves the dialog by its cancel; the rows and the selection
// must be the same as before.
void TestBrenvikForm::openCancelledChangesNothing() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("a"), contact("b")}));
    start();
    showAndActivate();
    clickRow(1);
    const bool opened = answerModal<QFileDialog>([&] { QTest::mouseClick(button("ToolButton2"), Qt::LeftButton); },
                                                 [](QFileDialog *dialog) { dialog->reject(); });
    QVERIFY(opened);
    QVERIFY(shown.empty());
    QCOMPARE(mainNicks(), (QStringList{"a", "b"}));
    QCOMPARE(mainList()->selectionModel()->selectedRows().value(0).row(), 1);
}

void TestBrenvikForm::openFromMenuAndKey() {
    writeFile(path("one.lif"), bytesOf(std::vector{contact("one")}));
    writeFile(path("two.lif"), bytesOf(std::vector{contact("two")}));
    start();
    showAndActivate();
    // The trigger replaces the direct call, so the key and the menu item are what brings the
    // dialog up here.
    openThroughDialog(path("one.lif"), [this] { QTest::keyClick(mainList(), Qt::Key_O, Qt::ControlModifier); });
    QCOMPARE(mainNicks(), QStringList{"one"});
    openThroughDialog(path("two.lif"), [this] { action("Open1")->trigger(); });
    QCOMPARE(mainNicks(), QStringList{"two"});
    QVERIFY(shown.empty());
    // The last choice is offered again.
    QString offered;
    answerModal<QFileDialog>([this] { action("Open1")->trigger(); },
                             [&](QFileDialog *dialog) {
                                 // Read from a third showing, which is then cancelled, so the last
                                 // choice is seen without opening it again.
                                 offered = dialog->selectedFiles().value(0);
                                 dialog->reject();
                             });
    QCOMPARE(QFileInfo(offered).fileName(), QStringLiteral("two.lif"));
}

void TestBrenvikForm::openDialogIsRussian() {
    start();
    showAndActivate();
    QStringList texts;
    // A positive number means that a column is too narrow by that many pixels.
    QList<int> roomNeeded; // of the size, type and date columns, less their width
    const bool opened = answerModal<QFileDialog>(
        [this] { form().Open1Click(); },
        [&](QFileDialog *dialog) {
            texts << dialog->windowTitle();
            // A Russian size, type and date in full.
            const auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
            const QFontMetrics metrics(details->font());
            const char *longest[] = {"", "1023 байта", "Файл контактов Brenvik", "22.12.2026 10:37"};
            // Column 0 holds the file name and is left out, which is why the first text is empty.
            // Twelve pixels are added to the width of the text for the space around it.
            for (int c = 1; c < 4; ++c)
                roomNeeded << metrics.horizontalAdvance(QString::fromUtf8(longest[c])) + 12 -
                                  details->header()->sectionSize(c);
            for (const QLabel *label : dialog->findChildren<QLabel *>())
                texts << label->text();
            for (const QPushButton *b : dialog->findChildren<QPushButton *>())
                texts << b->text();
            for (const QToolButton *b : dialog->findChildren<QToolButton *>())
                texts << b->toolTip();
            for (const QTreeView *view : dialog->findChildren<QTreeView *>())
                for (int c = 0; c < view->model()->columnCount(); ++c)
                    texts << view->model()->headerData(c, Qt::Horizontal).toString();
            dialog->reject();
        });
    QVERIFY(opened);
    // Texts and widths are gathered while the dialog is open and judged after it has closed,
    // because a failed check inside the function would return before reject() and leave the dialog
    // standing.
    for (const int lacking : roomNeeded)
        QVERIFY(lacking <= 0);
    QCOMPARE(texts.value(0), QStringLiteral("Открыть"));
    // Guards the loop below, which would pass without a word if the searches for labels and
    // buttons had found next to nothing.
    QVERIFY(texts.size() > 10);
    // Each text is copied, so that the mnemonic mark can be removed from it before the check
    // without touching the list.
    for (QString text : texts)
        QVERIFY2(brenvik::test::isRussianText(text.remove(QLatin1Char('&'))), qPrintable(text));
}

void TestBrenvikForm::firstOpenStartsInTheCurrentFolder() {
    start();
    showAndActivate();
    QString folder;
    // A value the name field cannot be expected to have: if the dialog never came up, the
    // comparison with an empty name fails.
    QString name = QStringLiteral("<not seen>");
    answerModal<QFileDialog>([this] { form().Open1Click(); },
                             [&](QFileDialog *dialog) {
                                 folder = dialog->directory().absolutePath();
                                 name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
                                 dialog->reject();
                             });
    QCOMPARE(folder, QDir(dir->path()).absolutePath());
    QCOMPARE(name, QString());
}

void TestBrenvikForm::completionListLetsGoOfTheKeyboard() {
    // Two names with the same beginning, so that the typed "ab" gives a list to choose from.
    writeFile(path("abc.lif"), bytesOf(std::vector{contact("abc")}));
    writeFile(path("abd.lif"), bytesOf(std::vector{contact("abd")}));
    start();
    showAndActivate();
    bool listShown = false;
    QString chosen;
    answerModal<QFileDialog>([this] { form().Open1Click(); },
                             [&](QFileDialog *dialog) {
                                 auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                                 // Completion offers its list only in the active window.
                                 // Completion offers its list only in the active window, and
                                 // only from names of the folder read so far (it is read in the
                                 // background).
                                 auto *files = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
                                 if (!QTest::qWaitFor([&] {
                                         return QApplication::activeWindow() == dialog &&
                                                files->model()->rowCount(files->rootIndex()) >= 2;
                                     }))
                                     return;
                                 QTest::keyClicks(name, "ab");
                                 // The popup comes up on its own time, so it is waited for, up to
                                 // five seconds. If it does not come, the flag stays false and the
                                 // test fails after the dialog.
                                 listShown = QTest::qWaitFor([] { return QApplication::activePopupWidget(); }, 5000);
                                 if (!listShown)
                                     return;
                                 QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Down);
                                 QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Return);
                                 chosen = name->text();
                             });
    QVERIFY(listShown);
    // Enter took the name the list offered and opened it.
    QVERIFY(chosen.startsWith(QStringLiteral("ab")));
    // Cuts off ".lif", as the contact in each file bears the file's name without it.
    QCOMPARE(mainNicks(), QStringList{chosen.chopped(4)});
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    // The keys reach the main window again, once it is active.
    form().activateWindow();
    QVERIFY(QTest::qWaitFor([this] { return QApplication::activeWindow() == &form(); }));
    QVERIFY(answerModal<TfmAddEditEntry>([this] { QTest::keyClick(mainList(), Qt::Key_Insert); },
                                         [](TfmAddEditEntry *dialog) { dialog->reject(); }));
}

void TestBrenvikForm::openDialogKeepsNothingInTheToolkitsSettings() {
    // Hidden entries count as well. The folder is the test's own place for the toolkit's settings,
    // and an empty list means that nothing was written there.
    const auto configFiles = [this] {
        return QDir(configHome.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    writeFile(path("one.lif"), bytesOf(std::vector{contact("one")}));
    // A run that never opens the dialog, then one that does.
    start();
    // This run is ended without the dialog having been opened, so a file written by the start or
    // the exit alone would be found here and not be blamed on the dialog.
    run.reset();
    QCOMPARE(configFiles(), QStringList());
    start();
    showAndActivate();
    openThroughDialog(path("one.lif"));
    QCOMPARE(mainNicks(), QStringList{"one"});
    run.reset();
    QCOMPARE(configFiles(), QStringList());
    // The program's own folder must hold these four files and nothing else. entryList sorts by
    // name, which gives the order of the list.
    QCOMPARE(QDir(settings()).entryList(QDir::Files),
             (QStringList{"AlphaBlend.dll", "AlphaBlendMode.dll", "Settings.ini", "Window.ini"}));
}

// ---- the other windows ------------------------------------------------------

void TestBrenvikForm::indexWindowShowsAndHidesWithCheckMark() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("b"), contact("a")}));
    start();
    showAndActivate();
    TfmIndexFile *window = form().indexWindow();
    QAction *command = action("actIndexFile");
    QCOMPARE(window->windowTitle(), QStringLiteral("Индексный файл"));

    QTest::keyClick(mainList(), Qt::Key_I, Qt::ControlModifier);
    // The command and its menu item share one check mark, so both are looked at after the window
    // has been shown.
    QVERIFY(window->isVisible());
    QVERIFY(command->isChecked());
    QVERIFY(action("IndexFile1")->isChecked());
    auto *list = window->findChild<ReportListView *>(QStringLiteral("lvMain"));
    QCOMPARE(list->model()->rowCount(), 2);
    QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Процессор"));
    QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Индекс"));

    QTest::keyClick(mainList(), Qt::Key_I, Qt::ControlModifier);
    QVERIFY(!window->isVisible());
    QVERIFY(!command->isChecked());

    // Each way of closing the window hides it and clears the check mark.
    const std::function<void()> closers[] = {
        [&] { QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btHide")), Qt::LeftButton); },
        [&] { window->close(); },
    };
    for (const auto &closeWindow : closers) {
        action("IndexFile1")->trigger();
        QVERIFY(window->isVisible());
        QVERIFY(command->isChecked());
        closeWindow();
        QVERIFY(!window->isVisible());
        QVERIFY(!command->isChecked());
        QVERIFY(!action("IndexFile1")->isChecked());
        // Hiding keeps the window and its rows, so the next showing has nothing to load.
        QCOMPARE(list->model()->rowCount(), 2);
    }
}

void TestBrenvikForm::indexWindowKeepsMarginsWhenResized() {
    start();
    TfmIndexFile *window = form().indexWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *list = window->findChild<ReportListView *>(QStringLiteral("lvMain"));
    auto *hide = window->findChild<QPushButton *>(QStringLiteral("btHide"));
    // The list ends 10 pixels from the right edge of a window 419 wide and 37 above the lower edge
    // of one 230 high. At 600 by 400 the same margins give 580 by 353, and the button keeps its
    // size and moves with the corner.
    QCOMPARE(list->geometry(), QRect(10, 10, 399, 183));
    QCOMPARE(hide->geometry(), QRect(334, 204, 75, 25));
    window->resize(600, 400);
    QTRY_COMPARE(list->geometry(), QRect(10, 10, 580, 353));
    QCOMPARE(hide->geometry(), QRect(515, 374, 75, 25));
}

void TestBrenvikForm::indexWindowSelectionFollowsItsEntry() {
    writeFile(path("data.db"), bytesOf(std::vector{contact("b"), contact("d"), contact("f")}));
    start();
    showAndActivate();
    auto *list = form().indexWindow()->findChild<ReportListView *>(QStringLiteral("lvMain"));
    // Wants exactly one selected row that is also the current one, so a selection that moved
    // without the current row, or the other way round, counts as none.
    const auto selectedEntry = [&] {
        const QModelIndexList rows = list->selectionModel()->selectedRows();
        if (rows.size() != 1 || list->currentIndex().row() != rows.first().row())
            return QStringLiteral("<none>");
        return form().indexRows().cellText(rows.first().row(), 0) + QLatin1Char(' ') +
               form().indexRows().cellText(rows.first().row(), 1);
    };
    list->selectRow(1);
    QCOMPARE(selectedEntry(), QStringLiteral("d 1"));

    // Each change, and the entry selected after it: the same one at its new
    // row, until it goes itself.
    const struct {
        const char *change;
        std::function<void()> make;
        const char *selected;
    } steps[] = {
        {"added above", [&] { form().database().AddContact(contact("a")); }, "d 1"},
        {"added below", [&] { form().database().AddContact(contact("e")); }, "d 1"},
        {"moved from below to above", [&] { form().database().EditContact(4, contact("c")); }, "d 1"},
        {"deleted above", [&] { form().database().DeleteContact(0); }, "d 1"},
        {"moved from above to below", [&] { form().database().EditContact(3, contact("g")); }, "d 1"},
        {"itself moved", [&] { form().database().EditContact(1, contact("h")); }, "h 1"},
        {"itself deleted", [&] { form().database().DeleteContact(1); }, "<none>"},
    };
    for (const auto &step : steps) {
        step.make();
        QVERIFY2(selectedEntry() == QLatin1String(step.selected), step.change);
    }
}

void TestBrenvikForm::searchShowsOneModelessWindow() {
    start();
    showAndActivate();
    QTest::keyClick(mainList(), Qt::Key_F, Qt::ControlModifier);
    TfmSearch &search = run->searchDialog();
    QVERIFY(search.isVisible());
    QVERIFY(!search.isModal());
    // Asked for a second time, the search must not make a second window; the count below looks for
    // all of them under the main window.
    action("Find1")->trigger();
    QVERIFY(search.isVisible());
    QCOMPARE(form().findChildren<TfmSearch *>().size(), 1);
}

void TestBrenvikForm::aboutBoxIsModalAndKeepsItsState() {
    start();
    showAndActivate();
    // Shift+F1 and the menu item show the run's one About box, modally; it
    // keeps an edited number between showings.
    const std::function<void()> openers[] = {
        [&] { QTest::keyClick(mainList(), Qt::Key_F1, Qt::ShiftModifier); },
        [&] { action("About1")->trigger(); },
    };
    // Overwritten at each showing. The first opener leaves 42 in the field, and the second finds
    // it there, since both show the same box.
    QString numberSeen;
    for (const auto &open : openers) {
        const bool opened = answerModal<TAboutBrenvik>(open, [&](TAboutBrenvik *box) {
            QCOMPARE(box, &run->aboutBox());
            QVERIFY(box->isModal());
            auto *number = box->findChild<QLineEdit *>(QStringLiteral("Edit1"));
            numberSeen = number->text();
            number->setText(QStringLiteral("42"));
            QTest::mouseClick(box->findChild<QToolButton *>(QStringLiteral("SpeedButton1")), Qt::LeftButton);
            // The box is closed by its own button, and it must be hidden before the function
            // returns, or its modal loop would still be running.
            QVERIFY(!box->isVisible());
        });
        QVERIFY(opened);
    }
    QCOMPARE(numberSeen, QStringLiteral("42"));
    QVERIFY(shown.empty());
}

void TestBrenvikForm::errorReportWithoutMailProgramSaysSo() {
    start();
    action("ErrorSend1")->trigger();
    QCOMPARE(shown.size(), std::size_t(1));
    // A plain message and not an error box: a failed report is told to the user without the
    // error's look.
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Plain);
    QCOMPARE(shown[0].text, QStringLiteral("Авто метод потерпел неудачу."));
}

void TestBrenvikForm::altF4ClosesTheWindow() {
    start();
    showAndActivate();
    QTest::keyClick(mainList(), Qt::Key_F4, Qt::AltModifier);
    // Closing may wait for the caption animation, so the window is given time to disappear.
    QTRY_VERIFY(!form().isVisible());
}

void TestBrenvikForm::showingAndClosingWaitForTheAnimationInTheEventLoop() {
    // Without the animation a window shows at once, and the checks below that it is not yet
    // visible would not hold.
    if (!captionAnimationAvailable())
        QSKIP("no caption animation on this platform");
    start();
    // Showing returns at once; the window appears when the outline has arrived.
    form().show();
    QVERIFY(!form().isVisible());
    form().show(); // asked again meanwhile: still one showing
    QTRY_VERIFY(form().isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    // Closing too: the window stays on the screen while the outline leaves it.
    form().close();
    // The window is still visible right after close(), because the animation runs in the event
    // loop and has not had its turn. The second close() must not start another one or cut the
    // first short.
    QVERIFY(form().isVisible());
    form().close();
    QTRY_VERIFY(!form().isVisible());
    // Shown again later, it animates again.
    form().show();
    QVERIFY(!form().isVisible());
    QTRY_VERIFY(form().isVisible());
}

// ---- window behaviours ------------------------------------------------------

void TestBrenvikForm::makerNameHintsAndSnapping() {
    start();
    showAndActivate();

    // Panel 1 carries the maker's name in the caption gradient colour.
    auto *panel = form().findChild<QWidget *>(QStringLiteral("StatusBar1Panel1"));
    QVERIFY(panel->x() >= 110);
    const QImage image = panel->grab().toImage();
    int gradient = 0;
    // Counts the pixels of exactly this colour. Smoothed edges of the letters have mixed colours
    // and drop out, so the limit is set low.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            gradient += image.pixelColor(x, y) == ActiveCaptionGradient;
    QVERIFY(gradient > 20);

    // Resting on a tool button puts its long hint into panel 0.
    QToolButton *search = button("ToolButton9");
    // The event is made by hand, so the real pointer need not move and the result does not hang on
    // where it happens to rest.
    QEnterEvent enter(QPointF(2, 2), search->mapToGlobal(QPointF(2, 2)), search->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(search, &enter);
    // The panel puts two blanks before a hint, while its tool tip holds the text without them.
    QCOMPARE(statusText(), QStringLiteral("  Произвести поиск контакта в базе"));
    expectShownCutShort();
    QCOMPARE(statusFullText(), QStringLiteral("Произвести поиск контакта в базе"));
    // The hint must not also go into the status bar's own temporary message, which Qt would draw
    // over the panels.
    QVERIFY(form().statusBar()->currentMessage().isEmpty());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(search, &leave);
    QCOMPARE(statusText(), QString());

    // Moved to within 10 pixels of the work area's corner, it lands on it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = form().frameGeometry().size();
    // 6 and 9 pixels are both below 10, so both edges catch and the window moves to the corner
    // with its size unchanged.
    form().move(area.topLeft() + QPoint(6, 9));
    QTRY_COMPARE(form().frameGeometry(), QRect(area.topLeft(), size));
}

void TestBrenvikForm::aDarkPaletteLeavesTheDesignedFace() {
    // A dark desktop: near-black windows, white text.
    const QPalette before = QApplication::palette();
    QPalette dark(QColor(53, 53, 53), QColor(25, 25, 25));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    QApplication::setPalette(dark);
    struct Restore {
        QPalette palette;
        ~Restore() { QApplication::setPalette(palette); }
    } restore{before};

    // The palette is dark before the run is built, so the windows are made under it, as on a dark
    // desktop.
    start();
    showAndActivate();
    // The whole status bar, behind the maker's name too, is the face the
    // name's colour was chosen for.
    QStatusBar *bar = form().statusBar();
    const QImage status = bar->grab().toImage();
    auto *panel = form().findChild<QWidget *>(QStringLiteral("StatusBar1Panel1"));
    const QPoint inside = panel->geometry().topLeft();
    // One point just inside the corner of the maker's panel and three spread over the rest of the
    // bar; all are chosen to miss the letters, whose colour would differ.
    for (const QPoint at : {QPoint(inside.x() + 1, inside.y() + 1), QPoint(status.width() / 2, 2),
                            QPoint(40, status.height() / 2), QPoint(status.width() - 30, status.height() - 3)})
        QCOMPARE(status.pixelColor(at), DesignedFace);

    // The About box's blue and brown on its own face, not on near black.
    TAboutBrenvik &box = run->aboutBox();
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QImage about = box.grab().toImage();
    // Three places on the box's own ground, clear of texts and controls.
    for (const QPoint at : {QPoint(2, 2), QPoint(260, 75), QPoint(100, 140)})
        QCOMPARE(about.pixelColor(at), DesignedFace);
    const auto *name = box.findChild<QLabel *>(QStringLiteral("Label1"));
    QCOMPARE(name->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // Both roles of the label are checked: a blue that is right would still be hard to read if the
    // ground behind it had turned dark.
    QCOMPARE(name->palette().color(QPalette::Window), DesignedFace);
    const auto *number = box.findChild<QLineEdit *>(QStringLiteral("Edit1"));
    QCOMPARE(number->palette().color(QPalette::Base), DesignedFace);
    // Plain texts dark on it.
    QCOMPARE(box.findChild<QLabel *>(QStringLiteral("Label3"))->palette().color(QPalette::WindowText),
             QColor(Qt::black));
    box.hide();
}

QTEST_MAIN(TestBrenvikForm)
#include "test_BrenvikForm.moc"

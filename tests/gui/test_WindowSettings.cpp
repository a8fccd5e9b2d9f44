// The window and view settings on the real main window, with the settings
// folder in a temporary folder.

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "GuiTestSupport.h"
#include "X11Support.h"
#include "core/settings/IniProfile.h"
#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/DataFolder.h"
#include "gui/ErrorBox.h"
#include "gui/WindowSettings.h"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::waitForFrame;

namespace {

// A file that cannot be opened gives a marker text instead of empty bytes, so a failed comparison
// tells a missing file from one that was written empty.
QByteArray readFile(const QString &name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// The bytes go out untranslated, as the file is not opened in text mode: the tests mix CRLF and
// bare LF on purpose. A failing check here returns from this helper only; the calling test is
// marked failed but runs on.
void writeFile(const QString &name, const QByteArray &bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// A test of the window prepares or leaves out the settings folder, builds the window with start(),
// waits for it with showForm(), and calls saveWindowSettings() itself where the exit matters. The
// order counts: files must be in place before start(), and frame sizes mean something only after
// showForm(). The messages the program raises are looked up in shown, where zero entries means a
// quiet run.
class TestWindowSettings : public brenvik::test::ProgramFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstStartWithoutDataFolder();
    void theDesignedOuterSizeWhereTheSettingsAreSkipped();
    void emptyDataFolderGetsBothFilesInTableOrder();
    void storedValuesAreAppliedAsTheyAre_data();
    void storedValuesAreAppliedAsTheyAre();
    void aPlaceOffEveryScreenKeepsItsSizeAtExit();
    void hiddenStatusBarIsRestoredAndClickShowsIt();
    void viewItemsHideBarsAndTheWindowKeepsItsSize();
    void placementSurvivesARestart();
    void aPlacementNearAnEdgeSnapsWithItsOuterSize_data();
    void aPlacementNearAnEdgeSnapsWithItsOuterSize();
    void aRefusedSettingsFileStopsTheRest();
    void aRefusedWindowFileKeepsTheViewSettings();
    void aFifoAsTheWindowFileHoldsNeitherTheStartNorTheExit();
    void settingsComeFromBesideTheExecutable();
    void withoutDataFolderTheUsersFolderIsCreatedAtExit();

private:
    // The main window over the settings in `folder`, data() unless told.
    void start(const QString &folder = {});
    // Needs start() first. Its checks return only from this function, so a window that never
    // appears fails the test without stopping the lines after the call.
    void showForm();
    ViewSettingsTargets targets();
    QString data() const { return dir->path() + QStringLiteral("/Data/"); }
    void makeDataFolder() { QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Data"))); }

    // Owned here and empty until start(). The pointers that targets() hands out belong to this
    // window and die with it.
    std::unique_ptr<TForm1> form;
};

void TestWindowSettings::init() {
    // Each test makes the settings folder itself, or leaves it missing.
    QVERIFY(enterFolder({.settingsFolder = false}));
}

void TestWindowSettings::cleanup() {
    // The window goes before the temporary folder that its settings path lies in.
    form.reset();
    leaveFolder();
}

// A null string, the default argument, selects data(); an empty but non-null string would be
// passed on as it is. The new window is built before the assignment deletes an old one, so a test
// that restarts must reset form first or two windows exist at once.
void TestWindowSettings::start(const QString &folder) {
    form = std::make_unique<TForm1>(DefaultDatabaseName, folder.isNull() ? data() : folder);
}

void TestWindowSettings::showForm() {
    form->show();
    // Where the caption animation is drawn, the window appears once it has arrived.
    QTRY_VERIFY(form->isVisible());
    // Being visible is not enough for the geometry checks. The window must be on the screen and
    // have its frame, or frameGeometry() would still give the size without it; the events left
    // over are then handled before a test measures.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(waitForFrame(form.get()));
    QCoreApplication::processEvents();
}

// Looks the items up afresh by object name on every call, so it stays right after a restart. These
// names are part of what the tests rely on: renaming one in the form ends the program here, rather
// than letting a null pointer be used later.
ViewSettingsTargets TestWindowSettings::targets() {
    ViewSettingsTargets t;
    t.window = form.get();
    t.StBarVis1 = form->findChild<QAction *>(QStringLiteral("StBarVis1"));
    t.ToolBarVis1 = form->findChild<QAction *>(QStringLiteral("ToolBarVis1"));
    t.StatusBar1 = form->findChild<QStatusBar *>(QStringLiteral("StatusBar1"));
    t.ToolBar1 = form->findChild<QToolBar *>(QStringLiteral("ToolBar1"));
    if (!t.StBarVis1 || !t.ToolBarVis1 || !t.StatusBar1 || !t.ToolBar1)
        qFatal("the main window lacks a view item or a bar");
    return t;
}

void TestWindowSettings::firstStartWithoutDataFolder() {
    start();
    showForm();
    QCOMPARE(shown.size(), size_t(0));
    // With nothing stored, the window takes the four default values, not its designed size of 551
    // x 374.
    QCOMPARE(form->frameGeometry(), QRect(262, 234, 342, 264));
    QVERIFY(targets().StBarVis1->isChecked());
    QVERIFY(targets().ToolBarVis1->isChecked());
    QVERIFY(targets().StatusBar1->isVisible());
    QVERIFY(targets().ToolBar1->isVisible());

    // guarded() gives false when the call inside it failed and the error was shown. The text shown
    // ends in a full stop, which the exception's own text lacks, as
    // aRefusedSettingsFileStopsTheRest() checks.
    QVERIFY(!guarded([&] { saveWindowSettings(targets(), data()); }));
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Error);
    QCOMPARE(shown[0].text, QStringLiteral("Unable to write to ") + data() + QStringLiteral("Settings.ini."));
    // A save into a missing "Data" folder fails and must not create it. The user's own settings
    // folder is treated otherwise; see withoutDataFolderTheUsersFolderIsCreatedAtExit().
    QVERIFY(!QFile::exists(dir->path() + QStringLiteral("/Data")));
}

// Only where the creation steps stop before the settings does the window
// keep its designed size: 551 x 374 with its frame, whatever frame the
// window manager gives it.
void TestWindowSettings::theDesignedOuterSizeWhereTheSettingsAreSkipped() {
    makeDataFolder();
    // A folder where the data file should be: the opening fails.
    QVERIFY(QDir(dir->path()).mkdir(QString::fromStdString(DefaultDatabaseName)));
    start();
    // The one message is the failed opening. Only the size is compared below, since the place is
    // not what this test is about.
    QCOMPARE(shown.size(), size_t(1));
    showForm();
    QTRY_COMPARE(form->frameGeometry().size(), QSize(551, 374));
}

void TestWindowSettings::emptyDataFolderGetsBothFilesInTableOrder() {
    makeDataFolder();
    start();
    showForm();
    saveWindowSettings(targets(), data());
    // The comparison is byte for byte, so the order of the keys, the CRLF line ends and the lack
    // of blank lines are all fixed. In the window file left and width come before top and height.
    QCOMPARE(readFile(data() + "Settings.ini"), QByteArray("[Visible]\r\nStBar=1\r\nToolBar=1\r\n"));
    QCOMPARE(readFile(data() + "Window.ini"),
             QByteArray("[position]\r\nleft=262\r\nwidth=342\r\ntop=234\r\nheight=264\r\n"));
}

// An empty byte array means that the file is not written at all, and a key left out of a file
// takes its own default. The frame column holds outer sizes, with the frame.
void TestWindowSettings::storedValuesAreAppliedAsTheyAre_data() {
    QTest::addColumn<QByteArray>("window");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<bool>("statusBar");
    QTest::addColumn<bool>("toolBar");

    // A size the desktop cannot hold gives all four defaults; a place no
    // screen shows, the default place with the size kept. The bars' settings
    // apply either way.
    const QRect defaults(262, 234, 342, 264);
    // The right edge lies at -5000 + 400 = -4600, so nothing of the window shows. The size is kept
    // and both coordinates go to the default, even though top=100 alone would have been fine.
    QTest::newRow("left of -5000, off every screen: the default place")
        << QByteArray("[position]\r\nleft=-5000\r\nwidth=400\r\ntop=100\r\nheight=300\r\n")
        << QByteArray("[Visible]\r\nToolBar=0\r\n") << QRect(262, 234, 400, 300) << true << false;
    QTest::newRow("larger than the desktop: defaults")
        << QByteArray("[position]\r\nleft=0\r\nwidth=2147483647\r\ntop=0\r\nheight=2147483647\r\n") << QByteArray()
        << defaults << true << true;
    // Left plus width is 2147483947, more than a 32-bit int can hold. A sum that wrapped round to
    // a negative number could make the wrong decision here.
    QTest::newRow("left at the end of the integers: the default place")
        << QByteArray("[position]\r\nleft=2147483647\r\nwidth=300\r\n") << QByteArray() << QRect(262, 234, 300, 264)
        << true << true;
    QTest::newRow("taller than the desktop: defaults")
        << QByteArray("[position]\r\nleft=10\r\nwidth=300\r\ntop=10\r\nheight=100000\r\n") << QByteArray() << defaults
        << true << true;
    // Together with the row at -15 this brackets the limit: 25 pixels above the screen the caption
    // counts as lost, 15 pixels above it still counts as reachable.
    QTest::newRow("caption above the screen: the default place")
        << QByteArray("[position]\r\nleft=100\r\nwidth=300\r\ntop=-25\r\nheight=300\r\n") << QByteArray()
        << QRect(262, 234, 300, 300) << true << true;
    QTest::newRow("caption below the screen: the default place")
        << QByteArray("[position]\r\nleft=100\r\nwidth=300\r\ntop=5000\r\nheight=300\r\n") << QByteArray()
        << QRect(262, 234, 300, 300) << true << true;
    QTest::newRow("too large and off every screen: defaults")
        << QByteArray("[position]\r\nleft=-5000\r\nwidth=100000\r\ntop=100\r\nheight=300\r\n") << QByteArray()
        << defaults << true << true;
    // A width of 0 is a number, but no usable size, so the stored left=100 is dropped as well.
    // Compare the row with width=abc, where only the width falls back and left=100 stays.
    QTest::newRow("no width: defaults") << QByteArray("[position]\r\nleft=100\r\nwidth=0\r\n") << QByteArray()
                                        << defaults << true << true;
    // The window spans -200 to 100, so 100 pixels of its width are on the screen. That is enough
    // to leave the stored values alone.
    QTest::newRow("caption partly on the screen: unchanged")
        << QByteArray("[position]\r\nleft=-200\r\nwidth=300\r\ntop=-15\r\nheight=200\r\n") << QByteArray()
        << QRect(-200, -15, 300, 200) << true << true;
    QTest::newRow("width not a number") << QByteArray("[position]\r\nleft=100\r\nwidth=abc\r\n") << QByteArray()
                                        << QRect(100, 234, 342, 264) << true << true;
    QTest::newRow("width empty") << QByteArray("[position]\r\nwidth=\r\n") << QByteArray() << QRect(262, 234, 342, 264)
                                 << true << true;
    // Section and key names match in any case, bare LF ends a line, and 0x40 and 0x30 are read as
    // 64 and 48.
    QTest::newRow("hexadecimal and other case")
        << QByteArray("[POSITION]\nLeft=0x40\nTOP=0x30\n") << QByteArray() << QRect(64, 48, 342, 264) << true << true;
    // StBar=2 counts as shown: the bar is hidden by 0, not by everything other than 1.
    QTest::newRow("tool bar hidden, status bar 2")
        << QByteArray() << QByteArray("[Visible]\r\nStBar=2\r\nToolBar=0\r\n") << QRect(262, 234, 342, 264) << true
        << false;
    QTest::newRow("both hidden") << QByteArray() << QByteArray("[visible]\nstbar=0\ntoolbar=0\n")
                                 << QRect(262, 234, 342, 264) << false << false;
}

void TestWindowSettings::storedValuesAreAppliedAsTheyAre() {
    QFETCH(QByteArray, window);
    QFETCH(QByteArray, settings);
    QFETCH(QRect, frame);
    QFETCH(bool, statusBar);
    QFETCH(bool, toolBar);

    makeDataFolder();
    if (!window.isEmpty())
        writeFile(data() + "Window.ini", window);
    if (!settings.isEmpty())
        writeFile(data() + "Settings.ini", settings);
    start();
    // Where the window was put; once shown, the offscreen platform moves a
    // window that is off its screen by its frame when it is resized.
    QCOMPARE(form->pos(), frame.topLeft());
    showForm();

    QCOMPARE(shown.size(), size_t(0));
    // Where a window partly off its screen was put is checked above.
    if (frame.x() >= 0 && frame.y() >= 0)
        QTRY_COMPARE(form->frameGeometry(), frame);
    // The size must hold for the rows with negative coordinates too, which the comparison above
    // leaves out.
    QCOMPARE(form->frameGeometry().size(), frame.size());
    // The check mark and the bar itself are compared separately, since a restored setting has to
    // reach both.
    QCOMPARE(targets().StBarVis1->isChecked(), statusBar);
    QCOMPARE(targets().StatusBar1->isVisible(), statusBar);
    QCOMPARE(targets().ToolBarVis1->isChecked(), toolBar);
    QCOMPARE(targets().ToolBar1->isVisible(), toolBar);
}

// What the window was given is what is saved at exit: the size kept, at the
// default place.
void TestWindowSettings::aPlaceOffEveryScreenKeepsItsSizeAtExit() {
    // The same window file as in the first row of storedValuesAreAppliedAsTheyAre_data(), followed
    // here through to the save.
    makeDataFolder();
    writeFile(data() + "Window.ini", "[position]\r\nleft=-5000\r\nwidth=400\r\ntop=100\r\nheight=300\r\n");
    start();
    showForm();
    QTRY_COMPARE(form->frameGeometry(), QRect(262, 234, 400, 300));
    saveWindowSettings(targets(), data());
    QCOMPARE(readFile(data() + "Window.ini"),
             QByteArray("[position]\r\nleft=262\r\nwidth=400\r\ntop=234\r\nheight=300\r\n"));
}

void TestWindowSettings::hiddenStatusBarIsRestoredAndClickShowsIt() {
    makeDataFolder();
    // ToolBar is left out on purpose: it takes its default of shown and is added to the file by
    // the save below.
    writeFile(data() + "Settings.ini", "[Visible]\r\nStBar=0\r\n");
    start();
    showForm();
    QVERIFY(!targets().StBarVis1->isChecked());
    QVERIFY(!targets().StatusBar1->isVisible());

    // One click on the menu item: ticked and shown.
    auto *view = form->findChild<QMenu *>(QStringLiteral("View1"));
    QVERIFY(view);
    // popup() returns at once, where exec() would wait for a choice and never reach the click. The
    // menu must be exposed before the item's rectangle is asked for, and that rectangle is in the
    // menu's own coordinates, as mouseClick() expects.
    view->popup(form->mapToGlobal(QPoint(0, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(view));
    const QRect item = view->actionGeometry(targets().StBarVis1);
    QTest::mouseClick(view, Qt::LeftButton, {}, item.center());
    QVERIFY(targets().StBarVis1->isChecked());
    QVERIFY(targets().StatusBar1->isVisible());

    // Written back from the check mark, StBar already in its place.
    saveWindowSettings(targets(), data());
    QCOMPARE(readFile(data() + "Settings.ini"), QByteArray("[Visible]\r\nStBar=1\r\nToolBar=1\r\n"));
}

// No settings folder is made, because nothing is saved here.
void TestWindowSettings::viewItemsHideBarsAndTheWindowKeepsItsSize() {
    start();
    showForm();
    const QRect before = form->frameGeometry();
    const ViewSettingsTargets t = targets();
    for (QAction *item : {t.StBarVis1, t.ToolBarVis1}) {
        // Handling events after each change lets the layout settle, so that a window shrinking
        // with its bars would show in the comparison below.
        item->trigger();
        QCoreApplication::processEvents();
    }
    QVERIFY(!t.StatusBar1->isVisible());
    QVERIFY(!t.ToolBar1->isVisible());
    QCOMPARE(form->frameGeometry(), before);
    for (QAction *item : {t.StBarVis1, t.ToolBarVis1})
        item->trigger();
    QVERIFY(t.StatusBar1->isVisible());
    QVERIFY(t.ToolBar1->isVisible());
    QCOMPARE(form->frameGeometry(), before);
}

void TestWindowSettings::placementSurvivesARestart() {
    makeDataFolder();
    start();
    showForm();
    form->move(150, 120);
    // move() places the corner of the frame, while resize() sets the size inside it. Adding to the
    // current inner size makes the outer size grow by the same amount: 342 + 37 = 379 wide and 264
    // + 21 = 285 high.
    form->resize(form->width() + 37, form->height() + 21);
    QTRY_COMPARE(form->frameGeometry(), QRect(150, 120, 342 + 37, 264 + 21));
    const QRect moved = form->frameGeometry();
    targets().StBarVis1->trigger();
    saveWindowSettings(targets(), data());
    // The first window must be gone before the second start, so that what comes back can only come
    // from the files.
    form.reset();

    start();
    showForm();
    QTRY_COMPARE(form->frameGeometry(), moved);
    QVERIFY(!targets().StatusBar1->isVisible());
}

void TestWindowSettings::aPlacementNearAnEdgeSnapsWithItsOuterSize_data() {
    QTest::addColumn<QPoint>("offset"); // of the stored corner from the snapped place
    QTest::newRow("5 px above the bottom edge") << QPoint(0, -5);
    QTest::newRow("7 px right of the left edge") << QPoint(7, 0);
    QTest::newRow("3 px short of the right edge") << QPoint(-3, 0);
    QTest::newRow("on the top edge") << QPoint(0, 0);
}

// The sign of the offset picks the edge: y below 0 the bottom, x above 0 the left, x below 0 the
// right, and no offset the top. The other coordinate keeps its default. In an area of 1024 x 768
// at the origin, the bottom row expects top 768 - 264 = 504 from a stored 499, and the right row
// expects left 1024 - 342 = 682 from a stored 679.
void TestWindowSettings::aPlacementNearAnEdgeSnapsWithItsOuterSize() {
    QFETCH(QPoint, offset);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size(342, 264);
    QPoint snapped(262, 234);
    // The far edges are computed as start plus length, since QRect's bottom() and right() give one
    // pixel less.
    if (offset.y() < 0)
        snapped.setY(area.y() + area.height() - size.height());
    if (offset.x() > 0)
        snapped.setX(area.x());
    if (offset.x() < 0)
        snapped.setX(area.x() + area.width() - size.width());
    if (offset.isNull())
        snapped.setY(area.y());
    // Only the file gets the offset place; the window and the file saved later must both have the
    // snapped one.
    const QPoint stored = snapped + offset;
    makeDataFolder();
    writeFile(data() + "Window.ini", QStringLiteral("[position]\r\nleft=%1\r\nwidth=%2\r\ntop=%3\r\nheight=%4\r\n")
                                         .arg(stored.x())
                                         .arg(size.width())
                                         .arg(stored.y())
                                         .arg(size.height())
                                         .toLatin1());
    start();
    showForm();
    // The window keeps its outer size, whatever frame the window manager gives it.
    QTRY_COMPARE(form->frameGeometry(), QRect(snapped, size));
    // What is saved at exit is what was on the screen.
    saveWindowSettings(targets(), data());
    QCOMPARE(readFile(data() + "Window.ini"),
             QStringLiteral("[position]\r\nleft=%1\r\nwidth=342\r\ntop=%2\r\nheight=264\r\n")
                 .arg(snapped.x())
                 .arg(snapped.y())
                 .toLatin1());
}

void TestWindowSettings::aRefusedSettingsFileStopsTheRest() {
    makeDataFolder();
    // A folder where the file should be cannot be written as a file.
    QVERIFY(QDir(data()).mkdir(QStringLiteral("Settings.ini")));
    start();
    showForm();
    // The exception is caught here directly, not through guarded(), to check its type and its bare
    // text without the full stop.
    try {
        saveWindowSettings(targets(), data());
        QFAIL("no error");
    } catch (const IniWriteError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unable to write to ") + data() + "Settings.ini");
    }
    // The settings file is written first, and its failure ends the save before the window file is
    // touched.
    QVERIFY(!QFile::exists(data() + "Window.ini"));
}

void TestWindowSettings::aRefusedWindowFileKeepsTheViewSettings() {
    makeDataFolder();
    QVERIFY(QDir(data()).mkdir(QStringLiteral("Window.ini")));
    start();
    // The window is not shown in this test: the item's check mark alone decides what is saved.
    targets().ToolBarVis1->trigger();
    QVERIFY(!guarded([&] { saveWindowSettings(targets(), data()); }));
    // One message in all, so the folder in place of the window file was passed over silently at
    // the start and reported only by the save.
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("Unable to write to ") + data() + "Window.ini.");
    QCOMPARE(readFile(data() + "Settings.ini"), QByteArray("[Visible]\r\nStBar=1\r\nToolBar=0\r\n"));
}

void TestWindowSettings::aFifoAsTheWindowFileHoldsNeitherTheStartNorTheExit() {
    makeDataFolder();
    const QString window = data() + QStringLiteral("Window.ini");
    // An ordinary open of a FIFO waits for the other end, for a reader as for a writer, and no
    // other end exists here. Both the start, which reads the file, and the save, which writes it,
    // could therefore hang.
    QCOMPARE(::mkfifo(localPath(window).c_str(), 0600), 0);
    // Should the start or the exit wait on the FIFO, the alarm ends the test
    // program instead of holding the run.
    ::alarm(60);
    start();
    showForm();
    // The FIFO yields no values, so the defaults apply.
    QCOMPARE(form->frameGeometry(), QRect(262, 234, 342, 264));
    QVERIFY(!guarded([&] { saveWindowSettings(targets(), data()); }));
    ::alarm(0);
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("Unable to write to ") + window + QStringLiteral("."));
    // The view settings were written before the window file was refused, so they are kept.
    QCOMPARE(readFile(data() + "Settings.ini"), QByteArray("[Visible]\r\nStBar=1\r\nToolBar=1\r\n"));
}

void TestWindowSettings::settingsComeFromBesideTheExecutable() {
    // A current folder with a "Data" of its own plays no part.
    makeDataFolder();
    // The variable holds for this scope only, and keeps the lookup inside the temporary folder.
    const brenvik::test::ScopedEnv config("XDG_CONFIG_HOME", localPath(dir->filePath(QStringLiteral("config"))));
    const QString app = dir->filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(app));
    QCOMPARE(userSettingsFolderPath(), dir->filePath(QStringLiteral("config/brenvik/")));
    // There is no "Data" beside the executable yet, so the user's folder is chosen. Making one on
    // the next line changes the answer of the same call.
    QCOMPARE(settingsFolderFor(app), userSettingsFolderPath());
    QVERIFY(QDir(app).mkdir(QStringLiteral("Data")));
    QCOMPARE(settingsFolderFor(app), app + QStringLiteral("/Data/"));
    QCOMPARE(dataFolderPath(), settingsFolderFor(QCoreApplication::applicationDirPath()));
}

// Without a "Data" folder the settings live in the user's folder, which the
// first write at exit creates: no error box, the four files there.
void TestWindowSettings::withoutDataFolderTheUsersFolderIsCreatedAtExit() {
    // An empty optional stands for a variable that is not set, which differs from one set to an
    // empty text.
    const std::optional<std::string> unset;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and so gives the
    // same folder under HOME as an unset one.
    const struct {
        std::optional<std::string> xdgConfigHome;
        QString folder;
    } cases[] = {
        {localPath(dir->filePath(QStringLiteral("xdg/config"))), dir->filePath(QStringLiteral("xdg/config/brenvik/"))},
        {std::string("relative"), dir->filePath(QStringLiteral("home/.config/brenvik/"))},
        {unset, dir->filePath(QStringLiteral("home/.config/brenvik/"))},
    };
    // HOME is redirected for all the cases, so that the fallback to .config never reaches the real
    // home folder.
    const brenvik::test::ScopedEnv home("HOME", localPath(dir->filePath(QStringLiteral("home"))));
    for (const auto &c : cases) {
        const brenvik::test::ScopedEnv config("XDG_CONFIG_HOME", c.xdgConfigHome);
        QCOMPARE(userSettingsFolderPath(), c.folder);
        // The folder must be missing at first, or the run below would not prove that it creates
        // it. The run is built and destroyed within its own block, so its exit is over before the
        // files are looked for.
        QVERIFY(!QFile::exists(c.folder));
        { BrenvikRun run(DefaultDatabaseName, userSettingsFolderPath()); }
        QCOMPARE(shown.size(), size_t(0));
        for (const char *name : {"Window.ini", "Settings.ini", "AlphaBlend.dll", "AlphaBlendMode.dll"})
            QVERIFY2(QFile::exists(c.folder + QLatin1String(name)), name);
        QCOMPARE(readFile(c.folder + "Settings.ini"), QByteArray("[Visible]\r\nStBar=1\r\nToolBar=1\r\n"));
        // The second and third cases use the same folder, so without this the third would fail its
        // check that the folder is missing.
        QVERIFY(QDir(c.folder).removeRecursively());
    }
}

// Supplies main() with an application object, which the windows need. The moc file is included
// below because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_MAIN(TestWindowSettings)
#include "test_WindowSettings.moc"

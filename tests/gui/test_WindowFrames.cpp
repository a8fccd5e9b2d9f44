// Each window's frame and border icons as the window manager is told them,
// and what becomes of a maximise the main window has no box for. Offscreen
// the windows' own flags are checked; on an X server the hints on the X
// window too, and with a window manager running (tests/wm/run) what it
// offers and does.

#include <QApplication>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "GuiTestSupport.h"
#include "X11Support.h"
#include "gui/AboutForm.h"
#include "gui/AlphaBlend.h"
#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/ErrorBox.h"
#include "gui/Pictures.h"
#include "gui/uAddEditEntry.h"
#include "gui/uIndexFile.h"
#include "gui/uSearch.h"

using namespace brenvik;
using namespace brenvik::gui;
using namespace brenvik::test;

namespace {

bool contains(const std::vector<uint32_t> &items, xcb_atom_t item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// What the window manager's maximise button does, asked of it as a pager
// asks: the window's state gains both maximised halves.
void askWindowManagerToMaximise(QWidget *window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window->winId());
    message.type = x11Atom("_NET_WM_STATE");
    message.data.data32[0] = 1; // add
    message.data.data32[1] = x11Atom("_NET_WM_STATE_MAXIMIZED_VERT");
    message.data.data32[2] = x11Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    message.data.data32[3] = 2; // from a pager, as the user's own request
    xcb_send_event(x11Connection(), 0, x11RootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(x11Connection());
}

// The Motif window manager hints: which functions the window offers and
// which buttons its frame has.
struct MotifHints {
    enum : uint32_t { Functions = 1, Decorations = 2 };
    enum : uint32_t { FuncMinimise = 8, FuncMaximise = 16, FuncClose = 32 };
    enum : uint32_t { DecorMinimise = 32, DecorMaximise = 64 };
    uint32_t flags = 0, functions = 0, decorations = 0;
};

std::optional<MotifHints> motifHints(QWidget *window) {
    const std::vector<uint32_t> items = x11Property32(static_cast<xcb_window_t>(window->winId()), "_MOTIF_WM_HINTS");
    if (items.size() < 3)
        return std::nullopt;
    return MotifHints{items[0], items[1], items[2]};
}

// Notes whether the window was ever maximised while watched.
class MaximiseWatch : public QObject {
public:
    explicit MaximiseWatch(QWidget *window) : window_(window) { window->installEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == window_ && event->type() == QEvent::WindowStateChange &&
            (window_->windowState() & Qt::WindowMaximized))
            seen = true;
        return false;
    }

private:
    QWidget *window_;
};

struct BorderIcons {
    bool minimise;
    bool maximise;
    bool sizeable;
};

} // namespace

Q_DECLARE_METATYPE(BorderIcons)

class TestWindowFrames : public brenvik::test::ProgramFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void borderIconsAsDesigned_data();
    void borderIconsAsDesigned();
    void aMaximiseOfTheMainWindowIsUndone();
    void everyWindowHasTheProgramsIcon_data();
    void everyWindowHasTheProgramsIcon();

private:
    QWidget *window(const QString &name);

    std::unique_ptr<BrenvikRun> run;
    std::unique_ptr<TfmAddEditEntry> entryDialog;
};

void TestWindowFrames::initTestCase() {
    QVERIFY(setUpProgram());
}

void TestWindowFrames::init() {
    QVERIFY(enterFolder());
    // No window here has anything to say.
    setMessageSink([](const ShownMessage &message) { QFAIL(qPrintable(message.text)); });
    run = std::make_unique<BrenvikRun>(DefaultDatabaseName, dir->filePath(QStringLiteral("Data/")));
    entryDialog = std::make_unique<TfmAddEditEntry>(&run->mainWindow());
}

void TestWindowFrames::cleanup() {
    entryDialog.reset();
    run.reset();
    leaveFolder();
}

QWidget *TestWindowFrames::window(const QString &name) {
    TForm1 &form = run->mainWindow();
    if (name == QLatin1String("main"))
        return &form;
    if (name == QLatin1String("index"))
        return form.indexWindow();
    if (name == QLatin1String("search"))
        return &run->searchDialog();
    if (name == QLatin1String("entry"))
        return entryDialog.get();
    if (name == QLatin1String("transparency"))
        return &run->transparencyDialog();
    if (name == QLatin1String("about"))
        return &run->aboutBox();
    return nullptr;
}

void TestWindowFrames::borderIconsAsDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<BorderIcons>("icons");
    QTest::newRow("main window: minimise, no maximise") << "main" << BorderIcons{true, false, true};
    QTest::newRow("index window: both") << "index" << BorderIcons{true, true, true};
    QTest::newRow("transparency dialog: both") << "transparency" << BorderIcons{true, true, true};
    QTest::newRow("search: close box only") << "search" << BorderIcons{false, false, false};
    QTest::newRow("entry dialog: close box only") << "entry" << BorderIcons{false, false, false};
    QTest::newRow("About box: close box only") << "about" << BorderIcons{false, false, false};
}

void TestWindowFrames::borderIconsAsDesigned() {
    QFETCH(QString, name);
    QFETCH(BorderIcons, icons);
    QWidget *shown = window(name);
    QVERIFY(shown);
    const Qt::WindowFlags flags = shown->windowFlags();
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(bool(flags & Qt::WindowMinimizeButtonHint), icons.minimise);
    QCOMPARE(bool(flags & Qt::WindowMaximizeButtonHint), icons.maximise);
    QCOMPARE(shown->minimumSize() != shown->maximumSize(), icons.sizeable);
    if (!x11Connection())
        return;

    // What the window manager is told on the X window itself.
    const std::optional<MotifHints> hints = motifHints(shown);
    QVERIFY(hints);
    QVERIFY(hints->flags & MotifHints::Functions);
    QVERIFY(hints->functions & MotifHints::FuncClose);
    QCOMPARE(bool(hints->functions & MotifHints::FuncMinimise), icons.minimise);
    QCOMPARE(bool(hints->functions & MotifHints::FuncMaximise), icons.maximise);
    QCOMPARE(bool(hints->decorations & MotifHints::DecorMinimise), icons.minimise);
    QCOMPARE(bool(hints->decorations & MotifHints::DecorMaximise), icons.maximise);
    if (!windowManagerRunning() || icons.sizeable)
        return;

    // A window of fixed size is offered no maximise by any window manager.
    // (openbox offers one on every window that can be resized, whatever the
    // hints say; what the main window does then is the next test's.)
    shown->show();
    const auto window = static_cast<xcb_window_t>(shown->winId());
    QTRY_VERIFY_WITH_TIMEOUT(!x11Property32(window, "_NET_WM_ALLOWED_ACTIONS").empty(), 10000);
    const std::vector<uint32_t> actions = x11Property32(window, "_NET_WM_ALLOWED_ACTIONS");
    QVERIFY(!contains(actions, x11Atom("_NET_WM_ACTION_MAXIMIZE_HORZ")));
    QVERIFY(!contains(actions, x11Atom("_NET_WM_ACTION_MAXIMIZE_VERT")));
    shown->hide();
}

void TestWindowFrames::aMaximiseOfTheMainWindowIsUndone() {
    TForm1 &form = run->mainWindow();
    form.show();
    // Where the caption animation is drawn, the window appears once it has arrived.
    QTRY_VERIFY(form.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(waitForFrame(&form));
    const QRect placed = form.frameGeometry();

    MaximiseWatch watch(&form);
    if (windowManagerRunning())
        askWindowManagerToMaximise(&form);
    else
        form.setWindowState(form.windowState() | Qt::WindowMaximized);
    QTRY_VERIFY_WITH_TIMEOUT(watch.seen, 10000);
    // Back where and as large as it was.
    QTRY_VERIFY_WITH_TIMEOUT(!(form.windowState() & Qt::WindowMaximized), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry(), placed, 10000);

    // A window with a maximise box stays maximised.
    TfmIndexFile *index = form.indexWindow();
    index->show();
    QVERIFY(QTest::qWaitForWindowExposed(index));
    MaximiseWatch indexWatch(index);
    if (windowManagerRunning())
        askWindowManagerToMaximise(index);
    else
        index->setWindowState(index->windowState() | Qt::WindowMaximized);
    QTRY_VERIFY_WITH_TIMEOUT(indexWatch.seen, 10000);
    QCoreApplication::processEvents();
    QVERIFY(index->windowState() & Qt::WindowMaximized);
}

void TestWindowFrames::everyWindowHasTheProgramsIcon_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ownIcon"); // the index window has one of its own
    QTest::newRow("main window") << "main" << false;
    QTest::newRow("index window") << "index" << true;
    QTest::newRow("transparency dialog") << "transparency" << false;
    QTest::newRow("search") << "search" << false;
    QTest::newRow("entry dialog") << "entry" << false;
    QTest::newRow("About box") << "about" << false;
}

void TestWindowFrames::everyWindowHasTheProgramsIcon() {
    QFETCH(QString, name);
    QFETCH(bool, ownIcon);
    const auto image = [](const QIcon &icon) { return icon.pixmap(32, 32).toImage(); };
    const QImage expected = image(ownIcon ? indexWindowIcon() : programIcon());
    QVERIFY(!expected.isNull());
    // Set on the window itself, not left to the application's.
    QVERIFY(window(name)->testAttribute(Qt::WA_SetWindowIcon));
    QCOMPARE(image(window(name)->windowIcon()), expected);
}

QTEST_MAIN(TestWindowFrames)
#include "test_WindowFrames.moc"

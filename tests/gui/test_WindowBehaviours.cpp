// Edge snapping on a real window, the maker's name panel, the hint relay to
// the status bar and the tool tip settings, offscreen; the snapping and the
// caption animation also on an X server under a window manager
// (tests/wm/run), where every move reaches the window later.

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <memory>

#include "X11Support.h"
#include "gui/WindowBehaviours.h"

using namespace brenvik::gui;
using brenvik::test::waitForFrame;

namespace {

// Each test builds its own window or image, sets the behaviour under test to work on it, drives it
// by moves, resizes or events sent straight to a widget, and reads back geometry, text or pixels.
// Window positions are taken relative to the work area, so the expected values hold for any screen
// origin. What the window system may deliver late is polled with the QTRY macros, while sent
// events take effect before the next line and are compared at once. The animation tests split on
// captionAnimationAvailable(), so a platform skips either one of them or the other two. The tool
// tip tests share the application's style and its single tool tip, so they hide the tip when done.
QRect workArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Every pixel of `image` inside `area` that has exactly `colour`.
int countColour(const QImage &image, const QRect &area, const QColor &colour) {
    int count = 0;
    // QRect's bottom() and right() are the last pixels inside, hence <=. The match is exact, so
    // blended pixels at the edge of a letter are not counted.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour)
                ++count;
    return count;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data fills the
// table for the test of the same name.
class TestWindowBehaviours : public QObject {
    Q_OBJECT
private slots:
    void snapsWhereverTheWindowIsMoved_data();
    void snapsWhereverTheWindowIsMoved();
    void resizingNearAnEdgeMovesTheWholeWindow();
    void aPlacementMadeWhileHiddenIsSnappedOnceShown();
    void captionAnimationIsSkippedOffscreen();
    void captionAnimationRunsFromTheEventLoop();
    void captionAnimationGoesWithItsOwner();
    void makerNameIsBoldTenPointFromThePanelsCorner();
    void longHintsShowInPanelZeroWhileThePointerRests();
    void aLongHintEndsInAnEllipsis();
    void longPartOfAHint_data();
    void longPartOfAHint();
    void toolTipColourAndDelay();
    void toolTipWaitsUntilThePointerRests();
};

// Each row brings at most one edge within reach, so a wrong result points at one side. The rows
// for 10 and 11 px fix the limit: 10 still snaps, 11 stays where it was put.
void TestWindowBehaviours::snapsWhereverTheWindowIsMoved_data() {
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPoint>("expected");
    const QRect area = workArea();
    // The 300 x 200 frame placed here must be over 10 px from the far edges too: the last row
    // needs a work area wider than 510 and higher than 360 px.
    const int farX = area.left() + 200;
    const int farY = area.top() + 150;
    // The window's frame is 300 x 200.
    QTest::newRow("7 px from the left") << QPoint(area.left() + 7, farY) << QPoint(area.left(), farY);
    QTest::newRow("10 px from the left") << QPoint(area.left() + 10, farY) << QPoint(area.left(), farY);
    QTest::newRow("11 px from the left") << QPoint(area.left() + 11, farY) << QPoint(area.left() + 11, farY);
    // A window partly outside the work area is pulled back in, so the distance counts on both
    // sides of the edge.
    QTest::newRow("5 px past the left") << QPoint(area.left() - 5, farY) << QPoint(area.left(), farY);
    QTest::newRow("8 px from the top") << QPoint(farX, area.top() + 8) << QPoint(farX, area.top());
    // x() + width() is used because right() is one pixel less. With a work area from 0 to 800 the
    // window is sent to 490 and must end at 500.
    QTest::newRow("right edge 10 px short")
        << QPoint(area.x() + area.width() - 300 - 10, farY) << QPoint(area.x() + area.width() - 300, farY);
    QTest::newRow("bottom edge 9 px short")
        << QPoint(farX, area.y() + area.height() - 200 - 9) << QPoint(farX, area.y() + area.height() - 200);
    QTest::newRow("far from every edge") << QPoint(farX, farY) << QPoint(farX, farY);
}

void TestWindowBehaviours::snapsWhereverTheWindowIsMoved() {
    QFETCH(QPoint, to);
    QFETCH(QPoint, expected);
    QWidget window;
    new EdgeSnapper(&window);
    // Starts 100 px in from both edges, out of snapping range, so only the later move can snap.
    window.move(workArea().topLeft() + QPoint(100, 100));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Until the window manager has framed the window, frameGeometry() may lack the borders, and
    // the frame size worked out below would be too small.
    QVERIFY(waitForFrame(&window));
    // The outer size 300 x 200, whatever the frame.
    const QSize frame = window.frameGeometry().size() - window.size();
    // resize() sets the size without the frame. With a frame adding 8 x 30, the window is asked
    // for 292 x 170 and its outside measures 300 x 200.
    window.resize(QSize(300, 200) - frame);
    QTRY_COMPARE(window.frameGeometry().size(), QSize(300, 200));

    window.move(to);
    QTRY_COMPARE(window.frameGeometry().topLeft(), expected);
    // Snapping may shift the window but must not stretch it.
    QCOMPARE(window.frameGeometry().size(), QSize(300, 200));
}

// A resize that brings a border near an edge keeps the new size, and the whole window is shifted
// onto the edge. The opposite border therefore moves as well.
void TestWindowBehaviours::resizingNearAnEdgeMovesTheWholeWindow() {
    const QRect area = workArea();
    QWidget window;
    new EdgeSnapper(&window);
    window.move(area.topLeft() + QPoint(100, 100));
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(waitForFrame(&window));
    // The frame's thickness on each side, needed because the checks use outer rectangles while
    // setGeometry() and resize() take the inner one.
    const QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                         window.geometry().top() - window.frameGeometry().top(),
                         window.frameGeometry().right() - window.geometry().right(),
                         window.frameGeometry().bottom() - window.geometry().bottom());

    // The left border dragged to 4 px from the edge: the proposed width
    // stays, and the whole window goes onto the edge.
    const QRect outer = window.frameGeometry();
    // The right border stays put, and the + 1 makes up for right() being inclusive. With the area
    // at 0 and an outer window from 100 to 399, the dragged one starts at 4 and is 396 wide; after
    // snapping it covers 0 to 395.
    const QRect dragged(area.left() + 4, outer.top(), outer.right() - (area.left() + 4) + 1, outer.height());
    window.setGeometry(dragged - frame);
    QTRY_COMPARE(window.frameGeometry(), dragged.translated(-4, 0));

    // The right border dragged to 6 px short of the work area's right edge.
    const QRect now = window.frameGeometry();
    // The left border now lies on the area's left edge. With an 800 px wide area starting at 0
    // this gives 794, and the window must then move 6 px right with that width kept.
    const int wider = area.x() + area.width() - 6 - now.left();
    window.resize(wider - (frame.left() + frame.right()), window.height());
    QTRY_COMPARE(window.frameGeometry().right() + 1, area.x() + area.width());
    QCOMPARE(window.frameGeometry().width(), wider);
}

// Both offsets, 5 and 3 px, are within the limit, so the two axes must snap together.
void TestWindowBehaviours::aPlacementMadeWhileHiddenIsSnappedOnceShown() {
    QWidget window;
    new EdgeSnapper(&window);
    window.move(workArea().topLeft() + QPoint(5, 3));
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.frameGeometry().topLeft(), workArea().topLeft());
    QCOMPARE(window.size(), QSize(300, 200));
}

// Where no animation is drawn, animateCaption() returns false, creates no top-level widget and
// does not call the callback: a caller has to do the final step itself.
void TestWindowBehaviours::captionAnimationIsSkippedOffscreen() {
    if (captionAnimationAvailable())
        QSKIP("this platform draws the animation");
    QObject owner;
    const auto before = QApplication::topLevelWidgets().size();
    bool arrived = false;
    QVERIFY(!animateCaption(&owner, QRect(0, 0, 0, 0), QRect(100, 100, 300, 200), [&] { arrived = true; }));
    QCOMPARE(QApplication::topLevelWidgets().size(), before);
    // Gives a callback that was merely queued the chance to run before its absence is checked.
    QCoreApplication::processEvents();
    QVERIFY(!arrived);
}

void TestWindowBehaviours::captionAnimationRunsFromTheEventLoop() {
    if (!captionAnimationAvailable())
        QSKIP("no animation drawn on this platform");
    QObject owner;
    bool arrived = false;
    QVERIFY(animateCaption(&owner, QRect(0, 0, 0, 0), QRect(100, 100, 300, 200), [&] { arrived = true; }));
    // Back at once, with the outline on its way.
    QVERIFY(!arrived);
    // Finds the outline by object name, since animateCaption() hands back only a bool. It is
    // looked up afresh on each poll because the widget comes and goes while the event loop runs.
    const auto outline = [] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("CaptionAnimation"))
                return widget;
        return static_cast<QWidget *>(nullptr);
    };
    // Polled in the order of events: the outline appears, the callback runs, and the outline is
    // gone in the end. The last step has its own wait, as it need not coincide with the callback.
    QTRY_VERIFY(outline() && outline()->isVisible());
    QTRY_VERIFY(arrived);
    QTRY_VERIFY(!outline());
}

// Destroying the owner cancels the animation: the callback must not run afterwards, and no outline
// may be left behind.
void TestWindowBehaviours::captionAnimationGoesWithItsOwner() {
    if (!captionAnimationAvailable())
        QSKIP("no animation drawn on this platform");
    // Declared outside the block so that it outlives the owner; a late callback would still write
    // to a living variable.
    bool arrived = false;
    {
        QObject owner;
        QVERIFY(animateCaption(&owner, QRect(0, 0, 0, 0), QRect(100, 100, 300, 200), [&] { arrived = true; }));
    }
    // A fixed wait, because polling cannot show that something does not happen.
    QTest::qWait(400);
    QVERIFY(!arrived);
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(widget->objectName() != QLatin1String("CaptionAnimation"));
}

void TestWindowBehaviours::makerNameIsBoldTenPointFromThePanelsCorner() {
    QImage image(400, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPalette palette;
    palette.setColor(QPalette::Button, QColor(212, 208, 200));
    const QFont face(QStringLiteral("DejaVu Sans"), 8);
    // The panel is narrower than the text: nothing clips it.
    const QRect panel(110, 2, 20, 19);
    {
        QPainter painter(&image);
        painter.setFont(face);
        paintMakerName(painter, panel, palette);
    }
    // The expected font keeps the painter's family and changes only weight and size, so the 8
    // point size set above must not show in the result.
    QFont expectedFont = face;
    expectedFont.setBold(true);
    expectedFont.setPointSize(10);
    // Measured for the image, since the pixel size of a 10 point font depends on the resolution of
    // the device drawn on.
    const QFontMetrics metrics(expectedFont, &image);
    const int width = metrics.horizontalAdvance(QStringLiteral("Tervane Inc."));
    const QRect box(panel.topLeft(), QSize(width, metrics.height()));
    QVERIFY(width > panel.width());

    // The text's box on button face, from the panel's corner; nothing else.
    QCOMPARE(image.pixelColor(box.topLeft()), palette.color(QPalette::Button));
    QCOMPARE(image.pixelColor(box.topRight()), palette.color(QPalette::Button));
    // One pixel outside the box on the right, left and top must still be white, which pins the box
    // to the pixel.
    QCOMPARE(image.pixelColor(box.right() + 1, box.top()), QColor(Qt::white));
    QCOMPARE(image.pixelColor(box.left() - 1, box.top()), QColor(Qt::white));
    QCOMPARE(image.pixelColor(box.left(), box.top() - 1), QColor(Qt::white));
    // The whole strip left of the box, over the full image height: 110 x 30, so 3300 white pixels.
    QCOMPARE(countColour(image, QRect(0, 0, box.left(), image.height()), QColor(Qt::white)),
             box.left() * image.height());
    // The letters in the gradient colour, also past the panel's right end.
    QVERIFY(countColour(image, box, ActiveCaptionGradient) > 20);
    // The panel's last column is 129, so this strip runs from 130 to the end of the text box.
    // Clipping to the panel would leave it without letters.
    QVERIFY(countColour(image, QRect(panel.right() + 1, box.top(), box.right() - panel.right(), box.height()),
                        ActiveCaptionGradient) > 10);
    QCOMPARE(ActiveCaptionGradient, QColor(185, 209, 234));
}

// Entering a widget with a hint replaces the panel's text, and leaving puts the former text back,
// unless the program has changed it in between.
void TestWindowBehaviours::longHintsShowInPanelZeroWhileThePointerRests() {
    QMainWindow window;
    auto *panel = new QLabel(QStringLiteral("Индекс перестроен"));
    window.statusBar()->addWidget(panel);
    auto *button = new QToolButton;
    button->setStatusTip(QStringLiteral("Произвести поиск контакта в базе"));
    auto *plain = new QToolButton; // no hint
    auto *central = new QWidget;
    button->setParent(central);
    plain->setParent(central);
    plain->move(50, 0);
    window.setCentralWidget(central);
    new StatusHintRelay(&window, panel);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The events are sent directly to the widget, so the test does not depend on a real pointer,
    // and sendEvent() returns only after they are handled.
    auto enter = [](QWidget *w) {
        QEnterEvent event(QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)), w->mapToGlobal(QPointF(1, 1)));
        QCoreApplication::sendEvent(w, &event);
    };
    auto leave = [](QWidget *w) {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(w, &event);
    };

    enter(button);
    // The relay puts two spaces before the hint.
    QCOMPARE(panel->text(), QStringLiteral("  Произвести поиск контакта в базе"));
    // The hint must not go through the status bar's own temporary message, which would hide the
    // panel.
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
    leave(button);
    QCOMPARE(panel->text(), QStringLiteral("Индекс перестроен"));

    enter(plain);
    QCOMPARE(panel->text(), QStringLiteral("Индекс перестроен"));

    // A text the program puts there meanwhile is not undone on leaving.
    enter(button);
    // Stands for the program clearing the panel while the hint is up. On leaving, the panel must
    // stay empty and not go back to the text saved on entering.
    panel->setText(QString());
    leave(button);
    QCOMPARE(panel->text(), QString());
}

// The first panel is 110 pixels wide: a longer hint ends in "…", not in a
// letter cut in half, and its tool tip holds the whole of it.
void TestWindowBehaviours::aLongHintEndsInAnEllipsis() {
    QMainWindow window;
    auto *panel = new ElidedLabel(QStringLiteral("Индекс"));
    panel->setFixedWidth(110);
    panel->setToolTip(QStringLiteral("Индекс перестроен"));
    window.statusBar()->addWidget(panel);
    auto *button = new QToolButton;
    const QString hint = QStringLiteral("Произвести поиск контакта в базе");
    button->setStatusTip(hint);
    window.setCentralWidget(button);
    new StatusHintRelay(&window, panel);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QEnterEvent enter(QPointF(1, 1), button->mapToGlobal(QPointF(1, 1)), button->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(button, &enter);
    // text() keeps the full hint, while shownText() gives the shortened form that is drawn.
    QCOMPARE(panel->text(), QStringLiteral("  ") + hint);
    const QString shown = panel->shownText();
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    // trimmed() drops the two leading spaces and chopped(1) the ellipsis; what remains must be an
    // unchanged beginning of the hint.
    QVERIFY(hint.startsWith(shown.trimmed().chopped(1)));
    QVERIFY(panel->fontMetrics().horizontalAdvance(shown) <= panel->contentsRect().width());
    QCOMPARE(panel->toolTip(), hint);
    // Drawn as it says: the text in the label's own place and font.
    QImage drawn(panel->size(), QImage::Format_ARGB32_Premultiplied);
    // A copy, so that both images have the same size and format and can be compared pixel by
    // pixel.
    QImage expected = drawn;
    drawn.fill(Qt::white);
    expected.fill(Qt::white);
    panel->render(&drawn);
    // The reference is an ordinary label given the already shortened text. Font, size and palette
    // must match the panel's, or the images would differ for reasons other than the text.
    QLabel same(shown);
    same.setFont(panel->font());
    same.resize(panel->size());
    same.setPalette(panel->palette());
    same.render(&expected);
    QCOMPARE(drawn, expected);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    // A text that fits is drawn whole.
    QCOMPARE(panel->shownText(), QStringLiteral("Индекс"));
    // The panel's own tool tip, replaced by the hint on entering, has to come back together with
    // its text.
    QCOMPARE(panel->toolTip(), QStringLiteral("Индекс перестроен"));
}

// The hint is cut at its first bar, and later bars belong to the long part. An empty part after
// the bar stays empty; only a hint without a bar is used whole.
void TestWindowBehaviours::longPartOfAHint_data() {
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("longPart");
    QTest::newRow("both parts") << QStringLiteral("Найти|Произвести поиск контакта в базе")
                                << QStringLiteral("Произвести поиск контакта в базе");
    QTest::newRow("no bar: the whole hint") << QStringLiteral("Добавить контакт") << QStringLiteral("Добавить контакт");
    QTest::newRow("first bar only") << QStringLiteral("a|b|c") << QStringLiteral("b|c");
    QTest::newRow("empty long part") << QStringLiteral("a|") << QString();
}

void TestWindowBehaviours::longPartOfAHint() {
    QFETCH(QString, hint);
    QFETCH(QString, longPart);
    QCOMPARE(longHint(hint), longPart);
}

void TestWindowBehaviours::toolTipColourAndDelay() {
    installToolTipSettings();
    QStyle *style = QApplication::style();
    // A second call must leave the same style object in place, so the settings can be installed
    // repeatedly, as the next test does.
    installToolTipSettings();
    QCOMPARE(QApplication::style(), style);
    QCOMPARE(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 50);
    QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), QColor(235, 163, 109));

    QWidget window;
    auto *button = new QToolButton(&window);
    button->setToolTip(QStringLiteral("Найти"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    // No pointer move was sent to the button before this request, so the tip must be up as soon as
    // the event is handled.
    QCoreApplication::sendEvent(button, &help);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Найти"));
    // The tool tip belongs to the whole application and would otherwise still be up when the next
    // test starts.
    QToolTip::hideText();
}

void TestWindowBehaviours::toolTipWaitsUntilThePointerRests() {
    installToolTipSettings();
    QWidget window;
    auto *button = new QToolButton(&window);
    button->setToolTip(QStringLiteral("Найти"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QToolTip::hideText();

    // Qt asks 20 ms after the pointer moves on while a tool tip is up; the
    // request comes here at once, well inside the 50 ms.
    QElapsedTimer clock;
    // Started before the move, so the time read later is at least the gap between the two events.
    // A reading under the delay proves that the request came early.
    clock.start();
    const QPointF at(2, 2);
    QMouseEvent move(QEvent::MouseMove, at, button->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &move);
    QHelpEvent help(QEvent::ToolTip, at.toPoint(), button->mapToGlobal(at).toPoint());
    QCoreApplication::sendEvent(button, &help);
    // After a pause this long the tip may rightly be up already, and the check below would fail
    // without cause.
    if (clock.elapsed() >= ToolTipWakeUpDelay)
        QSKIP("the machine paused between the two events");
    QVERIFY(!QToolTip::isVisible());
    // The test sends no second request, so the early one must be put off and answered later, not
    // dropped.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Найти"));
    QToolTip::hideText();
}

QTEST_MAIN(TestWindowBehaviours)
#include "test_WindowBehaviours.moc"

// The About box through its real widgets: look, hover styles, closing, and
// the e-mail label with stand-in xdg-open programs.

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "core/desktop/AboutInfo.h"
#include "core/desktop/MailLink.h"
#include "gui/AboutForm.h"
#include "gui/ErrorBox.h"

using namespace brenvik;
using namespace brenvik::gui;

// Each test, and each row of a data-driven one, runs between init and cleanup, so it starts with a
// new box, an empty helper folder and no messages. Tests reach the box's widgets by object name
// through item(), and whileShown covers what needs the modal loop.
class TestAboutForm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sizeIsHeldAndTheBoxIsSemiTransparent();
    void itemsStandWhereDesigned_data();
    void itemsStandWhereDesigned();
    void facesFallBackToTheirNearestKin();
    void withoutTheRecommendedFontsFacesFallToLiberationSans();
    void numberIsAnOrdinaryEditBoxThatLooksLikeText();
    void linksTurnBoldUnderTheMouse();
    void closeButtonAndCloseBoxEndTheBoxButEscAndEnterDoNot();
    void keepsItsStateAndPlaceBetweenShowings();
    void emailLabelOpensTheAboutMail();
    void emailLabelReportsAFailedOpen_data();
    void emailLabelReportsAFailedOpen();
    void webLabelOpensNothing();

private:
    template <typename T = QWidget>
    T *item(const char *name) {
        // The lookup also fails when the item exists but is not a T. qFatal then ends the whole
        // program, so callers can use the result without a null check.
        T *found = box->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no item %s", name);
        return found;
    }
    // Must be called before the click that should find the program; without it `bin` stays empty
    // and no xdg-open is found.
    void fakeXdgOpen(int status) { brenvik::test::fakeXdgOpen(bin->path(), status); }
    QString xdgOpenArguments() const { return brenvik::test::xdgOpenArguments(bin->path()); }
    // Runs `steps` while the box is shown modally; the box must be closed by
    // then, else it is closed afterwards and the test fails.
    void whileShown(const std::function<void()> &steps);

    std::unique_ptr<TAboutBrenvik> box;
    std::unique_ptr<QTemporaryDir> bin;
    std::optional<brenvik::test::ScopedDesktop> desktop;
    std::vector<ShownMessage> shown;
};

void TestAboutForm::init() {
    bin = std::make_unique<QTemporaryDir>();
    // Only PATH is redirected here, as no data folder is passed. `bin` must exist first, because
    // its path is what PATH is set to.
    desktop.emplace(bin->path());
    shown.clear();
    // Set before the box is built, so that a message shown at any point of its life lands in
    // `shown`.
    setMessageSink([this](const ShownMessage &message) { shown.push_back(message); });
    box = std::make_unique<TAboutBrenvik>();
}

void TestAboutForm::cleanup() {
    // The order is init's in reverse: the box goes while its messages are still caught, and PATH
    // is restored before the folder it names is deleted.
    box.reset();
    setMessageSink({});
    desktop.reset();
    bin.reset();
}

// exec() blocks until the box closes, so the steps are queued first and run from inside its event
// loop. The lambdas may capture locals by reference, because this call does not return before the
// loop ends.
void TestAboutForm::whileShown(const std::function<void()> &steps) {
    bool ran = false;
    QTimer::singleShot(0, this, [&] {
        ran = true;
        if (!QTest::qWaitForWindowExposed(box.get()))
            qWarning("the About box was not exposed");
        // A failing QVERIFY inside the steps returns only from the steps, so the check for a box
        // left open still follows.
        steps();
        if (box->isVisible()) {
            qWarning("the About box is still open");
            // The result -1 marks a box that had to be closed by force. It ends exec(), and the
            // check of `result` below then fails the test instead of letting it hang.
            box->done(-1);
        }
    });
    const int result = box->exec();
    // Catches a box that closed before the queued steps got their turn; otherwise the test would
    // pass without having checked anything.
    QVERIFY(ran);
    QVERIFY(result != -1);
}

void TestAboutForm::sizeIsHeldAndTheBoxIsSemiTransparent() {
    QCOMPARE(box->windowTitle(), QStringLiteral("О программе"));
    QCOMPARE(box->size(), QSize(268, 167));
    QCOMPARE(box->minimumSize(), QSize(268, 167));
    QCOMPARE(box->maximumSize(), QSize(268, 167));
    box->show();
    // With the minimum and maximum size equal, a resize request is clamped back to the one size
    // allowed.
    box->resize(400, 300);
    QCOMPARE(box->size(), QSize(268, 167));
    // Opacity is a fraction from 0 to 1, so it is scaled and rounded before the comparison; 200 of
    // 255 is about 0.784.
    QCOMPARE(qRound(box->windowOpacity() * 255), 200);
    const Qt::WindowFlags flags = box->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // The mask makes one test of three: the check fails if even one of these buttons is offered.
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));
}

// One row per label. An empty hint means no tooltip, and an empty caption means that the label
// stands at its designed x whatever the width of others.
void TestAboutForm::itemsStandWhereDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("designed");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("caption"); // the item it follows on its line

    const QString email = QString::fromUtf8(about::SupportEmail);
    const QString web = QString::fromUtf8(about::WebAddress);
    QTest::newRow("product") << "Label1"
                             << "Brenvik" << QRect(37, 5, 134, 27) << true << ""
                             << "";
    QTest::newRow("edition") << "Label2"
                             << "Professional" << QRect(168, -1, 76, 18) << true << ""
                             << "";
    QTest::newRow("version") << "Label3"
                             << "Версия - " << QRect(16, 40, 56, 13) << true << ""
                             << "";
    // The designed x is exactly where the caption ends: Label3 starts at 16 and is 56 wide, which
    // gives 72.
    QTest::newRow("version number") << "Label4"
                                    << "2.0" << QRect(72, 40, 19, 13) << true << ""
                                    << "Label3";
    QTest::newRow("update") << "Label5"
                            << "Последнее обновление - " << QRect(16, 56, 152, 13) << true << ""
                            << "";
    // Likewise, Label5 starts at 16 and is 152 wide, which gives 168.
    QTest::newRow("update date") << "Label8"
                                 << "27.06.2008" << QRect(168, 56, 65, 13) << true << ""
                                 << "Label5";
    QTest::newRow("author") << "Label9" << QStringLiteral("Автор программы - ") + QString::fromUtf8(about::AuthorName)
                            << QRect(8, 80, 246, 13) << true << QString::fromUtf8(about::AuthorRegion) << "";
    QTest::newRow("e-mail") << "Label7" << email << QRect(16, 96, 82, 13) << false << email << "";
    QTest::newRow("messenger") << "Label10" << QStringLiteral("№ ") + QString::fromUtf8(about::MessengerService) + ":"
                               << QRect(144, 96, 35, 13) << false << ""
                               << "";
    QTest::newRow("web") << "Label6" << web << QRect(152, 118, 80, 13) << false << web << "";
}

void TestAboutForm::itemsStandWhereDesigned() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, designed);
    QFETCH(bool, bold);
    QFETCH(QString, hint);
    QFETCH(QString, caption);
    const auto *label = item<QLabel>(name.toLatin1().constData());
    QCOMPARE(label->text(), text);
    QCOMPARE(label->y(), designed.y());
    if (caption.isEmpty()) {
        QCOMPARE(label->x(), designed.x());
    } else {
        // Where the caption came out wider than designed, the value moves
        // along instead of covering its end.
        const auto *before = item<QLabel>(caption.toLatin1().constData());
        // The larger of the two positions wins. For Label4, designed at 72, a Label3 that came out
        // 60 wide ends at 16 + 60 = 76, so the value is expected at 76; at 50 wide it stays at 72.
        QCOMPARE(label->x(), std::max(designed.x(), before->x() + before->width()));
    }
    QCOMPARE(label->height(), designed.height());
    // A text wider than designed widens its label instead of being cut.
    QVERIFY(label->width() >= designed.width());
    // The size hint follows the font really in use, so this catches cut text that the designed
    // width alone would not show.
    QVERIFY(label->width() >= label->sizeHint().width());
    QCOMPARE(label->font().bold(), bold);
    QCOMPARE(label->toolTip(), hint);
    // Labels stay out of the focus chain, which leaves the number's edit box to take the focus.
    QCOMPARE(label->focusPolicy(), Qt::NoFocus);
}

// QFont::family() gives the name asked for, while QFontInfo gives the face found for it. The test
// therefore checks the requested names and their substitutes everywhere, and the resolved face
// only where the substitute is installed.
void TestAboutForm::facesFallBackToTheirNearestKin() {
    const auto *product = item<QLabel>("Label1");
    QCOMPARE(product->font().family(), QStringLiteral("Comic Sans MS"));
    QCOMPARE(product->font().pixelSize(), 19);
    QCOMPARE(product->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    const auto *edition = item<QLabel>("Label2");
    QCOMPARE(edition->font().family(), QStringLiteral("Palatino Linotype"));
    QCOMPARE(edition->font().pixelSize(), 13);
    QCOMPARE(edition->cursor().shape(), Qt::ArrowCursor);

    // Where the fonts of the build's package list are installed, those are
    // the faces drawn.
    QVERIFY(QFont::substitutes(QStringLiteral("Comic Sans MS"))
                .contains(QStringLiteral("Comic Neue"), Qt::CaseInsensitive));
    QVERIFY(
        QFont::substitutes(QStringLiteral("Palatino Linotype")).contains(QStringLiteral("P052"), Qt::CaseInsensitive));
    // (Two foundries may ship P052: the database then names it "P052 [urw]".)
    const QStringList families = QFontDatabase::families();
    // The pattern accepts the bare name or the name followed by a foundry in brackets, but not a
    // longer family name such as "Comic Neue Angular".
    if (!families.filter(QRegularExpression(QStringLiteral("^Comic Neue( \\[|$)"))).isEmpty())
        QVERIFY(QFontInfo(product->font()).family().startsWith(QStringLiteral("Comic Neue")));
    if (!families.filter(QRegularExpression(QStringLiteral("^P052( \\[|$)"))).isEmpty())
        QVERIFY(QFontInfo(edition->font()).family().startsWith(QStringLiteral("P052")));
}

// ctest runs this case again with a FONTCONFIG_FILE that holds only the fonts
// the package depends on (fonts-without-recommends.conf); with every font
// installed there is nothing to see.
void TestAboutForm::withoutTheRecommendedFontsFacesFallToLiberationSans() {
    if (qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"))
        QSKIP("needs a FONTCONFIG_FILE without the recommended fonts");
    // First makes sure that the configuration really hides the preferred faces. If one were still
    // present, the comparisons below would say nothing about the last fallback.
    const QStringList families = QFontDatabase::families();
    for (const char *recommended : {"Comic Neue", "P052", "TeX Gyre Pagella", "URW Palladio L", "Nimbus Sans"})
        QVERIFY2(families.filter(QRegularExpression(QStringLiteral("^%1( \\[|$)").arg(QLatin1String(recommended))))
                     .isEmpty(),
                 recommended);
    QVERIFY(families.contains(QStringLiteral("Liberation Sans")));
    QCOMPARE(QFontInfo(item<QLabel>("Label1")->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(QFontInfo(item<QLabel>("Label2")->font()).family(), QStringLiteral("Liberation Sans"));
}

void TestAboutForm::numberIsAnOrdinaryEditBoxThatLooksLikeText() {
    auto *number = item<QLineEdit>("Edit1");
    const auto *caption = item<QLabel>("Label10");
    // Like the other values, the box moves right when its caption grows. With the caption at 144
    // it stays at 184 up to a caption width of 40; a width of 45 would put it at 189.
    QCOMPARE(number->geometry(), QRect(std::max(184, caption->x() + caption->width()), 96, 65, 17));
    // The width is fixed at 65, so the whole number has to fit in it with 4 pixels to spare.
    QVERIFY(number->fontMetrics().horizontalAdvance(number->text()) + 4 <= number->width());
    QCOMPARE(number->text(), QString::fromUtf8(about::MessengerNumber));
    QVERIFY(!number->hasFrame());
    QVERIFY(!number->isReadOnly());
    QVERIFY(number->font().bold());
    QCOMPARE(number->palette().color(QPalette::Text), QColor(128, 64, 0));
    // A base in the window's own colour, together with the missing frame, makes the field look
    // like plain text.
    QCOMPARE(number->palette().color(QPalette::Base), box->palette().color(QPalette::Window));

    const auto *close = item<QToolButton>("SpeedButton1");
    QCOMPARE(close->geometry(), QRect(192, 142, 65, 21));
    QCOMPARE(close->text(), QStringLiteral("Закрыть"));
    QCOMPARE(close->toolTip(), QStringLiteral("Закрыть"));
    QCOMPARE(close->focusPolicy(), Qt::NoFocus);
    QCOMPARE(item<QFrame>("Bevel1")->geometry(), QRect(8, 152, 177, 1));
    // The line shows dark on the face, not as a white line on light grey.
    const QImage line = item<QFrame>("Bevel1")->grab().toImage();
    // Samples the middle of the top row of what is really drawn, since the palette alone does not
    // tell which colour the frame style uses.
    QCOMPARE(line.pixelColor(line.width() / 2, 0), box->palette().color(QPalette::Dark));
    const auto *picture = item<QLabel>("Image1");
    QCOMPARE(picture->geometry(), QRect(224, 16, 33, 33));
    const QImage image = picture->pixmap().toImage();
    QCOMPARE(image.size(), QSize(30, 30));
    // A fully transparent corner shows that the picture kept its alpha channel and lets the box
    // show through.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);

    // The only item that takes the focus has it, and the number can be
    // edited and selected.
    box->show();
    // Without an active window QApplication::focusWidget() is null, so the comparison below has to
    // wait for activation.
    QVERIFY(QTest::qWaitForWindowActive(box.get()));
    QCOMPARE(QApplication::focusWidget(), number);
    number->selectAll();
    QCOMPARE(number->selectedText(), QString::fromUtf8(about::MessengerNumber));
    // End drops the selection and puts the cursor last. Without it the typed 0 would replace the
    // whole selected number instead of being added to it.
    QTest::keyClick(number, Qt::Key_End);
    QTest::keyClick(number, Qt::Key_0);
    QCOMPARE(number->text(), QString::fromUtf8(about::MessengerNumber) + "0");
}

void TestAboutForm::linksTurnBoldUnderTheMouse() {
    box->show();
    for (const char *name : {"Label7", "Label6"}) {
        auto *label = item<QLabel>(name);
        QVERIFY2(label->font().underline() && !label->font().bold(), name);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
        // The second round shows that leaving restores the state fully, so that entering works
        // again.
        for (int round = 0; round < 2; ++round) {
            // The events are sent straight to the label, so the result does not depend on where
            // the real pointer is.
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)));
            QApplication::sendEvent(label, &enter);
            QVERIFY2(label->font().bold() && !label->font().underline(), name);
            // Bold text is usually wider, so the label must have room for it in the hover style
            // too.
            QVERIFY2(label->width() >= label->sizeHint().width(), name);
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(label, &leave);
            QVERIFY2(label->font().underline() && !label->font().bold(), name);
        }
    }
}

void TestAboutForm::closeButtonAndCloseBoxEndTheBoxButEscAndEnterDoNot() {
    whileShown([this] {
        // A QDialog by default closes on Escape and lets Enter press a default button. Each key is
        // tried through the edit box that holds the focus and on the box itself, so neither route
        // may close it.
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(item("Edit1"), key);
            QTest::keyClick(box.get(), key);
        }
        QVERIFY(box->isVisible());
        QTest::mouseClick(item("SpeedButton1"), Qt::LeftButton);
    });
    QVERIFY(!box->isVisible());

    // The same box is shown a second time; close() stands for the title bar's close box.
    whileShown([this] { box->close(); });
    QVERIFY(!box->isVisible());
}

void TestAboutForm::keepsItsStateAndPlaceBetweenShowings() {
    // Owned by a main window in a corner, the box still opens in the middle
    // of the screen.
    QWidget owner;
    owner.setGeometry(10, 10, 200, 100);
    owner.show();
    box = std::make_unique<TAboutBrenvik>(&owner);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // Measured against the whole primary screen, not the owner's area, with one pixel allowed for
    // rounding in the centre.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The frame centred, once it has come.
    QTRY_VERIFY(qAbs(box->frameGeometry().center().x() - screen.center().x()) <= 1 &&
                qAbs(box->frameGeometry().center().y() - screen.center().y()) <= 1);
    item<QLineEdit>("Edit1")->setText(QStringLiteral("42"));
    box->move(15, 25);
    // Read back instead of assuming (15, 25), since a window manager may place the window
    // differently.
    const QPoint left = box->pos();
    box->hide();

    // The second showing must neither centre the box again nor reset the typed number.
    whileShown([&] {
        QCOMPARE(box->pos(), left);
        QCOMPARE(item<QLineEdit>("Edit1")->text(), QStringLiteral("42"));
        box->close();
    });
    // The owner is a local and deletes its children when it goes. The box has to be deleted first,
    // or `box` would be left holding a dangling pointer.
    box.reset();
}

void TestAboutForm::emailLabelOpensTheAboutMail() {
    fakeXdgOpen(0);
    QTest::mouseClick(item("Label7"), Qt::LeftButton);
    // The script runs in a process of its own, so its notes are waited for. The leading 1 proves
    // that the link arrived as a single argument, not split up by a shell.
    QTRY_COMPARE(xdgOpenArguments(),
                 QStringLiteral("1\n") + QString::fromStdString(encodedLink(aboutMailLink())) + "\n");
    // Only when the launcher is no longer watched can its exit have been judged, so the check for
    // messages has to come after this wait.
    QTRY_VERIFY(!brenvik::test::launcherWatched());
    QVERIFY(shown.empty());
}

void TestAboutForm::emailLabelReportsAFailedOpen_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("no program for the link") << 3;
    // A negative status makes the helper write no script, so the launch itself fails; the row
    // above has a script that starts and then exits with 3.
    QTest::newRow("no xdg-open") << -1;
}

void TestAboutForm::emailLabelReportsAFailedOpen() {
    QFETCH(int, status);
    fakeXdgOpen(status);
    box->show();
    QTest::mouseClick(item("Label7"), Qt::LeftButton);
    // The failure may become known only after the launcher has ended, hence the wait. It also
    // guarantees that shown[0] exists for the checks below.
    QTRY_COMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Plain);
    QCOMPARE(shown[0].text, QStringLiteral("Error: 915ui"));
    QVERIFY(box->isVisible());
}

void TestAboutForm::webLabelOpensNothing() {
    // A working xdg-open is in place, so a launch would not fail merely for want of a program.
    fakeXdgOpen(0);
    QTest::mouseClick(item("Label6"), Qt::LeftButton);
    QCOMPARE(xdgOpenArguments(), QString());
    QVERIFY(shown.empty());
}

// Provides a main() that creates the QApplication the widgets need and runs the private slots as
// tests.
QTEST_MAIN(TestAboutForm)
#include "test_AboutForm.moc"

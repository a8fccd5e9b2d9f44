// The error box and the plain message box, through the seam and for real.

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>
#include <vector>

#include "core/base/IoError.h"
#include "gui/ErrorBox.h"

using namespace brenvik;
using namespace brenvik::gui;

// Runs guarded(), showErrorBox() and showPlainMessage() in two ways. With a sink set, a message
// arrives as a ShownMessage whose kind and text are compared, and no box opens. Without one, the
// real modal box opens, and a timer queued beforehand reads it and clicks it away. The sink is
// shared by the whole program, so it has to be gone before the real boxes are tested.
class TestErrorBox : public QObject {
    Q_OBJECT
private slots:
    // Runs after each data row, even one whose check failed. The sinks capture a local vector by
    // reference, so one left in place would write to a vector that no longer exists.
    void cleanup() { setMessageSink({}); }

    void guardedShowsWhatItCatches_data();
    void guardedShowsWhatItCatches();
    void guardedPassesWithoutError();
    void realBoxes_data();
    void realBoxes();
};

void TestErrorBox::guardedShowsWhatItCatches_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shownText");

    // The number picks the throw in the test's switch; the text is what the user would read, here
    // with a full stop that the thrown error need not carry.
    QTest::newRow("I/O error gets its full stop") << 0 << "File not found.";
    QTest::newRow("message ending in an apostrophe keeps it") << 1 << "'' is not a valid integer value.";
    QTest::newRow("any standard exception") << 2 << "list row out of range.";
    QTest::newRow("UTF-8 text stays intact") << 3 << "Ошибка.";
}

void TestErrorBox::guardedShowsWhatItCatches() {
    QFETCH(int, kind);
    QFETCH(QString, shownText);
    std::vector<ShownMessage> shown;
    setMessageSink([&](const ShownMessage &m) { shown.push_back(m); });

    bool after = false;
    const bool ok = guarded([&] {
        switch (kind) {
        case 0:
            throw IoError(io::FileNotFound);
        case 1:
            throw ConvertError("");
        case 2:
            throw std::out_of_range("list row out of range");
        default:
            throw BrenvikError("Ошибка");
        }
        // Reached only if no case throws, so `after` proves that the exception left the body at
        // once.
        after = true;
    });
    QVERIFY(!ok);
    QVERIFY(!after);
    // Counted first: a failed QCOMPARE returns from the test, so shown[0] is not read from an
    // empty vector.
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Error);
    QCOMPARE(shown[0].text, shownText);
}

void TestErrorBox::guardedPassesWithoutError() {
    std::vector<ShownMessage> shown;
    setMessageSink([&](const ShownMessage &m) { shown.push_back(m); });
    bool ran = false;
    QVERIFY(guarded([&] { ran = true; }));
    QVERIFY(ran);
    QVERIFY(shown.empty());
    // Messages that already end in a full stop or a bracket get none.
    showErrorBox(QStringLiteral("Done."));
    showErrorBox(QStringLiteral("code (5)"));
    // Ends in a letter and still gets no full stop: the plain box shows its text as given.
    showPlainMessage(QStringLiteral("Error: 915ui"));
    QCOMPARE(shown.size(), std::size_t(3));
    QCOMPARE(shown[0].text, QStringLiteral("Done."));
    QCOMPARE(shown[1].text, QStringLiteral("code (5)"));
    QCOMPARE(shown[2].kind, ShownMessage::Kind::Plain);
    QCOMPARE(shown[2].text, QStringLiteral("Error: 915ui"));
}

void TestErrorBox::realBoxes_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    QTest::newRow("error box") << true << int(QMessageBox::Critical) << "I/O error 32.";
    QTest::newRow("plain box") << false << int(QMessageBox::NoIcon) << "Авто метод потерпел неудачу.";
}

void TestErrorBox::realBoxes() {
    QFETCH(bool, error);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QString title, shownText;
    // Starting values that no right answer has. QMessageBox::NoIcon is 0, so starting at 0 would
    // let the plain row pass without any box.
    int shownIcon = -1;
    int buttons = -1;
    int width = 0;
    // Queued before the box opens, because the call below returns only once the box is closed; the
    // box's own event loop fires the timer.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        shownText = box->text();
        shownIcon = box->icon();
        buttons = int(box->buttons().size());
        width = box->width();
        // Comes last, since the click closes the box and lets the blocked call return.
        box->buttons().first()->click();
    });
    if (error)
        showErrorBox(QStringLiteral("I/O error 32"));
    else
        showPlainMessage(QStringLiteral("Авто метод потерпел неудачу."));
    QCOMPARE(title, QStringLiteral("Brenvik"));
    QCOMPARE(shownText, text);
    QCOMPARE(shownIcon, icon);
    QCOMPARE(buttons, 1);
    // However short the message, the window manager has room for the
    // caption beside its icon and its buttons, and does not cut it to
    // "Br… ik": four times the caption's own width.
    QVERIFY2(width >= 4 * QFontMetrics(QApplication::font()).horizontalAdvance(title),
             qPrintable(QString::number(width)));
}

QTEST_MAIN(TestErrorBox)
#include "test_ErrorBox.moc"

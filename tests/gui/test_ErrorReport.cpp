// The error report command with stand-in xdg-open programs.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "core/desktop/MailLink.h"
#include "gui/ErrorBox.h"
#include "gui/ErrorReport.h"

using namespace brenvik;
using namespace brenvik::gui;

// Sends the error report mail through a fake xdg-open in a temporary folder and checks what it was
// given and what the user is told. The fake ends with a chosen status; a waiting one holds on
// until the file "go" appears, and the file "ended" shows that it has finished. Launching does not
// block, so results are polled while the event loop runs.
class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void opensTheErrorReportMail();
    void reportsAFailedOpen_data();
    void reportsAFailedOpen();

    void doesNotWaitForTheMailProgram();
    void aLateFailureIsTheMailProgramsAndNotShown();

private:
    void fakeXdgOpen(int status, bool waits = false) { brenvik::test::fakeXdgOpen(bin->path(), status, waits); }
    QString xdgOpenArguments() const { return brenvik::test::xdgOpenArguments(bin->path()); }
    // Creating the empty file is the whole signal; the temporary QFile closes it at once.
    void letXdgOpenEnd() { QFile(bin->filePath(QStringLiteral("go"))).open(QIODevice::WriteOnly); }
    bool xdgOpenEnded() const { return QFile::exists(bin->filePath(QStringLiteral("ended"))); }

    std::unique_ptr<QTemporaryDir> bin;
    // Declared after `bin` and so destroyed before it: the desktop goes before the folder it was
    // given.
    std::optional<brenvik::test::ScopedDesktop> desktop;
    std::vector<ShownMessage> shown;
};

void TestErrorReport::init() {
    bin = std::make_unique<QTemporaryDir>();
    desktop.emplace(bin->path());
    // One test object serves all tests, so messages of the previous one must go.
    shown.clear();
    setMessageSink([this](const ShownMessage &message) { shown.push_back(message); });
}

void TestErrorReport::cleanup() {
    setMessageSink({});
    desktop.reset();
    bin.reset();
}

void TestErrorReport::opensTheErrorReportMail() {
    fakeXdgOpen(0);
    sendErrorReport();
    QTRY_COMPARE(xdgOpenArguments(),
                 QStringLiteral("1\n") + QString::fromStdString(encodedLink(errorReportMailLink())) + "\n");
    // No message may be judged missing before the watch has ended, as a failure could still be
    // reported until then.
    QTRY_VERIFY(!brenvik::test::launcherWatched());
    QVERIFY(shown.empty());
    // What the mail program decodes: the subject and the two body lines.
    const QByteArray link = QByteArray::fromStdString(encodedLink(errorReportMailLink()));
    // Percent signs are undone to bytes first and the bytes then read as UTF-8, since one Cyrillic
    // letter spans two of them: %D0%9E becomes "О".
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(link));
    QCOMPARE(decoded, QStringLiteral("mailto:") + QString::fromUtf8(errorReportMailLink().address.c_str()) +
                          "?subject=Ошибка приложения Brenvik&body=Уважаемый автор программы Brenvik!\r"
                          "Мною была обнаружена ошибка. Адрес ошибки - ...");
}

void TestErrorReport::reportsAFailedOpen_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("no program for the link") << 3;
    // Not a possible exit status, which runs from 0 to 255, so it can stand for a program that is
    // not there.
    QTest::newRow("no xdg-open") << -1;
}

void TestErrorReport::reportsAFailedOpen() {
    QFETCH(int, status);
    fakeXdgOpen(status);
    sendErrorReport();
    QTRY_COMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Plain);
    QCOMPARE(shown[0].text, QStringLiteral("Авто метод потерпел неудачу."));
}

void TestErrorReport::doesNotWaitForTheMailProgram() {
    // xdg-open running the mail program in the foreground, which then fails.
    fakeXdgOpen(1, true);
    sendErrorReport();
    // Back while it runs: it cannot end before "go" exists.
    QVERIFY(!xdgOpenEnded());
    QVERIFY(shown.empty());
    QVERIFY(brenvik::test::launcherWatched());
    letXdgOpenEnd();
    QTRY_COMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("Авто метод потерпел неудачу."));
    // Not polled: by the time the message is shown, the watch must already be over.
    QVERIFY(!brenvik::test::launcherWatched());
}

void TestErrorReport::aLateFailureIsTheMailProgramsAndNotShown() {
    fakeXdgOpen(1, true);
    // Called directly to give a patience of 50 ms, so the test need not sit out the command's own.
    openMail(errorReportMailLink(), QStringLiteral("failed"), std::chrono::milliseconds(50));
    // Once it has outlived its patience the launcher is no longer watched.
    QTRY_VERIFY(!brenvik::test::launcherWatched());
    QVERIFY(!xdgOpenEnded());
    letXdgOpenEnd();
    QTRY_VERIFY(xdgOpenEnded());
    // A missing message cannot be polled for, so a late one gets 100 ms of running event loop to
    // turn up.
    QTest::qWait(100);
    QVERIFY(shown.empty());
}

QTEST_MAIN(TestErrorReport)
#include "test_ErrorReport.moc"

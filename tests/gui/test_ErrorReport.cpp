// The error report command with stand-in xdg-open programs.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "core/MailLink.h"
#include "gui/ErrorBox.h"
#include "gui/ErrorReport.h"

using namespace brenvik;
using namespace brenvik::gui;

class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void opensTheErrorReportMail();
    void reportsAFailedOpen_data();
    void reportsAFailedOpen();

private:
    // An xdg-open first on PATH that notes its arguments and ends with
    // `status`; none at all for a negative status.
    void fakeXdgOpen(int status);
    QString xdgOpenArguments() const;

    std::unique_ptr<QTemporaryDir> bin;
    std::optional<brenvik::test::ScopedDesktop> desktop;
    std::vector<ShownMessage> shown;
};

void TestErrorReport::init() {
    bin = std::make_unique<QTemporaryDir>();
    desktop.emplace(bin->path());
    shown.clear();
    setMessageSink([this](const ShownMessage &message) { shown.push_back(message); });
}

void TestErrorReport::cleanup() {
    setMessageSink({});
    desktop.reset();
    bin.reset();
}

void TestErrorReport::fakeXdgOpen(int status) {
    if (status < 0)
        return;
    QFile file(bin->filePath(QStringLiteral("xdg-open")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + QFile::encodeName(bin->filePath("arguments")) +
               "'\nexit " + QByteArray::number(status) + "\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QString TestErrorReport::xdgOpenArguments() const {
    QFile file(bin->filePath(QStringLiteral("arguments")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void TestErrorReport::opensTheErrorReportMail() {
    fakeXdgOpen(0);
    sendErrorReport();
    QCOMPARE(xdgOpenArguments(),
             QStringLiteral("1\n") + QString::fromStdString(encodedLink(errorReportMailLink())) + "\n");
    QVERIFY(shown.empty());
    // What the mail program decodes: the subject and the two body lines.
    const QByteArray link = QByteArray::fromStdString(encodedLink(errorReportMailLink()));
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(link));
    QCOMPARE(decoded, QStringLiteral("mailto:") + QString::fromUtf8(errorReportMailLink().address.c_str()) +
                          "?subject=Ошибка приложения Brenvik&body=Уважаемый автор программы Brenvik!\r"
                          "Мною была обнаружена ошибка. Адрес ошибки - ...");
}

void TestErrorReport::reportsAFailedOpen_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("no program for the link") << 3;
    QTest::newRow("no xdg-open") << -1;
}

void TestErrorReport::reportsAFailedOpen() {
    QFETCH(int, status);
    fakeXdgOpen(status);
    sendErrorReport();
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Plain);
    QCOMPARE(shown[0].text, QStringLiteral("Авто метод потерпел неудачу."));
}

QTEST_MAIN(TestErrorReport)
#include "test_ErrorReport.moc"

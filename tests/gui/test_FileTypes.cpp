// File-type registration for the running program and the database chosen
// by the first argument, each as the start-up runs it.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "ScopedEnv.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RowList.h"
#include "core/desktop/ClassRegistry.h"
#include "core/desktop/FileAssociation.h"
#include "gui/CommandLine.h"
#include "gui/ErrorBox.h"
#include "gui/FileTypes.h"

using namespace brenvik;
using namespace brenvik::gui;

// Registers the file types in a temporary data folder and compares the files on disk with what the
// core functions give for the same executable, then opens the database that a start-up argument
// selects. Registration runs inside guarded(), so a failure arrives as a message in `shown`, as it
// would for the user. The start-up tests first write databases with makeDatabase(), then let
// startWith() open one and return its nicks, which tell which file was chosen.
class TestFileTypes : public brenvik::test::ProgramFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void registersTheRunningExecutable();
    void aStoreThatCannotBeWrittenShowsTheRegistryError();
    void aBuildCopyBesideAnInstalledOneWritesNoDesktopFiles_data();
    void aBuildCopyBesideAnInstalledOneWritesNoDesktopFiles();
    void aDataFileGivenAtStartIsOpened();
    void anIndexGivenAtStartOpensItsDataFile();
    void anIndexWithoutItsDataFileIsReportedAndTheDefaultOpens();

private:
    // The core takes file names as byte strings, so the path is put into the encoding the file
    // system uses.
    std::string name(const QString &file) const { return QFile::encodeName(path(file)).toStdString(); }
    // A database of one contact.
    void makeDatabase(const QString &file, const char *nick);
    // The nicks that a start with `argument` shows in its main list.
    QStringList startWith(const QString &argument);
};

void TestFileTypes::init() {
    // Nothing of the user's own desktop is touched, and no cache updater runs.
    QVERIFY(enterFolder({.settingsFolder = false, .dataHome = QStringLiteral("data")}));
    QVERIFY(QDir().mkpath(path(QStringLiteral("bin"))));
}

void TestFileTypes::cleanup() {
    leaveFolder();
}

void TestFileTypes::registersTheRunningExecutable() {
    // True only if nothing was thrown; the next check adds that nothing was shown either.
    QVERIFY(guarded([] { RegisterFileTypes(); }));
    QVERIFY(shown.empty());
    const std::string executable = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    // The same store as the core writes for this executable.
    const std::string expected = name(QStringLiteral("expected.reg"));
    // Written by the core itself, so this test does not fix the store's format. It checks that the
    // start-up names the running executable and writes to the right place.
    writeClassEntries(expected, executable);
    QFile store(path(QStringLiteral("data/brenvik/classes.reg")));
    QVERIFY(store.open(QIODevice::ReadOnly));
    QFile expectedStore(QString::fromStdString(expected));
    QVERIFY(expectedStore.open(QIODevice::ReadOnly));
    QCOMPARE(store.readAll(), expectedStore.readAll());
    QFile desktop(path(QStringLiteral("data/applications/brenvik.desktop")));
    QVERIFY(desktop.open(QIODevice::ReadOnly));
    QCOMPARE(desktop.readAll(), QByteArray::fromStdString(desktopEntry(executable)));
    // The icon the entry names, the very file the package installs.
    QFile icon(path(QStringLiteral("data/icons/hicolor/scalable/apps/brenvik.svg")));
    QVERIFY(icon.open(QIODevice::ReadOnly));
    QFile installed(QStringLiteral(BRENVIK_INSTALLED_ICON));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    const QByteArray svg = icon.readAll();
    // Keeps the comparison below from passing on two empty files.
    QVERIFY(svg.startsWith("<svg "));
    QCOMPARE(svg, installed.readAll());
}

void TestFileTypes::aBuildCopyBesideAnInstalledOneWritesNoDesktopFiles_data() {
    QTest::addColumn<QString>("installedIn"); // the data folder that holds the installed copy's desktop entry
    QTest::newRow("installed with --prefix ~/.local") << "data";
    QTest::newRow("installed for the whole system") << "system/share";
}

void TestFileTypes::aBuildCopyBesideAnInstalledOneWritesNoDesktopFiles() {
    QFETCH(QString, installedIn);
    // Set for both rows, but the folder is created only in the second. In the first, the installed
    // entry lies in the user's own data folder and the system one does not exist.
    const brenvik::test::ScopedEnv systemFolders("XDG_DATA_DIRS", name(QStringLiteral("system/share")));
    QVERIFY(QDir().mkpath(path(installedIn + QStringLiteral("/applications"))));
    QVERIFY(QFile::copy(QStringLiteral(BRENVIK_DIST_DIR "/brenvik.desktop"),
                        path(installedIn + QStringLiteral("/applications/brenvik.desktop"))));
    QVERIFY(guarded([] { RegisterFileTypes(); }));
    // The class entries name this copy; the menu and the file manager keep
    // starting the installed one.
    QVERIFY(QFile::exists(path(QStringLiteral("data/brenvik/classes.reg"))));
    QFile entry(path(installedIn + QStringLiteral("/applications/brenvik.desktop")));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // Still the line of the copied entry, which shows that registration did not write its own over
    // it.
    QVERIFY(entry.readAll().contains("\nExec=brenvik %f\n"));
    // The full listing also proves that no "icons" folder was made. With the entry in "data" the
    // folders are "applications", made by this test, and "brenvik"; with the entry in
    // "system/share" only "brenvik" is there.
    QCOMPARE(QDir(path(QStringLiteral("data"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             installedIn == QLatin1String("data") ? QStringList({"applications", "brenvik"}) : QStringList{"brenvik"});
    // A folder that does not exist lists as empty, which is what the system-wide row expects.
    QCOMPARE(QDir(path(QStringLiteral("data/applications"))).entryList(QDir::Files),
             installedIn == QLatin1String("data") ? QStringList{"brenvik.desktop"} : QStringList{});
}

void TestFileTypes::aStoreThatCannotBeWrittenShowsTheRegistryError() {
    QVERIFY(QDir().mkpath(path(QStringLiteral("data"))));
    // A plain file where the store's folder has to be. Unlike a folder without write permission,
    // this also stops a test run as root.
    QFile blocker(path(QStringLiteral("data/brenvik")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!guarded([] { RegisterFileTypes(); }));
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Error);
    // Ends in an apostrophe, so no full stop is added.
    QCOMPARE(shown[0].text, QStringLiteral("Failed to set data for ''"));
    // The failed store ends the registration before any desktop entry is written, so the menu gets
    // no entry without its class entries.
    QVERIFY(!QFile::exists(path(QStringLiteral("data/applications/brenvik.desktop"))));
}

// Leaves both the data file and its index on disk. The row lists are declared before the database
// and so outlive it, and the database is gone on return, so a later start finds the files free.
void TestFileTypes::makeDatabase(const QString &file, const char *nick) {
    VectorRows<TContactEntry> contacts;
    VectorRows<TIndexEntry> index;
    ContactDatabase database(contacts, index);
    database.CreateDatabase(name(file));
    database.AddContact(makeContact(nick, 1, 2, ""));
}

QStringList TestFileTypes::startWith(const QString &argument) {
    const QByteArray encoded = QFile::encodeName(path(argument));
    VectorRows<TContactEntry> contacts;
    VectorRows<TIndexEntry> index;
    ContactDatabase database(contacts, index);
    // The start opens its database in the current folder's terms.
    const QString previous = QDir::currentPath();
    // Only the default database depends on this: its name has no folder, so without the change
    // "data.db" would be looked for wherever the test was started.
    QDir::setCurrent(dir->path());
    openStartDatabase(database, StartDatabaseFor(std::string(encoded.constData())));
    // The current folder belongs to the whole process, so it is put back before the next step.
    QDir::setCurrent(previous);
    QStringList nicks;
    // Read while the database is still open, from the list it filled. The length is passed along,
    // so the text needs no closing zero.
    for (const TContactEntry &contact : contacts.rows())
        nicks << QString::fromLatin1(contact.Nick.text().data(), int(contact.Nick.text().size()));
    return nicks;
}

void TestFileTypes::aDataFileGivenAtStartIsOpened() {
    makeDatabase(QStringLiteral("friends.lif"), "Anna");
    // A decoy: a start that ignored its argument would show "Default" instead of "Anna".
    makeDatabase(QStringLiteral("data.db"), "Default");
    QCOMPARE(startWith(QStringLiteral("friends.lif")), QStringList{QStringLiteral("Anna")});
    QVERIFY(shown.empty());
}

void TestFileTypes::anIndexGivenAtStartOpensItsDataFile() {
    makeDatabase(QStringLiteral("friends.db"), "Boris");
    const QFileInfo index(path(QStringLiteral("friends.idb")));
    // Taken before the start, as the start is what could change it. The check at the end makes a
    // new QFileInfo, because this one may keep the size it has read.
    const qint64 size = index.size();
    QCOMPARE(startWith(QStringLiteral("friends.idb")), QStringList{QStringLiteral("Boris")});
    QVERIFY(shown.empty());
    // Opened as a data file of its own, the index would have been emptied.
    QCOMPARE(QFileInfo(path(QStringLiteral("friends.idb"))).size(), size);
}

void TestFileTypes::anIndexWithoutItsDataFileIsReportedAndTheDefaultOpens() {
    makeDatabase(QStringLiteral("data.db"), "Default");
    makeDatabase(QStringLiteral("lost.db"), "Lost");
    // Leaves lost.idb without any of the data files it could belong to; data.db stays for the
    // start to fall back on.
    QVERIFY(QFile::remove(path(QStringLiteral("lost.db"))));
    // The start does not stop at the error: it reports it and still shows the default contacts.
    QCOMPARE(startWith(QStringLiteral("lost.idb")), QStringList{QStringLiteral("Default")});
    // Exactly one message, so the fallback to data.db adds none of its own.
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].kind, ShownMessage::Kind::Error);
    QCOMPARE(shown[0].text,
             QStringLiteral(
                 "Файл lost.idb — индекс базы контактов, а рядом с ним нет её файла lost.lif, lost.db или lost."));
}

QTEST_MAIN(TestFileTypes)
#include "test_FileTypes.moc"

// One running program per user, settings folder and display: the real
// program started again beside a running one (this test's own window, or
// another copy of the program), with and without a file; the database held
// by another program; the settings of a copy that is not the first.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include "GuiTestSupport.h"
#include "TempDir.h"
#include "core/base/CopyLock.h"
#include "core/base/IoError.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RecordFile.h"
#include "core/db/Records.h"
#include "core/db/RowList.h"
#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/DataFolder.h"
#include "gui/ErrorBox.h"
#include "gui/Handover.h"
#include "gui/ListViews.h"

using namespace brenvik;
using namespace brenvik::gui;

namespace {

// A database of `nicks` in `file`, made and closed again.
void makeDatabase(const QString &file, const QStringList &nicks) {
    VectorRows<TContactEntry> contacts;
    VectorRows<TIndexEntry> index;
    ContactDatabase database(contacts, index);
    database.CreateDatabase(QFile::encodeName(file).toStdString());
    for (const QString &nick : nicks)
        database.AddContact(makeContact(nick.toStdString(), 1, 2, ""));
}

} // namespace

class TestHandover : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aLaterStartHandsOverToTheRunningWindow_data();
    void aLaterStartHandsOverToTheRunningWindow();
    void aRequestWaitsWhileADialogIsOpen();
    void aSecondProgramHandsOverToTheFirst();
    void aLaterStartGoesOnAloneWithoutAnAnswer_data();
    void aLaterStartGoesOnAloneWithoutAnAnswer();
    void aDatabaseHeldElsewhereIsShownReadOnly_data();
    void aDatabaseHeldElsewhereIsShownReadOnly();
    void aHeldDatabaseThatCannotBeReadLeavesNothingToChange();
    void aFileNotThereLeavesTheShownDatabaseAsItWas();
    void onlyTheFirstCopyWritesTheSettings_data();
    void onlyTheFirstCopyWritesTheSettings();

private:
    QString path(const QString &name) const { return root->filePath(name); }
    QString settings() const { return userSettingsFolderPath(); }
    TForm1 &form() { return run->mainWindow(); }
    QStringList mainNicks();
    QAction *action(const char *name) { return form().findChild<QAction *>(QLatin1String(name)); }
    // Starts the program in `folder` with `arguments`, this test's folders
    // for its settings and its runtime files unless `configHome` names others.
    std::unique_ptr<QProcess> startProgram(const QString &folder, const QStringList &arguments,
                                           const QString &configHome = {});
    // Waits until `program` has ended, the event loop running meanwhile.
    void expectExit(QProcess &program, int status);
    // The window of this test, with a handover serving it as the program's.
    void startServing(const QString &database);

    std::unique_ptr<QTemporaryDir> root;
    QString previousFolder;
    std::vector<std::unique_ptr<brenvik::test::ScopedEnv>> env;
    std::unique_ptr<BrenvikRun> run;
    std::unique_ptr<Handover> handover;
    std::vector<std::unique_ptr<QProcess>> programs;
    std::vector<ShownMessage> shown;
};

void TestHandover::initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestHandover::init() {
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    const QDir dir(root->path());
    for (const char *folder : {"work", "elsewhere", "config", "share", "bin", "app"})
        QVERIFY(dir.mkdir(QLatin1String(folder)));
    QVERIFY(dir.mkdir(QStringLiteral("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    for (const auto &[name, value] :
         {std::pair{"XDG_RUNTIME_DIR", "runtime"}, std::pair{"XDG_CONFIG_HOME", "config"},
          std::pair{"XDG_DATA_HOME", "share"}, std::pair{"HOME", ""}, std::pair{"PATH", "bin"}})
        env.push_back(std::make_unique<brenvik::test::ScopedEnv>(
            name, QFile::encodeName(path(QLatin1String(value))).toStdString()));
    // The program beside no "Data" folder, so that it keeps its settings in
    // this test's XDG_CONFIG_HOME, as the window of this test does; and in
    // no "bin" folder, which with the desktop entry a build copy writes into
    // share/ would make it an installed copy.
    const QString program = path(QStringLiteral("app/brenvik"));
    if (::link(BRENVIK_PROGRAM, QFile::encodeName(program).constData()) != 0)
        QVERIFY(QFile::copy(QStringLiteral(BRENVIK_PROGRAM), program));
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(path(QStringLiteral("work"))));
    shown.clear();
    setMessageSink([this](const ShownMessage &message) { shown.push_back(message); });
}

void TestHandover::cleanup() {
    for (const std::unique_ptr<QProcess> &program : programs) {
        if (program->state() != QProcess::NotRunning) {
            ::kill(pid_t(program->processId()), SIGCONT);
            program->kill();
            program->waitForFinished();
        }
    }
    programs.clear();
    if (handover)
        handover->serve({});
    run.reset();
    handover.reset();
    setMessageSink({});
    QDir::setCurrent(previousFolder);
    env.clear();
    root.reset();
}

QStringList TestHandover::mainNicks() {
    QStringList nicks;
    for (int r = 0; r < form().mainRows().rowCount(); ++r)
        nicks << form().mainRows().cellText(r, 0);
    return nicks;
}

std::unique_ptr<QProcess> TestHandover::startProgram(const QString &folder, const QStringList &arguments,
                                                     const QString &configHome) {
    auto program = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!configHome.isEmpty())
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    program->setProcessEnvironment(environment);
    program->setWorkingDirectory(folder);
    program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program->start(path(QStringLiteral("app/brenvik")), arguments);
    return program;
}

void TestHandover::expectExit(QProcess &program, int status) {
    QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 30000);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
}

void TestHandover::startServing(const QString &database) {
    run = std::make_unique<BrenvikRun>(QFile::encodeName(database).toStdString(), settings());
    handover = std::make_unique<Handover>(settings());
    QVERIFY(handover->serving());
    handover->serve([this](const Handover::Request &file) { form().takeHandover(file); });
}

void TestHandover::aLaterStartHandsOverToTheRunningWindow_data() {
    QTest::addColumn<QStringList>("arguments"); // the later start's, in the folder "elsewhere"
    QTest::addColumn<QStringList>("nicks");     // shown afterwards
    QTest::addColumn<bool>("reopened");         // the database shown was opened anew
    QTest::addColumn<QString>("message");       // shown by the running window
    const QStringList running{"Bob", "Vera"}, friends{"Anna"};
    QTest::newRow("no file: only to the front") << QStringList{} << running << false << "";
    QTest::newRow("another file, relative to the later start's folder")
        << QStringList{"friends.lif"} << friends << true << "";
    QTest::newRow("an index file stands for its data file") << QStringList{"friends.idb"} << friends << true << "";
    QTest::newRow("the file shown, by another name") << QStringList{"../work/data.db"} << running << false << "";
    QTest::newRow("a file that is not there") << QStringList{"frends.lif"} << running << false << "File not found.";
    QTest::newRow("an index without its data file")
        << QStringList{"lonely.idb"} << running << false
        << "Файл lonely.idb — индекс базы контактов, а рядом с ним нет её файла lonely.lif, lonely.db или lonely.";
}

void TestHandover::aLaterStartHandsOverToTheRunningWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, nicks);
    QFETCH(bool, reopened);
    QFETCH(QString, message);
    makeDatabase(path(QStringLiteral("work/data.db")), {"Bob"});
    makeDatabase(path(QStringLiteral("elsewhere/friends.lif")), {"Anna"});
    brenvik::test::writeBytes(QFile::encodeName(path(QStringLiteral("elsewhere/lonely.idb"))).toStdString(), "");
    startServing(path(QStringLiteral("work/data.db")));
    // A change of this run, which opening a database forgets.
    form().history().AddContact(makeContact("Vera", 3, 4, ""));
    form().show();
    QTRY_VERIFY(form().isVisible());
    form().showMinimized();
    QTRY_VERIFY(form().isMinimized());

    programs.push_back(startProgram(path(QStringLiteral("elsewhere")), arguments));
    expectExit(*programs.back(), 0);
    QTRY_VERIFY(!form().isMinimized());
    QVERIFY(form().isVisible());
    // Where a window manager decides (under openbox in CI), the window is
    // the active one again.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QTRY_VERIFY(form().isActiveWindow());
    QCOMPARE(mainNicks(), nicks);
    QCOMPARE(form().history().canUndo(), !reopened);
    if (message.isEmpty()) {
        QVERIFY(shown.empty());
    } else {
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].text, message);
    }
    // The later start made nothing where it was started.
    QCOMPARE(QDir(path(QStringLiteral("elsewhere"))).entryList(QDir::Files, QDir::Name),
             (QStringList{"friends.idb", "friends.lif", "lonely.idb"}));
}

void TestHandover::aRequestWaitsWhileADialogIsOpen() {
    makeDatabase(path(QStringLiteral("work/data.db")), {"Bob"});
    makeDatabase(path(QStringLiteral("elsewhere/friends.lif")), {"Anna"});
    startServing(path(QStringLiteral("work/data.db")));
    form().show();
    QDialog dialog(&form());
    dialog.setModal(true);
    dialog.show();
    QTRY_COMPARE(QApplication::activeModalWidget(), &dialog);

    programs.push_back(startProgram(path(QStringLiteral("elsewhere")), {QStringLiteral("friends.lif")}));
    expectExit(*programs.back(), 0);
    // Taken, and kept until the dialog has closed.
    QTRY_COMPARE(handover->waiting(), std::size_t(1));
    QCOMPARE(mainNicks(), QStringList{"Bob"});
    dialog.accept();
    QTRY_COMPARE(mainNicks(), QStringList{"Anna"});
    QCOMPARE(handover->waiting(), std::size_t(0));
}

void TestHandover::aSecondProgramHandsOverToTheFirst() {
    programs.push_back(startProgram(path(QStringLiteral("work")), {}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("work/data.db"))), 30000);
    // Answering once its window is up, however slowly a loaded machine gets
    // it there: this test asks first, as a later start would.
    Handover probe(settings());
    QVERIFY(!probe.serving());
    QTRY_VERIFY_WITH_TIMEOUT(probe.passOn(std::nullopt), 30000);
    // With a file of its own and without one.
    makeDatabase(path(QStringLiteral("elsewhere/friends.lif")), {"Anna"});
    for (const QStringList &arguments : {QStringList{}, QStringList{"friends.lif"}}) {
        programs.push_back(startProgram(path(QStringLiteral("elsewhere")), arguments));
        expectExit(*programs.back(), 0);
    }
    QCOMPARE(programs.front()->state(), QProcess::Running);
    QCOMPARE(QDir(path(QStringLiteral("elsewhere"))).entryList(QDir::Files, QDir::Name),
             (QStringList{"friends.idb", "friends.lif"}));
}

void TestHandover::aLaterStartGoesOnAloneWithoutAnAnswer_data() {
    QTest::addColumn<bool>("stopped");       // the first copy is stopped and answers nothing
    QTest::addColumn<QString>("configHome"); // the later start's, under the test's folder
    QTest::newRow("the running copy does not answer") << true << "config";
    QTest::newRow("another settings folder is another program") << false << "elsewhere";
}

void TestHandover::aLaterStartGoesOnAloneWithoutAnAnswer() {
    QFETCH(bool, stopped);
    QFETCH(QString, configHome);
    programs.push_back(startProgram(path(QStringLiteral("work")), {}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Handover::socketPath(settings())), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("work/data.db"))), 30000);
    if (stopped)
        QCOMPARE(::kill(pid_t(programs.back()->processId()), SIGSTOP), 0);
    // Going on alone, it opens (here: creates) the database of its own folder.
    programs.push_back(startProgram(path(QStringLiteral("elsewhere")), {}, path(configHome)));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("elsewhere/data.db"))), 30000);
    QCOMPARE(programs.back()->state(), QProcess::Running);
}

void TestHandover::aDatabaseHeldElsewhereIsShownReadOnly_data() {
    QTest::addColumn<bool>("atStart"); // or handed over to a window with a database of its own
    QTest::newRow("at start") << true;
    QTest::newRow("handed over") << false;
}

void TestHandover::aDatabaseHeldElsewhereIsShownReadOnly() {
    QFETCH(bool, atStart);
    const QString held = path(QStringLiteral("elsewhere/friends.lif"));
    makeDatabase(held, {"Anna", "Boris"});
    makeDatabase(path(QStringLiteral("work/data.db")), {"Bob"});
    // Another program's copy: it holds the database open for changing.
    VectorRows<TContactEntry> heldContacts;
    VectorRows<TIndexEntry> heldIndex;
    auto holder = std::make_unique<ContactDatabase>(heldContacts, heldIndex);
    holder->OpenDatabase(QFile::encodeName(held).toStdString());

    if (atStart) {
        run = std::make_unique<BrenvikRun>(StartDatabase{QFile::encodeName(held).toStdString(), std::nullopt, true},
                                           settings());
    } else {
        startServing(path(QStringLiteral("work/data.db")));
        QVERIFY(!form().readOnly());
        form().takeHandover(QFile::encodeName(held).toStdString());
    }
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("База \"%1\" открыта другой программой. Она показана только для чтения: "
                                           "изменить её можно, когда та программа её закроет.")
                                .arg(held));
    QCOMPARE(mainNicks(), (QStringList{"Anna", "Boris"}));
    QCOMPARE(form().indexRows().rowCount(), 2);
    QVERIFY(form().readOnly());
    // Whatever would change it is disabled, a selected row too, and the
    // status bar says why.
    auto *list = form().findChild<ReportListView *>(QStringLiteral("lvMain"));
    list->selectionModel()->select(list->model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    for (const char *name : {"actAddNewEntry", "actEditEntry", "actDeleteEntry", "New1", "Undo1", "Redo1"})
        QVERIFY2(!action(name)->isEnabled(), name);
    QVERIFY(!form().findChild<QToolButton *>(QStringLiteral("ToolButton1"))->isEnabled());
    QVERIFY(action("Open1")->isEnabled());
    auto *status = form().findChild<QLabel *>(QStringLiteral("StatusBar1Panel0"));
    QCOMPARE(status->text(), QStringLiteral("Только чтение"));
    QVERIFY(status->toolTip().startsWith(QStringLiteral("База открыта другой программой")));
    // New through its handler writes nothing either.
    form().New1Click();
    QCOMPARE(mainNicks(), (QStringList{"Anna", "Boris"}));

    // Once the other program has let go, opening it again makes it ours.
    holder.reset();
    form().takeHandover(QFile::encodeName(path(QStringLiteral("work/data.db"))).toStdString());
    QVERIFY(!form().readOnly());
    QCOMPARE(mainNicks(), QStringList{"Bob"});
    QVERIFY(action("actAddNewEntry")->isEnabled());
    QVERIFY(action("actEditEntry")->isEnabled() == false); // no row selected
    QVERIFY(form().findChild<QToolButton *>(QStringLiteral("ToolButton1"))->isEnabled());
    QCOMPARE(shown.size(), std::size_t(1));
}

void TestHandover::aHeldDatabaseThatCannotBeReadLeavesNothingToChange() {
    const QString held = path(QStringLiteral("elsewhere/friends.lif"));
    makeDatabase(held, {"Anna"});
    makeDatabase(path(QStringLiteral("work/data.db")), {"Bob"});
    // A holder stopped in the middle of a change, as a brenvik-db built
    // before the beat and stopped by Ctrl+Z: it holds the file and its
    // change lock, and nothing moves.
    RecordFile holder;
    holder.openExisting(QFile::encodeName(held).toStdString(), sizeof(TContactEntry), RecordFile::Lock::Exclusive);
    struct flock change {};
    change.l_type = F_WRLCK;
    change.l_whence = SEEK_SET;
    change.l_start = 0;
    change.l_len = 1;
    QCOMPARE(::fcntl(holder.descriptor(), F_OFD_SETLK, &change), 0);

    startServing(path(QStringLiteral("work/data.db")));
    form().takeHandover(QFile::encodeName(held).toStdString());
    // Told why, once: a window saying it shows the contents would show none.
    QCOMPARE(shown.size(), std::size_t(1));
    QVERIFY2(shown[0].text.startsWith(QStringLiteral("I/O error 2011:")), qPrintable(shown[0].text));
    QVERIFY(mainNicks().isEmpty());
    // Nothing typed into an add can be lost to a database that is not there.
    QVERIFY(form().readOnly());
    for (const char *name : {"actAddNewEntry", "New1", "Undo1"})
        QVERIFY2(!action(name)->isEnabled(), name);
    QCOMPARE(form().findChild<QLabel *>(QStringLiteral("StatusBar1Panel0"))->text(), QStringLiteral("Только чтение"));

    holder.close();
    form().takeHandover(QFile::encodeName(held).toStdString());
    QVERIFY(!form().readOnly());
    QCOMPARE(mainNicks(), QStringList{"Anna"});
}

void TestHandover::aFileNotThereLeavesTheShownDatabaseAsItWas() {
    makeDatabase(path(QStringLiteral("work/data.db")), {"Bob"});
    startServing(path(QStringLiteral("work/data.db")));
    form().history().AddContact(makeContact("Vera", 3, 4, ""));
    form().takeHandover(QFile::encodeName(path(QStringLiteral("work/frends.lif"))).toStdString());
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("File not found."));
    // The database shown is still the one shown: handed over again, it only
    // comes to the front, and this run's change can still be taken back.
    form().takeHandover(QFile::encodeName(path(QStringLiteral("work/data.db"))).toStdString());
    QCOMPARE(mainNicks(), (QStringList{"Bob", "Vera"}));
    QVERIFY(form().history().canUndo());
    QCOMPARE(shown.size(), std::size_t(1));
}

void TestHandover::onlyTheFirstCopyWritesTheSettings_data() {
    QTest::addColumn<bool>("another"); // another copy holds the settings folder
    QTest::newRow("the first copy") << false;
    QTest::newRow("a copy beside the first") << true;
}

void TestHandover::onlyTheFirstCopyWritesTheSettings() {
    QFETCH(bool, another);
    const QString folder = path(QStringLiteral("work/Data/"));
    QVERIFY(QDir().mkpath(folder));
    std::optional<CopyLock> first;
    if (another) {
        first.emplace(localPath(folder));
        QCOMPARE(first->state(), CopyLock::State::Ours);
    }
    {
        const SettingsFolderLock lock(folder);
        QCOMPARE(lock.first(), !another);
        BrenvikRun copy(DefaultDatabaseName, folder);
    }
    const QStringList written = QDir(folder).entryList(QDir::Files, QDir::Name);
    QCOMPARE(written, another ? QStringList{}
                              : QStringList({"AlphaBlend.dll", "AlphaBlendMode.dll", "Settings.ini", "Window.ini"}));
    // The user's settings folder is made for its lock.
    QVERIFY(!QDir(settings()).exists());
    { const SettingsFolderLock lock(settings()); }
    QVERIFY(QDir(settings()).exists());
}

QTEST_MAIN(TestHandover)
#include "test_Handover.moc"

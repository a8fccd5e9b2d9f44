// The program's command line: its own options read before the application
// object exists (the program itself run as a child without a display), the
// options Qt leaves behind, and the file named at start.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <utility>
#include <vector>

#include <unistd.h>

#include "GuiTestSupport.h"
#include "TempDir.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RowList.h"
#include "gui/BrenvikForm.h"
#include "gui/CommandLine.h"
#include "gui/DataFolder.h"
#include "gui/ErrorBox.h"

using namespace brenvik;
using namespace brenvik::gui;

namespace {

// What one run of the child program left behind. A status of -1 with both texts empty stands for a
// run that gave no result, so it can be confused neither with the 0 of help nor with the 2 of a
// usage error.
struct Finished {
    int status;
    QString out;
    QString err;
};

// The program run in `folder` with `arguments` and no display at all,
// unless `platform` names Qt's platform.
Finished runProgram(const QString &folder, const QStringList &arguments, const QString &platform = {}) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Taken out first, so that a child run without `platform` inherits no display from the machine
    // the tests run on. Help and version have to answer in just that state.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    // The home, settings and data folders all lie inside `folder`, so whatever the child writes
    // for its user turns up in the listing that expectFolderHolds compares.
    env.insert(QStringLiteral("HOME"), folder);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/share"));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(folder);
    program.start(QStringLiteral(BRENVIK_PROGRAM), arguments);
    // False comes back for a program that could not be started as well as for one still running
    // after 60 seconds. The second wait collects the killed child before `program` is destroyed.
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished();
        return {-1, {}, {}};
    }
    // QProcess has buffered both channels while waiting, so reading them once after the end gets
    // the whole output.
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

// Builds the argument list a main function would see, the program's name first: {"-h"} becomes two
// entries. The pointers borrow from `arguments`, which has to outlive the result. No null pointer
// closes the list, so a callee must go by the count.
std::vector<const char *> argv(const QList<QByteArray> &arguments) {
    std::vector<const char *> list{"brenvik"};
    for (const QByteArray &argument : arguments)
        list.push_back(argument.constData());
    return list;
}

} // namespace

// The option tests call earlyAction and startArguments directly, the tests of output and exit
// status run the program as a child, and those of the named and the default file build a TForm1 in
// this process. Only the last test starts a copy of the program in a folder tree of its own.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // Qt Test calls the _data slot once and then the test of the same name for each of its rows,
    // with init and cleanup around every row. No row sees files or messages of the one before.
    void earlyOptions_data();
    void earlyOptions();
    void argumentsLeftByQt_data();
    void argumentsLeftByQt();
    void helpAndVersionNeedNoDisplayAndTouchNothing_data();
    void helpAndVersionNeedNoDisplayAndTouchNothing();
    void anUnknownOptionIsAUsageError_data();
    void anUnknownOptionIsAUsageError();
    void aNamedFileThatIsNotThereIsNotCreated_data();
    void aNamedFileThatIsNotThereIsNotCreated();
    void theDefaultDatabaseIsStillCreated();
    void theDefaultDatabasesPlace_data();
    void theDefaultDatabasesPlace();

private:
    // Nothing but what the test made itself.
    void expectFolderHolds(const QStringList &names);

    // Held by pointer so that cleanup can delete the folder and init can make a fresh one for the
    // next row.
    std::unique_ptr<QTemporaryDir> dir;
    QString previousFolder;
    // Filled by the message sink that init sets; tests count its entries to tell a silent start
    // from a reported error.
    std::vector<ShownMessage> shown;
};

void TestCommandLine::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    previousFolder = QDir::currentPath();
    // Makes relative names such as data.db or frends.lif land in the test's own folder.
    QVERIFY(QDir::setCurrent(dir->path()));
    shown.clear();
    setMessageSink([this](const ShownMessage &message) { shown.push_back(message); });
}

// The sink points into this object and goes first. The current folder is moved back before the
// temporary one is deleted, so the process never stands in a folder that is gone.
void TestCommandLine::cleanup() {
    setMessageSink({});
    QDir::setCurrent(previousFolder);
    dir.reset();
}

// The listing is sorted by name, so `names` must be too, and hidden entries count. A failed
// comparison returns only from this helper: the failure is recorded, but the calling test runs on.
void TestCommandLine::expectFolderHolds(const QStringList &names) {
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), names);
}

void TestCommandLine::earlyOptions_data() {
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<int>("action");
    // The actions travel as int, which the test table and the failure messages handle without a
    // declared metatype.
    const int run = int(EarlyAction::Run), help = int(EarlyAction::Help), version = int(EarlyAction::Version);
    QTest::newRow("none") << QList<QByteArray>{} << run;
    QTest::newRow("-h") << QList<QByteArray>{"-h"} << help;
    QTest::newRow("--help after a file") << QList<QByteArray>{"x.lif", "--help"} << help;
    QTest::newRow("--version") << QList<QByteArray>{"--version"} << version;
    QTest::newRow("the first one counts") << QList<QByteArray>{"--version", "--help"} << version;
    QTest::newRow("after --, a file's name") << QList<QByteArray>{"--", "--help"} << run;
    // Here "--help" is the word that -style takes as its value, so it is skipped and the program
    // runs. With "-style=fusion" the value is already inside the argument, and the next word is
    // read as an option again.
    QTest::newRow("the value of Qt's -style") << QList<QByteArray>{"-style", "--help"} << run;
    QTest::newRow("the value of Qt's --platform") << QList<QByteArray>{"--platform", "-h"} << run;
    QTest::newRow("Qt's -style=value takes nothing after it") << QList<QByteArray>{"-style=fusion", "-h"} << help;
    QTest::newRow("Qt's -reverse takes no value") << QList<QByteArray>{"-reverse", "--version"} << version;
    // Options are matched whole: neither one dash too few nor a letter too many is accepted as
    // help or version.
    QTest::newRow("a look-alike is no option of ours") << QList<QByteArray>{"-help", "--versions"} << run;
}

void TestCommandLine::earlyOptions() {
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(int, action);
    const std::vector<const char *> list = argv(arguments);
    QCOMPARE(int(earlyAction(int(list.size()), list.data())), action);
}

// The lists here are what remains once Qt has removed its own options. In the rows with an error
// the file column is only a filler, since the test does not compare it.
void TestCommandLine::argumentsLeftByQt_data() {
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QString>("file");  // "" for none
    QTest::addColumn<QString>("error"); // "" for none
    QTest::newRow("nothing") << QList<QByteArray>{} << ""
                             << "";
    QTest::newRow("a file") << QList<QByteArray>{"friends.lif"} << "friends.lif"
                            << "";
    QTest::newRow("a lone dash is a file") << QList<QByteArray>{"-"} << "-"
                                           << "";
    QTest::newRow("after --") << QList<QByteArray>{"--", "-x.lif"} << "-x.lif"
                              << "";
    // Only the first -- ends the options; what follows is a name, even when it is another --.
    QTest::newRow("a second -- is the file") << QList<QByteArray>{"--", "--"} << "--"
                                             << "";
    QTest::newRow("an unknown option") << QList<QByteArray>{"--frob"} << ""
                                       << "unknown option '--frob'";
    QTest::newRow("an unknown option after the file") << QList<QByteArray>{"a.lif", "-x"} << ""
                                                      << "unknown option '-x'";
    QTest::newRow("two files") << QList<QByteArray>{"a.lif", "b.lif"} << ""
                               << "unexpected argument 'b.lif': only one file may be given";
}

void TestCommandLine::argumentsLeftByQt() {
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QString, file);
    QFETCH(QString, error);
    const std::vector<const char *> list = argv(arguments);
    const StartArguments read = startArguments(int(list.size()), list.data());
    // The error is compared first, with "" for an absent one. The file counts only when no error
    // is expected, so the result of a refused command line leaves `file` open.
    QCOMPARE(QString::fromStdString(read.error.value_or("")), error);
    if (error.isEmpty())
        QCOMPARE(QString::fromStdString(read.file.value_or("")), file);
}

void TestCommandLine::helpAndVersionNeedNoDisplayAndTouchNothing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: brenvik [OPTION]... [FILE]";
    QTest::newRow("--help") << QStringList{"--help"} << "Usage: brenvik [OPTION]... [FILE]";
    // "nowhere" is no platform Qt could load. An answer with status 0 therefore shows that help is
    // printed before the application object is built.
    QTest::newRow("--help beside Qt's options")
        << QStringList{"-platform", "nowhere", "--help"} << "Usage: brenvik [OPTION]... [FILE]";
    QTest::newRow("--version") << QStringList{"--version"} << "Brenvik 2.0";
}

void TestCommandLine::helpAndVersionNeedNoDisplayAndTouchNothing() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);
    const Finished run = runProgram(dir->path(), arguments);
    QCOMPARE(run.status, 0);
    // An empty error channel also rules out a complaint from Qt about the missing display.
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out.section(QLatin1Char('\n'), 0, 0), firstLine);
    if (firstLine.startsWith(QStringLiteral("Usage"))) {
        // What a user needs to start: the file, where things live, how a new
        // database is made, where to read more.
        for (const char *told : {"FILE", "data.db", "~/.config/brenvik", "brenvik-db new FILE", "man brenvik"})
            QVERIFY2(run.out.contains(QLatin1String(told)), told);
    } else {
        // The second line is checked only by its beginning, so the rest of the build line may
        // vary.
        QVERIFY(run.out.section(QLatin1Char('\n'), 1, 1).startsWith(QStringLiteral("build 2.0")));
    }
    expectFolderHolds({});
}

void TestCommandLine::anUnknownOptionIsAUsageError_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("alone") << QStringList{"--frob"} << "brenvik: unknown option '--frob'";
    // Qt takes its own first, with their values.
    QTest::newRow("after Qt's own") << QStringList{"-style", "fusion", "-reverse", "-x"}
                                    << "brenvik: unknown option '-x'";
    QTest::newRow("a second file") << QStringList{"a.lif", "b.lif"}
                                   << "brenvik: unexpected argument 'b.lif': only one file may be given";
}

void TestCommandLine::anUnknownOptionIsAUsageError() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // Unlike help, these errors are found only after Qt has taken its own options, which needs an
    // application object. The offscreen platform lets one be built without a display.
    const Finished run = runProgram(dir->path(), arguments, QStringLiteral("offscreen"));
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QString());
    // Qt may say something of its own first (a missing runtime folder).
    QVERIFY2(run.err.endsWith(message + QStringLiteral("\nTry 'brenvik --help' for more information.\n")),
             qPrintable(run.err));
    expectFolderHolds({});
}

// These names go straight to StartDatabaseFor, past the command line's parsing, so "--help" is an
// ordinary file name here.
void TestCommandLine::aNamedFileThatIsNotThereIsNotCreated_data() {
    QTest::addColumn<QString>("argument");
    QTest::newRow("a mistyped data file") << "frends.lif";
    QTest::newRow("a name like an option, after --") << "--help";
    QTest::newRow("in a folder that is not there") << "gone/friends.lif";
}

void TestCommandLine::aNamedFileThatIsNotThereIsNotCreated() {
    QFETCH(QString, argument);
    {
        // The inner block destroys the form before the folder is listed, so files written on
        // closing would be noticed as well. The Data folder handed over does not exist and must
        // not be created either.
        TForm1 form(StartDatabaseFor(QFile::encodeName(argument).toStdString()),
                    dir->filePath(QStringLiteral("Data/")));
        QCOMPARE(form.mainRows().rowCount(), 0);
        QCOMPARE(form.indexRows().rowCount(), 0);
        // A wrong count ends the test here, before shown[0] could reach into an empty list.
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].text, QStringLiteral("File not found."));
    }
    // Not the named file, not its index, not the default database.
    expectFolderHolds({});
}

void TestCommandLine::theDefaultDatabaseIsStillCreated() {
    {
        // No name at all, unlike a name that is not there, means the default database: it is
        // created without a message, its index beside it.
        TForm1 form(StartDatabaseFor(std::nullopt), dir->filePath(QStringLiteral("Data/")));
        QVERIFY(shown.empty());
    }
    QVERIFY(QFile::exists(QStringLiteral("data.db")));
    QVERIFY(QFile::exists(QStringLiteral("data.idb")));
}

// Each row tells where data.db must be after the start. The paths are relative to the test's
// folder, whose subfolders play the current folder, the home folder and the user's data folder.
void TestCommandLine::theDefaultDatabasesPlace_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QStringList>("files"); // made first, under the test's folder
    QTest::addColumn<QString>("opened");    // where data.db is afterwards, and only there
    QTest::newRow("a build copy: the current folder") << false << QStringList{} << "cwd/data.db";
    QTest::newRow("installed, started from a menu") << true << QStringList{} << "share/brenvik/data.db";
    QTest::newRow("installed, in a folder with a database")
        << true << QStringList{"cwd/data.db", "cwd/data.idb"} << "cwd/data.db";
    QTest::newRow("installed, with the home folder's database of before")
        << true << QStringList{"home/data.db", "home/data.idb"} << "home/data.db";
}

void TestCommandLine::theDefaultDatabasesPlace() {
    QFETCH(bool, installed);
    QFETCH(QStringList, files);
    QFETCH(QString, opened);
    const QDir root(dir->path());
    // A "Data" folder beside it keeps a build or portable copy's settings;
    // an installed copy keeps them in the user's settings folder whatever
    // stands beside it.
    for (const char *folder : {"cwd", "home", "share", "config", "prefix/bin/Data"})
        QVERIFY(root.mkpath(QLatin1String(folder)));
    // Gives the folder mode 0700, which the XDG rules demand of XDG_RUNTIME_DIR.
    QVERIFY(root.mkdir(QStringLiteral("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The program in a prefix of its own: installed when the prefix holds
    // its desktop entry, as the install rules put it there.
    const QString program = root.filePath(QStringLiteral("prefix/bin/brenvik"));
    // A hard link costs no copying, but it fails across file systems, hence the copy as a second
    // way. A symbolic link would not do, as the program's own path would resolve to the build
    // folder instead of the prefix.
    if (::link(BRENVIK_PROGRAM, QFile::encodeName(program).constData()) != 0)
        QVERIFY(QFile::copy(QStringLiteral(BRENVIK_PROGRAM), program));
    if (installed) {
        QVERIFY(root.mkpath(QStringLiteral("prefix/share/applications")));
        brenvik::test::writeBytes(localPath(root.filePath(QStringLiteral("prefix/share/applications/brenvik.desktop"))),
                                  "[Desktop Entry]\nExec=brenvik %f\n");
    }
    // Empty files are enough to make a place count as one that already has a database.
    for (const QString &file : files)
        brenvik::test::writeBytes(localPath(root.filePath(file)), "");

    QProcess started;
    // Unlike runProgram, this keeps the display and platform settings of the test run, because the
    // program has to open its window.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, folder] :
         {std::pair{"HOME", "home"}, std::pair{"XDG_DATA_HOME", "share"}, std::pair{"XDG_CONFIG_HOME", "config"},
          std::pair{"XDG_RUNTIME_DIR", "runtime"}, std::pair{"PATH", "prefix/bin"}})
        env.insert(QLatin1String(name), root.filePath(QLatin1String(folder)));
    started.setProcessEnvironment(env);
    started.setWorkingDirectory(root.filePath(QStringLiteral("cwd")));
    // What the program complains of appears among the test's own error output, which helps when
    // the wait below runs out.
    started.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    started.start(program, {});
    // Its class entries are written once the database is open.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root.filePath(QStringLiteral("share/brenvik/classes.reg"))), 30000);
    // The program would run until its user closes it, so it is ended by force once it has shown it
    // is ready.
    started.kill();
    started.waitForFinished();

    // All three places are looked at, so a second database made elsewhere fails the test just as a
    // missing one does.
    QStringList databases;
    for (const char *place : {"cwd/data.db", "home/data.db", "share/brenvik/data.db"})
        if (QFile::exists(root.filePath(QLatin1String(place))))
            databases << QLatin1String(place);
    QCOMPARE(databases, QStringList{opened});
    QCOMPARE(QFileInfo::exists(root.filePath(QStringLiteral("config/brenvik"))), installed);
    // Cutting the last two letters turns "cwd/data.db" into "cwd/data.", and "idb" makes it the
    // index "cwd/data.idb".
    QVERIFY(QFile::exists(root.filePath(opened.chopped(2) + QStringLiteral("idb"))));
    // The mask 0x0077 covers Qt's permission bits for group and others. A folder of mode 0755
    // would leave 0x0055 and fail; one of mode 0700 leaves nothing.
    if (opened.startsWith(QStringLiteral("share/"))) {
        // Nobody else may look into the folder of the user's contacts.
        QCOMPARE(QFileInfo(root.filePath(QStringLiteral("share/brenvik"))).permissions() & 0x0077,
                 QFileDevice::Permissions());
    }
}

QTEST_MAIN(TestCommandLine)
#include "test_CommandLine.moc"

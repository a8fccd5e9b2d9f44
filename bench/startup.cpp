// The program's start with a large "data.db" (and its index) in the current
// folder: the time from launching the process to the end of the main
// window's first paint, with the database's stamp of a verified state and
// without one, next to the start with an empty database; how long the main
// list takes to repaint after a jump to anywhere in it, its resident size
// with both windows shown, and what an add, an edit and a delete cost
// through the program's own lists and views next to the same procedure on
// plain lists.
//
//   brenvik_startup [contacts [runs]]     default 1000000 contacts, 5 runs
//
// Each run is a fresh process that starts the windows exactly as the
// program's main() does. It needs a display, or QT_QPA_PLATFORM=offscreen.
// Each round starts the program on the empty database, on the large one with
// its stamp and on the large one with no stamp it may keep, then runs the
// core procedure alone and the program with its measures, each a fresh
// process, so that all see the same machine: the same load, the same state
// of the file cache and of the disk's writing back.
//
// The stamps live under $XDG_CACHE_HOME/brenvik/: the runs with a stamp get
// a cache folder of the benchmark's, made by an untimed start first; those
// without get one under a regular file, where none can be kept, so that
// their opening checks both whole files.
//
// BRENVIK_STARTUP_FOLDER=<folder> keeps the databases there for another run
// and makes them only when missing: a profile can then run one start alone,
// `brenvik_startup --start <folder>/large-<contacts> 0` in that folder with
// XDG_CACHE_HOME=<folder>/cache.

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Generate.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RowList.h"
#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/ListViews.h"
#include "gui/uAddEditEntry.h"
#include "gui/uIndexFile.h"

namespace {

using Clock = std::chrono::steady_clock;

// steady_clock is CLOCK_MONOTONIC, one clock for every process of the
// machine: the parent's launch time and the child's paint time compare.
long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Rounds of each change; the figure is their median.
constexpr int ChangeRounds = 7;

brenvik::TContactEntry recordWithNick(const std::string &nick) {
    return brenvik::makeContact(nick, 123456789, 4242, "bench");
}

struct ChangeTimes {
    std::vector<double> add, edit, remove;
};

// The changes the benchmark times, each put back untimed: an add whose nick
// sorts first (every index entry moves), an edit of the first entry's nick
// to one that sorts last, and a delete of record 0, whose entry stands first.
// `settle` runs after each change, timed with it.
// An empty database has no entry to edit nor a record to delete: it times
// none of them.
template <class Settle>
ChangeTimes timeChanges(brenvik::ContactDatabase &db, Settle &&settle) {
    using namespace brenvik;
    ChangeTimes times;
    if (db.mainList().count() == 0)
        return times;
    const auto timed = [&](std::vector<double> &into, auto &&change) {
        const auto start = Clock::now();
        change();
        settle();
        into.push_back(millisecondsSince(start));
    };
    for (int round = 0; round < ChangeRounds; ++round) {
        timed(times.add, [&] { db.AddContact(recordWithNick(bench::SortsFirstNick)); });
        db.DeleteContact(db.mainList().count() - 1);
        settle();

        const std::uint32_t r = db.indexList().at(0).RecNo;
        const TContactEntry old = db.mainList().at(r);
        TContactEntry changed = old;
        changed.Nick.assign(bench::SortsLastNick);
        timed(times.edit, [&] { db.EditContact(r, changed); });
        db.EditContact(r, old);
        settle();

        const TContactEntry first = db.mainList().at(0);
        const TContactEntry last = db.mainList().rows().back();
        timed(times.remove, [&] { db.DeleteContact(0); });
        db.AddContact(last);
        db.EditContact(0, first);
        settle();
    }
    return times;
}

// Counts the paint events a widget gets.
class PaintCount : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Sees the main window's first paint through, then measures the list.
class FirstPaint : public QObject {
public:
    // `startOnly`: the start alone is measured, and the program ends then.
    FirstPaint(TForm1 &window, long long launchedNs, bool startOnly)
        : window_(window), launchedNs_(launchedNs), startOnly_(startOnly) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Handled once the paint that is under way has finished. An event
            // of its own, since the analyzer takes a queued lambda for a leak.
            QCoreApplication::postEvent(this, new QEvent(PaintDone));
        }
        return QObject::eventFilter(watched, event);
    }
    bool event(QEvent *event) override {
        if (event->type() != PaintDone)
            return QObject::event(event);
        afterFirstPaint();
        return true;
    }

private:
    static constexpr QEvent::Type PaintDone = QEvent::User;

    void afterFirstPaint() {
        std::printf("shown %.3f\n", static_cast<double>(nowNs() - launchedNs_) / 1e6);
        if (startOnly_) {
            std::printf("peak_start %.1f\n", peakMegabytes());
            std::fflush(stdout);
            QApplication::quit();
            return;
        }
        auto *view = window_.findChild<brenvik::gui::ReportListView *>(QStringLiteral("lvMain"));
        if (!view || !view->model()) {
            std::printf("nolist 1\n");
            QApplication::quit();
            return;
        }
        const int rows = view->model()->rowCount();
        std::printf("rows %d\nuniform %d\n", rows, view->uniformRowHeight() > 0 ? 1 : 0);

        // Jumps spread over the whole list, then page by page near its end,
        // each followed by a full repaint of the visible rows.
        std::vector<double> jumps;
        auto timedRepaint = [&](auto &&move) {
            const auto start = Clock::now();
            move();
            view->viewport()->repaint();
            jumps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        };
        for (int i = 0; i < 100 && rows > 0; ++i) {
            const int row = static_cast<int>(static_cast<long long>(i * 37 % 100) * (rows - 1) / 99);
            timedRepaint([&] { view->scrollTo(view->model()->index(row, 0), QAbstractItemView::PositionAtTop); });
        }
        for (int i = 0; i < 50; ++i)
            timedRepaint([&] { view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub); });
        std::printf("scroll_median %.3f\nscroll_max %.3f\n", median(jumps),
                    jumps.empty() ? 0.0 : *std::max_element(jumps.begin(), jumps.end()));
        std::printf("peak_main %.1f\n", peakMegabytes());

        // The index window shows the other list of a million rows.
        if (TfmIndexFile *index = window_.indexWindow()) {
            const auto start = Clock::now();
            index->show();
            QApplication::processEvents();
            index->repaint();
            std::printf("index_shown %.3f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            std::printf("peak_both %.1f\n", peakMegabytes());
            // What the program holds with both windows shown, before any change
            // has put anything into the undo history.
            std::printf("rss_both %.1f\n", statusMegabytes("VmRSS"));
            measureChanges(*index);
        }
        std::fflush(stdout);
        QApplication::quit();
    }

    // The changes through the program: the procedure on the program's lists,
    // then the events it caused handled and both lists painted. Then one add
    // as a user makes it, through the entry dialog.
    void measureChanges(TfmIndexFile &index) {
        auto *mainView = window_.findChild<brenvik::gui::ReportListView *>(QStringLiteral("lvMain"));
        auto *indexView = index.findChild<brenvik::gui::ReportListView *>(QStringLiteral("lvMain"));
        PaintCount mainPaints, indexPaints;
        mainView->viewport()->installEventFilter(&mainPaints);
        indexView->viewport()->installEventFilter(&indexPaints);
        // The events are handled as the event loop handles them: the delayed
        // layouts, the update requests and the paints they bring, also those
        // posted while the first were handled, so that none is left for the
        // next change to pay. A list they did not paint is painted then, so
        // that each list is painted at least once, as in the running program,
        // and never by force a second time.
        const auto settle = [&] {
            mainPaints.paints = indexPaints.paints = 0;
            QApplication::processEvents();
            QApplication::sendPostedEvents();
            if (mainPaints.paints == 0)
                mainView->viewport()->repaint();
            if (indexPaints.paints == 0)
                indexView->viewport()->repaint();
        };
        const ChangeTimes times = timeChanges(window_.database(), settle);
        std::printf("program_add %.3f\nprogram_edit %.3f\nprogram_delete %.3f\n", median(times.add), median(times.edit),
                    median(times.remove));

        QAction *add = window_.findChild<QAction *>(QStringLiteral("actAddNewEntry"));
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<TfmAddEditEntry *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            answer.stop();
            const std::pair<const char *, const char *> fields[] = {
                {"edCPU", "!"}, {"Edit1", "123456789"}, {"MaskEdit1", "4242"}, {"edOS", "bench"}};
            for (const auto &[name, text] : fields)
                dialog->findChild<QLineEdit *>(QLatin1String(name))->setText(QString::fromLatin1(text));
            dialog->findChild<QPushButton *>(QStringLiteral("btOk"))->click();
        });
        const std::size_t before = window_.mainRows().rows().size();
        answer.start(1);
        const auto start = Clock::now();
        if (add)
            add->trigger();
        settle();
        const double dialogAdd = millisecondsSince(start);
        if (window_.mainRows().rows().size() == before + 1) {
            std::printf("dialog_add %.3f\n", dialogAdd);
            // The next run starts from the same database.
            window_.database().DeleteContact(before);
        }
    }

    // A size of /proc/self/status in megabytes: "VmHWM" (the peak resident
    // size so far) or "VmRSS" (the resident size now).
    static double statusMegabytes(const char *field) {
        std::FILE *status = std::fopen("/proc/self/status", "r");
        const std::string format = std::string(field) + ": %ld kB";
        long kilobytes = 0;
        char line[256];
        while (status && std::fgets(line, sizeof line, status))
            if (std::sscanf(line, format.c_str(), &kilobytes) == 1)
                break;
        if (status)
            std::fclose(status);
        return static_cast<double>(kilobytes) / 1e3;
    }
    static double peakMegabytes() { return statusMegabytes("VmHWM"); }

    TForm1 &window_;
    long long launchedNs_;
    bool startOnly_;
    bool seen_ = false;
};

// The same changes on plain lists, no views: the core procedure alone.
int coreChild(const char *folder) {
    brenvik::VectorRows<brenvik::TContactEntry> mainList;
    brenvik::VectorRows<brenvik::TIndexEntry> indexList;
    brenvik::ContactDatabase db(mainList, indexList);
    db.OpenDatabase(std::string(folder) + "/" + brenvik::DefaultDatabaseName);
    const ChangeTimes core = timeChanges(db, [] {});
    std::printf("core_add %.3f\ncore_edit %.3f\ncore_delete %.3f\ncore_done 1\n", median(core.add), median(core.edit),
                median(core.remove));
    return 0;
}

int child(const char *folder, long long launchedNs, bool startOnly) {
    int argc = 1;
    char name[] = "brenvik";
    char *argv[] = {name, nullptr};
    // As the program's main() does.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brenvik"));
    BrenvikRun run(brenvik::DefaultDatabaseName, QString::fromLocal8Bit(folder) + "/Data/");
    std::printf("created %.3f\n", static_cast<double>(nowNs() - launchedNs) / 1e6);
    FirstPaint probe(run.mainWindow(), launchedNs, startOnly);
    run.mainWindow().installEventFilter(&probe);
    run.mainWindow().show();
    return QApplication::exec();
}

// What a child printed: a figure for each word.
using Figures = std::map<std::string, double>;

double figure(const Figures &figures, const char *word) {
    const auto found = figures.find(word);
    return found == figures.end() ? 0.0 : found->second;
}

// The medians of one figure over the runs.
double medianOf(const std::vector<Figures> &runs, const char *word) {
    std::vector<double> values;
    values.reserve(runs.size());
    for (const Figures &run : runs)
        values.push_back(figure(run, word));
    return median(values);
}

// How a child is run: the database's folder, and where the stamps are kept.
struct Start {
    std::string folder;
    std::string cacheHome;
};

// Runs this program again as `mode` ("--child", the program with its
// measures; "--start", the program's start alone; "--core", the procedure
// alone) in `start.folder` and reads what it prints into `out`.
bool launch(const Start &start, const char *mode, Figures &out) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    const long long launched = nowNs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // The program registers its file types under the user's data folder:
        // a home of its own keeps the real one untouched.
        const std::string home = start.folder + "/home";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", start.cacheHome.c_str(), 1);
        if (::chdir(start.folder.c_str()) != 0)
            ::_exit(126);
        const std::string launchedText = std::to_string(launched);
        const char *argv[] = {"brenvik_startup", mode, start.folder.c_str(), launchedText.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char *const *>(argv));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "brenvik_startup: the program did not end normally\n%s", text.c_str());
        return false;
    }
    char key[32];
    double value = 0;
    for (const char *line = text.c_str(); *line;) {
        if (std::sscanf(line, "%31s %lf", key, &value) == 2)
            out[key] = value;
        const char *next = std::strchr(line, '\n');
        if (!next)
            break;
        line = next + 1;
    }
    return figure(out, std::strcmp(mode, "--core") == 0 ? "core_done" : "shown") > 0;
}

// A folder of one database of `contacts` contacts, with the program's Data
// folder and a home of its own; the database is made unless it is there.
std::string databaseFolder(const std::string &folder, std::size_t contacts) {
    std::filesystem::create_directories(folder + "/Data");
    std::filesystem::create_directories(folder + "/home");
    const std::string data = folder + "/" + brenvik::DefaultDatabaseName;
    if (!std::filesystem::exists(data)) {
        std::fprintf(stderr, "generating %zu contacts in %s\n", contacts, folder.c_str());
        brenvik::bench::writeContactFiles(data,
                                          brenvik::bench::generateContacts(contacts, static_cast<unsigned>(contacts)));
    }
    return folder;
}

bool holdsAnyFile(const std::string &folder) {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error))
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], std::atoll(argv[3]), false);
    if (argc == 4 && std::strcmp(argv[1], "--start") == 0)
        return child(argv[2], std::atoll(argv[3]), true);
    if (argc == 4 && std::strcmp(argv[1], "--core") == 0)
        return coreChild(argv[2]);

    const std::size_t contacts = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    const char *keptFolder = std::getenv("BRENVIK_STARTUP_FOLDER");
    const bool keep = keptFolder && *keptFolder;
    std::string folder;
    int status = 0;
    try {
        folder = keep ? std::string(keptFolder) : brenvik::bench::makeTempFolder("brenvik-startup");
        // The stamps of every run, and of the index this process builds.
        const std::string cacheHome = folder + "/cache";
        std::filesystem::create_directories(cacheHome);
        ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
        // A cache folder under a regular file cannot be made, even by root.
        const std::string noCache = folder + "/no-cache";
        if (std::FILE *file = std::fopen(noCache.c_str(), "a"))
            std::fclose(file);
        const Start empty{databaseFolder(folder + "/empty", 0), cacheHome};
        const Start stamped{databaseFolder(folder + "/large-" + std::to_string(contacts), contacts), cacheHome};
        const Start unstamped{stamped.folder, noCache + "/cache"};

        // The first opening of the large database leaves its stamp.
        Figures primed;
        if (!launch(stamped, "--start", primed))
            throw std::runtime_error("the program could not start on the large database");
        const bool stampKept = holdsAnyFile(cacheHome + "/brenvik");

        std::vector<Figures> emptyStarts, stampedStarts, unstampedStarts, done;
        for (int i = 0; i < runs; ++i) {
            Figures emptyStart, stampedStart, unstampedStart, run;
            if (!launch(empty, "--start", emptyStart) || !launch(stamped, "--start", stampedStart) ||
                !launch(unstamped, "--start", unstampedStart) || !launch(stamped, "--core", run) ||
                !launch(stamped, "--child", run)) {
                status = 1;
                break;
            }
            emptyStarts.push_back(emptyStart);
            stampedStarts.push_back(stampedStart);
            unstampedStarts.push_back(unstampedStart);
            done.push_back(run);
        }
        if (!done.empty()) {
            const Figures &last = done.back();
            const int rows = static_cast<int>(figure(last, "rows"));
            const bool uniform = figure(last, "uniform") == 1;
            std::printf("\nprogram start with %zu contacts (%s platform), median of %zu runs, %ld cores:\n", contacts,
                        std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default", done.size(),
                        ::sysconf(_SC_NPROCESSORS_ONLN));
            const double emptyShown = medianOf(emptyStarts, "shown");
            const auto startRow = [&](const char *what, const std::vector<Figures> &starts) {
                const double shown = medianOf(starts, "shown");
                std::printf("    %-34s %7.0f ms  %5.2fx  peak %5.0f MB  (runs:", what, shown,
                            emptyShown > 0 ? shown / emptyShown : 0.0, medianOf(starts, "peak_start"));
                for (const Figures &s : starts)
                    std::printf(" %.0f", figure(s, "shown"));
                std::printf(")\n");
            };
            std::printf("  launch to the end of the main window's first paint, and over the empty database's:\n");
            startRow("empty database", emptyStarts);
            startRow("with its stamp of a verified state", stampedStarts);
            startRow("no stamp (full check)", unstampedStarts);
            if (!stampKept)
                std::printf("    (the first opening kept no stamp: this build trusts none, or the data file is "
                            "too short for one, and both rows check the whole files)\n");
            std::printf("  launch to main window created (database open, both lists filled): %.0f ms\n",
                        medianOf(done, "created"));
            std::printf("  main list: %d rows, uniform row heights %s; repaint after a jump or a page: median "
                        "%.2f ms, slowest %.2f ms\n",
                        rows, uniform ? "on" : "OFF", medianOf(done, "scroll_median"), [&] {
                            double worst = 0;
                            for (const Figures &r : done)
                                worst = std::max(worst, figure(r, "scroll_max"));
                            return worst;
                        }());
            std::printf("  peak resident size of the program: %.0f MB with the main window, %.0f MB once the "
                        "index window is shown too (it took %.0f ms to show); median of the runs %.0f MB\n",
                        figure(last, "peak_main"), figure(last, "peak_both"), figure(last, "index_shown"),
                        medianOf(done, "peak_both"));
            std::printf("  resident size with both windows shown and no change made yet: median %.0f MB\n",
                        medianOf(done, "rss_both"));
            if (contacts > 0) {
                std::printf("  changes with both windows shown (median of %d in each run, then of the runs), "
                            "through the program's lists and views, each list painted once / the core procedure "
                            "on plain lists, in a process of its own before each run:\n",
                            ChangeRounds);
                const auto change = [&](const char *what, const char *program, const char *procedure) {
                    const double p = medianOf(done, program), c = medianOf(done, procedure);
                    std::printf("    %-30s %8.2f ms %8.2f ms  %.2fx\n", what, p, c, c > 0 ? p / c : 0.0);
                };
                change("add, nick sorts first", "program_add", "core_add");
                change("edit, nick first to last", "program_edit", "core_edit");
                change("delete record 0, entry first", "program_delete", "core_delete");
            }
            std::printf("  one add through the entry dialog (shown, filled, OK, both lists painted): %.1f ms\n",
                        medianOf(done, "dialog_add"));
            if (!uniform || rows != static_cast<int>(contacts))
                status = 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "brenvik_startup: %s\n", e.what());
        status = 1;
    }
    if (!keep) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return status;
}

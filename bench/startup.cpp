// The program's start with a large "data.db" (and its index) in the current
// folder: the time from launching the process to the end of the main
// window's first paint, and how long the main list takes to repaint after a
// jump to anywhere in it, its resident size with both windows shown, and
// what an add, an edit and a delete cost through the program's own lists and
// views next to the same procedure on plain lists.
//
//   brenvik_startup [contacts [runs]]     default 1000000 contacts, 5 runs
//
// Each run is a fresh process that starts the windows exactly as the
// program's main() does. It needs a display, or QT_QPA_PLATFORM=offscreen.
// The core procedure alone runs in a fresh process of its own before each
// of them, so that both see the same machine: the same load, the same state
// of the file cache and of the disk's writing back.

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
template <class Settle>
ChangeTimes timeChanges(brenvik::ContactDatabase &db, Settle &&settle) {
    using namespace brenvik;
    ChangeTimes times;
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
    FirstPaint(TForm1 &window, long long launchedNs) : window_(window), launchedNs_(launchedNs) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Runs once the paint that is under way has finished.
            QTimer::singleShot(0, this, [this] { afterFirstPaint(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void afterFirstPaint() {
        std::printf("shown %.3f\n", static_cast<double>(nowNs() - launchedNs_) / 1e6);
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
    bool seen_ = false;
};

// The same changes on plain lists, no views: the core procedure alone.
int coreChild(const char *folder) {
    brenvik::VectorRows<brenvik::TContactEntry> mainList;
    brenvik::VectorRows<brenvik::TIndexEntry> indexList;
    brenvik::ContactDatabase db(mainList, indexList);
    db.OpenDatabase(std::string(folder) + "/" + brenvik::DefaultDatabaseName);
    const ChangeTimes core = timeChanges(db, [] {});
    std::printf("core_add %.3f\ncore_edit %.3f\ncore_delete %.3f\n", median(core.add), median(core.edit),
                median(core.remove));
    return 0;
}

int child(const char *folder, long long launchedNs) {
    int argc = 1;
    char name[] = "brenvik";
    char *argv[] = {name, nullptr};
    // As the program's main() does.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brenvik"));
    BrenvikRun run(brenvik::DefaultDatabaseName, QString::fromLocal8Bit(folder) + "/Data/");
    std::printf("created %.3f\n", static_cast<double>(nowNs() - launchedNs) / 1e6);
    FirstPaint probe(run.mainWindow(), launchedNs);
    run.mainWindow().installEventFilter(&probe);
    run.mainWindow().show();
    return QApplication::exec();
}

struct Run {
    double created = 0, shown = 0, scrollMedian = 0, scrollMax = 0;
    double peakMain = 0, indexShown = 0, peakBoth = 0, rssBoth = 0;
    double programAdd = 0, programEdit = 0, programDelete = 0, dialogAdd = 0;
    double coreAdd = 0, coreEdit = 0, coreDelete = 0;
    int rows = -1, uniform = -1;
};

// Runs this program again as `mode` ("--child", the program; "--core", the
// procedure alone) in `folder` and reads what it prints into `out`.
bool launch(const std::string &folder, const char *mode, Run &out) {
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
        const std::string home = folder + "/home";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        const std::string stamp = std::to_string(launched);
        const char *argv[] = {"brenvik_startup", mode, folder.c_str(), stamp.c_str(), nullptr};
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
        if (std::sscanf(line, "%31s %lf", key, &value) == 2) {
            const std::string k = key;
            if (k == "created")
                out.created = value;
            else if (k == "shown")
                out.shown = value;
            else if (k == "rows")
                out.rows = static_cast<int>(value);
            else if (k == "uniform")
                out.uniform = static_cast<int>(value);
            else if (k == "scroll_median")
                out.scrollMedian = value;
            else if (k == "scroll_max")
                out.scrollMax = value;
            else if (k == "peak_main")
                out.peakMain = value;
            else if (k == "index_shown")
                out.indexShown = value;
            else if (k == "peak_both")
                out.peakBoth = value;
            else if (k == "rss_both")
                out.rssBoth = value;
            else if (k == "program_add")
                out.programAdd = value;
            else if (k == "program_edit")
                out.programEdit = value;
            else if (k == "program_delete")
                out.programDelete = value;
            else if (k == "dialog_add")
                out.dialogAdd = value;
            else if (k == "core_add")
                out.coreAdd = value;
            else if (k == "core_edit")
                out.coreEdit = value;
            else if (k == "core_delete")
                out.coreDelete = value;
        }
        const char *next = std::strchr(line, '\n');
        if (!next)
            break;
        line = next + 1;
    }
    return std::strcmp(mode, "--core") == 0 ? out.coreAdd > 0 : out.shown > 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], std::atoll(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--core") == 0)
        return coreChild(argv[2]);

    const std::size_t contacts = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::string folder;
    int status = 0;
    try {
        folder = brenvik::bench::makeTempFolder("brenvik-startup");
        std::filesystem::create_directories(folder + "/Data");
        std::filesystem::create_directories(folder + "/home");
        std::fprintf(stderr, "generating %zu contacts in %s\n", contacts, folder.c_str());
        brenvik::bench::writeContactFiles(folder + "/" + brenvik::DefaultDatabaseName,
                                          brenvik::bench::generateContacts(contacts, static_cast<unsigned>(contacts)));

        std::vector<Run> done;
        for (int i = 0; i < runs; ++i) {
            Run run;
            if (!launch(folder, "--core", run) || !launch(folder, "--child", run)) {
                status = 1;
                break;
            }
            done.push_back(run);
        }
        if (!done.empty()) {
            std::vector<double> shown, created, scroll, worst, peakBoth, rssBoth, adds, edits, deletes, dialogAdds;
            ChangeTimes core;
            for (const Run &r : done) {
                shown.push_back(r.shown);
                created.push_back(r.created);
                scroll.push_back(r.scrollMedian);
                worst.push_back(r.scrollMax);
                peakBoth.push_back(r.peakBoth);
                rssBoth.push_back(r.rssBoth);
                adds.push_back(r.programAdd);
                edits.push_back(r.programEdit);
                deletes.push_back(r.programDelete);
                dialogAdds.push_back(r.dialogAdd);
                core.add.push_back(r.coreAdd);
                core.edit.push_back(r.coreEdit);
                core.remove.push_back(r.coreDelete);
            }
            const Run &last = done.back();
            std::printf("\nprogram start with %zu contacts (%s platform), median of %zu runs, %ld cores:\n", contacts,
                        std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default", done.size(),
                        ::sysconf(_SC_NPROCESSORS_ONLN));
            std::printf("  launch to main window created (database open, both lists filled): %.0f ms\n",
                        median(created));
            std::printf("  launch to end of the main window's first paint: %.0f ms (runs:", median(shown));
            for (const double s : shown)
                std::printf(" %.0f", s);
            std::printf(")\n");
            std::printf("  main list: %d rows, uniform row heights %s; repaint after a jump or a page: median "
                        "%.2f ms, slowest %.2f ms\n",
                        last.rows, last.uniform == 1 ? "on" : "OFF", median(scroll),
                        *std::max_element(worst.begin(), worst.end()));
            std::printf("  peak resident size of the program: %.0f MB with the main window, %.0f MB once the "
                        "index window is shown too (it took %.0f ms to show); median of the runs %.0f MB\n",
                        last.peakMain, last.peakBoth, last.indexShown, median(peakBoth));
            std::printf("  resident size with both windows shown and no change made yet: median %.0f MB\n",
                        median(rssBoth));
            std::printf("  changes with both windows shown (median of %d in each run, then of the runs), through "
                        "the program's lists and views, each list painted once / the core procedure on plain "
                        "lists, in a process of its own before each run:\n",
                        ChangeRounds);
            const auto change = [](const char *what, double program, double procedure) {
                std::printf("    %-30s %8.2f ms %8.2f ms  %.2fx\n", what, program, procedure,
                            procedure > 0 ? program / procedure : 0.0);
            };
            change("add, nick sorts first", median(adds), median(core.add));
            change("edit, nick first to last", median(edits), median(core.edit));
            change("delete record 0, entry first", median(deletes), median(core.remove));
            std::printf("  one add through the entry dialog (shown, filled, OK, both lists painted): %.1f ms\n",
                        median(dialogAdds));
            if (last.uniform != 1 || last.rows != static_cast<int>(contacts))
                status = 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "brenvik_startup: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}

// The program's start with a large "data.db" (and its index) in the current
// folder: the time from launching the process to the end of the main
// window's first paint, and how long the main list takes to repaint after a
// jump to anywhere in it.
//
//   brenvik_startup [contacts [runs]]     default 1000000 contacts, 3 runs
//
// Each run is a fresh process that starts the windows exactly as the
// program's main() does. It needs a display, or QT_QPA_PLATFORM=offscreen.

#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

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
#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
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
        auto *view = window_.findChild<QTreeView *>(QStringLiteral("lvMain"));
        if (!view || !view->model()) {
            std::printf("nolist 1\n");
            QApplication::quit();
            return;
        }
        const int rows = view->model()->rowCount();
        std::printf("rows %d\nuniform %d\n", rows, view->uniformRowHeights() ? 1 : 0);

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
        }
        std::fflush(stdout);
        QApplication::quit();
    }

    // The process's peak resident size so far.
    static double peakMegabytes() {
        std::FILE *status = std::fopen("/proc/self/status", "r");
        long kilobytes = 0;
        char line[256];
        while (status && std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1)
                break;
        if (status)
            std::fclose(status);
        return static_cast<double>(kilobytes) / 1e3;
    }

    TForm1 &window_;
    long long launchedNs_;
    bool seen_ = false;
};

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
    double peakMain = 0, indexShown = 0, peakBoth = 0;
    int rows = -1, uniform = -1;
};

bool launch(const std::string &folder, Run &out) {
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
        const char *argv[] = {"brenvik_startup", "--child", folder.c_str(), stamp.c_str(), nullptr};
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
        }
        const char *next = std::strchr(line, '\n');
        if (!next)
            break;
        line = next + 1;
    }
    return out.shown > 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], std::atoll(argv[3]));

    const std::size_t contacts = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/brenvik-startup-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    int status = 0;
    try {
        std::filesystem::create_directories(folder + "/Data");
        std::filesystem::create_directories(folder + "/home");
        std::fprintf(stderr, "generating %zu contacts in %s\n", contacts, folder.c_str());
        brenvik::bench::writeContactFiles(folder + "/" + brenvik::DefaultDatabaseName,
                                          brenvik::bench::generateContacts(contacts, static_cast<unsigned>(contacts)));

        std::vector<Run> done;
        for (int i = 0; i < runs; ++i) {
            Run run;
            if (!launch(folder, run)) {
                status = 1;
                break;
            }
            done.push_back(run);
        }
        if (!done.empty()) {
            std::vector<double> shown, created, scroll, worst;
            for (const Run &r : done) {
                shown.push_back(r.shown);
                created.push_back(r.created);
                scroll.push_back(r.scrollMedian);
                worst.push_back(r.scrollMax);
            }
            const Run &last = done.back();
            std::printf("\nprogram start with %zu contacts (%s platform), median of %zu runs:\n", contacts,
                        std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "default", done.size());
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
                        "index window is shown too (it took %.0f ms to show)\n",
                        last.peakMain, last.peakBoth, last.indexShown);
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

// Taking back New of a large database: the core's undo over plain lists, and
// the same through the program's main window (its list models and views,
// the events handled and the list painted), with what the history keeps.
//   brenvik_undo [contacts [runs]]      default 1,000,000 contacts, 5 runs
// Needs a display, or QT_QPA_PLATFORM=offscreen.

#include <QAction>
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Generate.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RowList.h"
#include "core/db/UndoHistory.h"
#include "gui/BrenvikForm.h"
#include "gui/BrenvikRun.h"
#include "gui/ErrorBox.h"
#include "gui/ListViews.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its argument by value, so the sort leaves the caller's order alone. An even count gives
// the upper of the two middle values: for 1, 2, 3, 4 the index is 4 / 2 = 2 and the result 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Decimal megabytes: 2,500,000 bytes give 2.5.
double megabytes(std::size_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// The vectors gain one time per round, while `kept` is overwritten and so holds the last round's
// size.
struct Times {
    std::vector<double> makeNew, undo, redo;
    std::size_t kept = 0;

    void print(const char *what) const {
        std::printf("%-34s New %8.1f ms   undo %8.1f ms   redo %8.1f ms   kept %6.1f MB\n", what, median(makeNew),
                    median(undo), median(redo), megabytes(kept));
    }
};

// The clock is read before `push_back` runs, so growing the vector is not counted.
template <class Change>
void timed(std::vector<double> &into, Change &&change) {
    const auto start = Clock::now();
    change();
    into.push_back(millisecondsSince(start));
}

// Each round runs New, Undo, Redo and an untimed Undo. The lists are declared before the database
// and the database before the history, so they are destroyed in the reverse order.
Times coreTimes(const std::string &dataFile, int runs) {
    brenvik::VectorRows<brenvik::TContactEntry> mainList;
    brenvik::VectorRows<brenvik::TIndexEntry> indexList;
    brenvik::ContactDatabase db(mainList, indexList);
    db.OpenDatabase(dataFile);
    brenvik::UndoHistory history(db);
    Times times;
    for (int run = 0; run < runs; ++run) {
        timed(times.makeNew, [&] { history.New(); });
        // Read between New and its undo, while the history still has that New to take back.
        times.kept = history.bytesKept();
        timed(times.undo, [&] { history.Undo(); });
        // Done again and taken back once more, so that each round starts
        // from the full database with an empty redo list.
        timed(times.redo, [&] { history.Redo(); });
        history.Undo();
    }
    return times;
}

Times programTimes(const std::string &folder, int runs) {
    Times times;
    brenvik::gui::setMessageSink(
        [](const brenvik::gui::ShownMessage &message) { std::printf("message: %s\n", qPrintable(message.text)); });
    // The database is then opened by its bare name, so the folder has to be current first.
    std::filesystem::current_path(folder);
    BrenvikRun run(brenvik::DefaultDatabaseName, QString::fromStdString(folder) + "/Data/");
    TForm1 &window = run.mainWindow();
    window.show();
    // Handles the events of showing the window here, so that the first timed New does not pay for
    // them.
    QApplication::processEvents();
    auto *list = window.findChild<brenvik::gui::ReportListView *>(QStringLiteral("lvMain"));
    // `repaint` paints at once instead of queuing an update, so the painting falls within the time
    // of the command that caused it.
    const auto command = [&](const char *name) {
        window.findChild<QAction *>(QLatin1String(name))->trigger();
        QApplication::processEvents();
        list->viewport()->repaint();
    };
    for (int round = 0; round < runs; ++round) {
        timed(times.makeNew, [&] { command("New1"); });
        times.kept = window.history().bytesKept();
        timed(times.undo, [&] { command("Undo1"); });
        timed(times.redo, [&] { command("Redo1"); });
        // Untimed, for the same reason as the last undo in `coreTimes`.
        command("Undo1");
    }
    return times;
}

} // namespace

int main(int argc, char **argv) {
    const std::size_t contacts = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    // QApplication takes the options it knows out of `argv`; both numbers are read before that, so
    // they have to come first.
    QApplication application(argc, argv);

    // A writable array, since `mkdtemp` replaces the X's in place.
    char pattern[] = "/tmp/brenvik-undo-XXXXXX";
    const char *made = ::mkdtemp(pattern);
    if (!made)
        return 1;
    const std::string folder = made;
    std::filesystem::create_directory(folder + "/Data");
    brenvik::bench::writeContactFiles(folder + "/data.db", brenvik::bench::generateContacts(contacts, 1));

    std::printf("undo of New, %zu contacts, medians of %d runs\n", contacts, runs);
    // The core's database object is gone when this returns, before the program opens the same
    // file.
    coreTimes(folder + "/data.db", runs).print("core (plain lists)");
    const std::string program = "program (main window, " + QApplication::platformName().toStdString() + ")";
    programTimes(folder, runs).print(program.c_str());
    std::fflush(stdout);
    // `programTimes` made the folder current, so the process leaves it before it is removed.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    return 0;
}

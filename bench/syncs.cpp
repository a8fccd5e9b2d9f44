// What the syncs cost per change: add, edit (the nick, so that the entry
// moves) and delete (of the first record, which moves every entry after it),
// on generated databases of 10,000 and 1,000,000 contacts in a folder under
// TMPDIR (/tmp), which must be on a real disk for the figures to mean
// anything. BRENVIK_BENCH_SIZES picks other sizes, BRENVIK_BENCH_RUNS the
// changes of each kind (51).
//
// Each change is timed whole; then each sync that the format's floor counts
// (bench/Speeds.h) is timed alone on the same files. The time in its syncs is taken from the
// recording seam, which reports each change of a file as it returns: a sync's
// time runs from the report before it to its own, and nothing but a list
// update lies between the two.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Generate.h"
#include "Speeds.h"
#include "core/db/ContactDatabase.h"
#include "core/db/RecordFileSeams.h"
#include "core/db/RowList.h"

using namespace brenvik;
using namespace brenvik::bench;

namespace {

using Clock = std::chrono::steady_clock;

int runs() {
    const char *env = std::getenv("BRENVIK_BENCH_RUNS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 51;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Timing {
    std::vector<double> whole, syncs;
    std::size_t syncCalls = 0;
};

// Times `change`, and the syncs within it.
void timeChange(Timing &t, const std::function<void()> &change) {
    Clock::time_point last = Clock::now();
    double inSyncs = 0;
    std::size_t calls = 0;
    setFileChangeRecorder([&](const FileChange &f) {
        const auto now = Clock::now();
        if (f.kind == FileChange::Kind::Sync || f.kind == FileChange::Kind::SyncFolder) {
            inSyncs += std::chrono::duration<double>(now - last).count();
            ++calls;
        }
        last = now;
    });
    const auto start = Clock::now();
    last = start;
    change();
    const auto end = Clock::now();
    setFileChangeRecorder({});
    t.whole.push_back(std::chrono::duration<double>(end - start).count());
    t.syncs.push_back(inSyncs);
    t.syncCalls = calls;
}

std::string ms(double seconds) {
    char out[32];
    std::snprintf(out, sizeof out, "%.3f ms", seconds * 1e3);
    return out;
}

} // namespace

int main() {
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/brenvik-syncs-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "brenvik_syncs: cannot create a folder like %s\n", folder.c_str());
        return 1;
    }
    int status = 0;
    try {
        std::printf("The syncs of each change, median of %d changes, in %s\n", runs(), folder.c_str());
        std::printf("%-30s %9s %11s %11s %11s %6s\n", "change", "size", "whole", "in syncs", "without", "syncs");
        for (const std::size_t n : benchSizes("10000,1000000")) {
            const std::string data = folder + "/data.db";
            writeContactFiles(data, generateContacts(n, static_cast<unsigned>(n)));
            VectorRows<TContactEntry> mainList;
            VectorRows<TIndexEntry> indexList;
            ContactDatabase db(mainList, indexList);
            db.OpenDatabase(data);
            Timing add, edit, erase;
            for (int i = 0; i < runs(); ++i) {
                const std::string number = std::to_string(i);
                timeChange(add, [&] { db.AddContact(makeContact(std::string("m").append(number), 1, 2, "bench")); });
                const std::size_t last = mainList.count() - 1;
                timeChange(edit,
                           [&] { db.EditContact(last, makeContact(std::string("e").append(number), 1, 2, "bench")); });
                timeChange(erase, [&] { db.DeleteContact(0); });
            }
            const struct {
                const char *label;
                const Timing &t;
            } rows[] = {{"add", add}, {"edit of the nick", edit}, {"delete of the first record", erase}};
            for (const auto &row : rows) {
                std::vector<double> without;
                for (std::size_t i = 0; i < row.t.whole.size(); ++i)
                    without.push_back(row.t.whole[i] - row.t.syncs[i]);
                std::printf("%-30s %9zu %11s %11s %11s %6zu\n", row.label, n, ms(median(row.t.whole)).c_str(),
                            ms(median(row.t.syncs)).c_str(), ms(median(without)).c_str(), row.t.syncCalls);
            }
            // Each sync alone, as the format's floor counts them.
            // Fewer of them: each sync of the whole index writes all of it
            // to the disk.
            const SyncCosts costs = measureSyncCosts(data, std::min(runs(), 11));
            const struct {
                const char *label;
                double seconds;
            } alone[] = {{"sync: a record appended", costs.record},
                         {"sync: the stamp's mark", costs.mark},
                         {"sync: the whole index written", costs.wholeIndex}};
            for (const auto &row : alone)
                std::printf("%-30s %9zu %11s %11s %11s %6d\n", row.label, n, ms(row.seconds).c_str(),
                            ms(row.seconds).c_str(), ms(0).c_str(), 1);
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "brenvik_syncs: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}

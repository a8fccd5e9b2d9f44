// Every change, with another program changing one of the files at each
// moment of it in turn: as file operation N of the change begins, for
// N = 1, 2, ... until the change has no operation N, the other program cuts
// the data file or the index to half, appends records or entries to it, or
// writes it anew with the same length (where the length stays, 20 ms after
// the change's last write, so that the status-change time moves on even on
// a coarse clock). On 8
// contacts, and again in blocks of 2 records, so that a batch has moments
// between its blocks.
//
// A case passes when the change either ran to its end or stopped with
// io::FileChangedOutside; the file the other program changed holds exactly
// what it left there (nothing was written once the difference was there);
// the other file is as before the change, or as the change left it where it
// ran to its end (New, which takes nothing back, may leave it either way);
// and the next change is refused with io::FileChangedOutside, since the
// difference is never taken for the change's own.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "SweepSupport.h"
#include "TempDir.h"
#include "core/base/IoError.h"
#include "core/db/BlockScan.h"
#include "core/db/RecordFileSeams.h"

using namespace brenvik;
using namespace brenvik::sweep;
using brenvik::test::readBytes;
using brenvik::test::TempDir;
using brenvik::test::writeBytes;

namespace {

struct Command {
    std::string name;
    bool takesBack;
    std::function<void(ContactDatabase &)> run;
};

std::vector<Command> commands() {
    return {
        {"add", true, [](ContactDatabase &db) { db.AddContact(contact("c", 900)); }},
        {"edit that moves the entry", true, [](ContactDatabase &db) { db.EditContact(0, contact("j", 901)); }},
        {"delete that moves the last record", true, [](ContactDatabase &db) { db.DeleteContact(1); }},
        {"New", false, [](ContactDatabase &db) { db.New(); }},
        {"batch add", true,
         [](ContactDatabase &db) {
             db.AddContacts(std::vector<TContactEntry>{contact("e", 902), contact("a", 903), contact("h", 904),
                                                       contact("b", 905), contact("e", 906)});
         }},
    };
}

struct Outside {
    std::string name;
    bool index;                                             // the index, else the data file
    std::function<std::string(const std::string &)> change; // new bytes from the old
};

std::vector<Outside> outsideChanges() {
    const auto half = [](std::size_t recordSize) {
        return [recordSize](const std::string &bytes) {
            return bytes.substr(0, bytes.size() / recordSize / 2 * recordSize);
        };
    };
    const auto appended = [](std::size_t recordSize) {
        return [recordSize](const std::string &bytes) { return bytes + std::string(3 * recordSize, 'x'); };
    };
    // The first and last bytes exchanged: another state of the same length.
    const auto rewritten = [](const std::string &bytes) {
        std::string other = bytes;
        if (other.size() >= 2)
            std::swap(other.front(), other.back());
        else
            other = "y";
        return other;
    };
    std::vector<Outside> all;
    for (const bool index : {false, true}) {
        const std::size_t size = index ? sizeof(TIndexEntry) : sizeof(TContactEntry);
        const std::string file = index ? "the index " : "the data file ";
        all.push_back({file + "cut to half", index, half(size)});
        all.push_back({file + "appended to", index, appended(size)});
        all.push_back({file + "written anew with the same length", index, rewritten});
    }
    return all;
}

struct Files {
    std::string data, index;
};

Files filesOf(const std::string &data) {
    return {fileBytes(data), fileBytes(indexFileName(data))};
}

// The files the change leaves when nothing comes in its way.
Files undisturbed(const Command &command, const DatabaseBytes &bytes) {
    TempDir dir;
    const std::string data = dir.file("data.db");
    writeDatabase(data, bytes);
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase db(m, x);
    db.OpenDatabase(data);
    command.run(db);
    return filesOf(data);
}

// One case; what went wrong, empty when nothing did.
std::string runOnce(const Command &command, const Outside &outside, const DatabaseBytes &bytes, const Files &done,
                    std::uint64_t n, bool &acted) {
    TempDir dir;
    const std::string data = dir.file("data.db");
    const std::string changed = outside.index ? indexFileName(data) : data;
    writeDatabase(data, bytes);
    VectorRows<TContactEntry> m;
    VectorRows<TIndexEntry> x;
    ContactDatabase db(m, x);
    db.OpenDatabase(data);
    const Files before = filesOf(data);

    std::string left;
    faultInjection().actAt(n, [&] {
        const std::string old = fileBytes(changed);
        left = outside.change(old);
        // Only the status-change time tells this state from the last.
        if (left.size() == old.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        writeBytes(changed, left);
    });
    const int code = ioCode([&] { command.run(db); });
    acted = faultInjection().acted();
    faultInjection().disarm();
    if (!acted)
        return code == 0 ? "" : "failed with no other program: code " + std::to_string(code);

    if (code != 0 && code != io::FileChangedOutside)
        return "stopped with code " + std::to_string(code);
    if (fileBytes(changed) != left)
        return "wrote to the file after another program changed it";
    const Files after = filesOf(data);
    const std::string &other = outside.index ? after.data : after.index;
    const std::string &otherBefore = outside.index ? before.data : before.index;
    const std::string &otherDone = outside.index ? done.data : done.index;
    const bool keptBefore = other == otherBefore, keptDone = other == otherDone;
    if (code != 0 && command.takesBack && !keptBefore)
        return "the other file was not taken back";
    if (!keptBefore && !keptDone)
        return "the other file is neither as before nor as the change leaves it";
    if (ioCode([&] { db.AddContact(contact("next", 999)); }) != io::FileChangedOutside)
        return "the next change was not refused";
    if (filesOf(data).data != after.data || filesOf(data).index != after.index)
        return "the refused change wrote";
    return "";
}

} // namespace

int main() {
    Tally tally("outside");
    const DatabaseBytes bytes = buildDatabase(fixtureContacts(8));
    for (const std::size_t block : {std::size_t{0}, std::size_t{2}}) {
        useBlocksOf(block);
        const std::string where = block == 0 ? "8 contacts" : "8 contacts in blocks of 2";
        for (const Command &command : commands()) {
            const Files done = undisturbed(command, bytes);
            for (const Outside &outside : outsideChanges()) {
                for (std::uint64_t n = 1;; ++n) {
                    bool acted = false;
                    std::string problem;
                    try {
                        problem = runOnce(command, outside, bytes, done, n, acted);
                    } catch (const std::exception &e) {
                        faultInjection().disarm();
                        problem = std::string("exception: ") + e.what();
                    }
                    tally.record(where + ", " + command.name + ", " + outside.name + " at operation " +
                                     std::to_string(n),
                                 problem);
                    if (!acted || n >= 10000)
                        break;
                }
            }
        }
    }
    useBlocksOf(0);
    return tally.finish();
}

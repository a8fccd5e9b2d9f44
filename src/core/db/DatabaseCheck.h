#pragma once
// A read-only look at the two files of a database: every place where they
// break the format or disagree with each other. Opening a database repairs a
// wrong index by building it anew; this check leaves both files exactly as
// they are, so that the damage can be seen before anything is changed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/db/IndexRules.h"

namespace brenvik {

struct DatabaseReport {
    std::uint64_t records = 0; // whole records in the data file
    std::uint64_t entries = 0; // whole entries in the index file
    std::vector<CheckFinding> findings;
    bool ok() const { return findings.empty(); }
};

// Reads the data file `dataFileName` and its index, only reading: neither
// file is written, and either may be read-only or on a read-only or full
// disk. Both are read as a reader of OpenForReading reads them, between two
// changes, also while another holds the database open for changing; a
// missing data file fails with "File not found".
// Another program may change either file while it is read, since it takes
// no lock: a check that finds either file cut or grown since it was opened,
// or rows of one that read as zeros past a cut, fails with
// io::ChangedDuringCheck instead of reporting what it read.
DatabaseReport checkDatabase(const std::string &dataFileName);

struct CheckCounts {
    std::uint64_t records = 0;
    std::uint64_t entries = 0;
    std::uint64_t findings = 0;
};
// The same check, giving each finding to `found` as soon as it is found, in
// the same order, and keeping none: with a matching index each file is read
// once, in pieces that up to as many threads as the process has cores
// (useCheckThreads) each read a block at a time and sum side by side;
// `found` is called on this thread only, in the order of the rows. An index
// that breaks a rule between the two files is then gone through once more,
// both files shown in place, to name each fault. When it throws, what
// `found` was given is not to be shown.
CheckCounts checkDatabase(const std::string &dataFileName, const std::function<void(const CheckFinding &)> &found);

// Test seam: called in each check once both files are open, before their
// rows are read, so that a test can change them under the check. Empty:
// nothing is called.
void onCheckReading(std::function<void()> hook);

} // namespace brenvik

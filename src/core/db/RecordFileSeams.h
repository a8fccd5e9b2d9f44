#pragma once
// The tests' seams in every record file, through the hook RecordFile.h lets
// be set. Linked only into the tests, the benchmarks and the kill tests' copy
// of brenvik-db, never into the program users run; the hook is set as soon as
// this unit is linked in and the process starts.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/db/RecordFile.h"

namespace brenvik {

// Makes the Nth operation on any record file (counted from 1 after arm())
// fail with a chosen code before it touches the file. When persistent, every
// operation from the Nth on fails.
struct FaultInjection {
    void arm(std::uint64_t failAt, int code, bool persistent = false) noexcept;
    void disarm() noexcept;
    // Operations counted since the last arm() or disarm().
    std::uint64_t operations() const noexcept { return count_; }
    bool fired() const noexcept { return fired_; }

    // Runs `act` once as the Nth operation (counted from 1 after this call)
    // begins, before it touches the file: another program's change at that
    // moment. acted() tells whether it ran.
    void actAt(std::uint64_t n, std::function<void()> act);
    bool acted() const noexcept { return acted_; }

    // Called by every operation; throws IoError when this one is to fail.
    void check();

private:
    std::uint64_t actAt_ = 0;
    std::function<void()> act_;
    bool acted_ = false;
    std::uint64_t count_ = 0;
    std::uint64_t failAt_ = 0;
    int code_ = 0;
    bool persistent_ = false;
    bool fired_ = false;
};
FaultInjection &faultInjection() noexcept;

// Below the record files: the Nth system call of one kind (counted from 1
// after arm()) fails with a chosen error number, or, for reads and writes,
// moves only half the bytes it was asked for, as the system may.
struct SystemFaults {
    void arm(SystemCall call, std::uint64_t nth, int err, bool persistent = false) noexcept;
    // With `errAfter`, the call after the short one fails with it: a disk
    // that fills up in the middle of a write.
    void armShort(SystemCall call, std::uint64_t nth, int errAfter = 0) noexcept;
    void disarm() noexcept;
    bool fired() const noexcept { return fired_; }

    // Called before every system call of that kind: the error number it is
    // to fail with, 0 to go on; `bytes` is halved for a short call.
    int inject(SystemCall call, std::size_t *bytes = nullptr) noexcept;

private:
    SystemCall call_ = SystemCall::Open;
    std::uint64_t count_ = 0;
    std::uint64_t nth_ = 0;
    int err_ = 0;
    bool persistent_ = false;
    bool short_ = false;
    int errAfter_ = 0;
    bool fired_ = false;
};
SystemFaults &systemFaults() noexcept;

// For the power-loss sweep: sees every change of a record file that reached
// the system, in the order made, so that a test can build the files a power
// cut at any moment would leave. Empty: nothing told.
void setFileChangeRecorder(std::function<void(const FileChange &)> recorder);

// Crash seam for the kill tests of brenvik-db, which arms it from its
// environment: armed with k (from 1), the process kills itself with SIGKILL
// just before its k-th write or truncation of any record file (the emptying
// by create included), as a kill from outside at that moment would. 0 disarms.
void armKillBeforeWrite(std::uint64_t k) noexcept;
// The same seam stopping the process with SIGSTOP instead, so that a test can
// look at the files while a change is under way and then let it go on.
void armStopBeforeWrite(std::uint64_t k) noexcept;

// Writes and truncations of any record file so far (the emptying by create
// included) that were handed to the system: when two counts taken around a
// failed command are equal, it changed no file at all.
std::uint64_t fileChangesMade() noexcept;

} // namespace brenvik

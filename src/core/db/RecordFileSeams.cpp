/*
 * Lets a test make record files fail, act or stop the process at a chosen moment. One hook object,
 * handed over during static initialization, passes operations to the FaultInjection instance and
 * system calls to the SystemFaults instance, both under one recursive lock. Changes are counted
 * before they are made, may set off the armed signal there, and are told to the recorder, if one
 * is set, afterwards. A test arms a seam, runs its work and then asks whether it fired.
 */
#include "core/db/RecordFileSeams.h"
#include "core/base/IoError.h"

#include <csignal>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace brenvik {

void FaultInjection::arm(std::uint64_t failAt, int code, bool persistent) noexcept {
    count_ = 0;
    failAt_ = failAt;
    code_ = code;
    persistent_ = persistent;
    fired_ = false;
}

void FaultInjection::actAt(std::uint64_t n, std::function<void()> act) {
    // The count is shared with arm(), so whichever of the two is called later restarts the
    // numbering for both.
    count_ = 0;
    actAt_ = n;
    act_ = std::move(act);
    acted_ = false;
}

void FaultInjection::disarm() noexcept {
    actAt_ = 0;
    act_ = nullptr;
    acted_ = false;
    count_ = 0;
    failAt_ = 0;
    code_ = 0;
    persistent_ = false;
    fired_ = false;
}

void FaultInjection::check() {
    ++count_;
    if (actAt_ != 0 && count_ == actAt_ && act_) {
        acted_ = true;
        // Moved out before the call, so that the action runs once and may itself arm, disarm or
        // use record files without replacing the function that is running.
        const std::function<void()> act = std::move(act_);
        act_ = nullptr;
        act();
    }
    if (failAt_ == 0)
        return;
    if (count_ == failAt_ || (persistent_ && count_ > failAt_)) {
        fired_ = true;
        throw IoError(code_);
    }
}

FaultInjection &faultInjection() noexcept {
    static FaultInjection instance;
    return instance;
}

void SystemFaults::arm(SystemCall call, std::uint64_t nth, int err, bool persistent) noexcept {
    *this = SystemFaults{};
    call_ = call;
    nth_ = nth;
    err_ = err;
    persistent_ = persistent;
}

void SystemFaults::armShort(SystemCall call, std::uint64_t nth, int errAfter) noexcept {
    *this = SystemFaults{};
    call_ = call;
    nth_ = nth;
    short_ = true;
    errAfter_ = errAfter;
}

void SystemFaults::disarm() noexcept {
    *this = SystemFaults{};
}

int SystemFaults::inject(SystemCall call, std::size_t *bytes) noexcept {
    if (nth_ == 0 || call != call_)
        return 0;
    ++count_;
    // With nth_ 3, the third matching call is shortened and the fourth returns errAfter_; calls of
    // another kind are not counted.
    if (short_ && errAfter_ != 0 && count_ == nth_ + 1)
        return errAfter_;
    if (count_ != nth_ && !(persistent_ && count_ > nth_))
        return 0;
    fired_ = true;
    if (short_) {
        // A request for 100 bytes becomes 50, but 1 stays 1, since half of it would be a request
        // for nothing.
        if (bytes && *bytes > 1)
            *bytes /= 2;
        return 0;
    }
    return err_;
}

SystemFaults &systemFaults() noexcept {
    static SystemFaults instance;
    return instance;
}

namespace {
std::uint64_t killAt = 0;
std::uint64_t writesSeen = 0;
int killSignal = SIGKILL;
std::uint64_t changesMade = 0;

std::function<void(const FileChange &)> &changeRecorder() {
    // Local to the function, so it is constructed at first use, whatever the order of static
    // initialization.
    static std::function<void(const FileChange &)> recorder;
    return recorder;
}

struct Seams final : RecordFileHook {
    // The check reads a file on several threads at once: the counts of
    // operations and calls are kept one thread at a time (recursive, since
    // an action at the Nth operation may work on record files itself).
    std::recursive_mutex counting;
    void operation() override {
        const std::lock_guard hold(counting);
        faultInjection().check();
    }
    int systemCall(SystemCall call, std::size_t *bytes) noexcept override {
        const std::lock_guard hold(counting);
        return systemFaults().inject(call, bytes);
    }
    void beforeChange() noexcept override {
        ++changesMade;
        // writesSeen moves only while armed, so k counts from the arming.
        if (killAt != 0 && ++writesSeen == killAt)
            ::kill(::getpid(), killSignal);
    }
    void changed(const FileChange &change) override {
        if (auto &recorder = changeRecorder())
            recorder(change);
    }
};

// Defined before hookSet: objects of one unit are initialized in order, so the hook is built when
// its address is handed over.
Seams seams;
// Set before main, so that fileChangesMade() counts from the start.
[[maybe_unused]] const bool hookSet = (setRecordFileHook(&seams), true);
} // namespace

void setFileChangeRecorder(std::function<void(const FileChange &)> recorder) {
    changeRecorder() = std::move(recorder);
}

std::uint64_t fileChangesMade() noexcept {
    return changesMade;
}

void armKillBeforeWrite(std::uint64_t k) noexcept {
    killAt = k;
    writesSeen = 0;
    killSignal = SIGKILL;
}

void armStopBeforeWrite(std::uint64_t k) noexcept {
    // This call sets SIGKILL, so the signal is replaced after it.
    armKillBeforeWrite(k);
    killSignal = SIGSTOP;
}

} // namespace brenvik

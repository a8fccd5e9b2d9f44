#include "core/base/Parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace brenvik {

unsigned usableCores() noexcept {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cores = std::min(cores, static_cast<unsigned>(std::max(1, CPU_COUNT(&set))));
    return cores;
}

namespace {

// Where there are cores enough for every piece, the cores other than the
// one this thread runs on, one for each further piece; otherwise none. A
// thread just started is put beside the one that started it and moved only
// later, which on a few cores left two pieces sharing one for much of
// their run.
std::vector<int> coresBesideThisOne(std::size_t pieces) {
    cpu_set_t set;
    if (pieces < 2 || ::sched_getaffinity(0, sizeof set, &set) != 0)
        return {};
    const int here = ::sched_getcpu();
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE && cores.size() + 1 < pieces; ++cpu)
        if (CPU_ISSET(cpu, &set) && cpu != here)
            cores.push_back(cpu);
    if (cores.size() + 1 < pieces)
        return {};
    return cores;
}

void keepOn(std::thread &thread, int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Only a hint: a thread left where the system put it still runs.
    (void)::pthread_setaffinity_np(thread.native_handle(), sizeof one, &one);
}

} // namespace

void inParallel(std::size_t pieces, const std::function<void(std::size_t)> &piece) {
    std::vector<std::exception_ptr> failures(pieces);
    const auto run = [&](std::size_t k) {
        try {
            piece(k);
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<std::size_t> left;
    const std::vector<int> cores = coresBesideThisOne(pieces);
    for (std::size_t k = 1; k < pieces; ++k) {
        try {
            threads.emplace_back(run, k);
            if (!cores.empty())
                keepOn(threads.back(), cores[k - 1]);
        } catch (const std::system_error &) {
            left.push_back(k);
        }
    }
    if (pieces > 0)
        run(0);
    for (const std::size_t k : left)
        run(k);
    for (std::thread &thread : threads)
        thread.join();
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace brenvik

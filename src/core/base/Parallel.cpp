#include "core/base/Parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace brenvik {

unsigned usableCores() noexcept {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cores = std::min(cores, static_cast<unsigned>(std::max(1, CPU_COUNT(&set))));
    return cores;
}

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
    for (std::size_t k = 1; k < pieces; ++k) {
        try {
            threads.emplace_back(run, k);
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

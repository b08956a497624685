// A controller's load for the trend and recording benchmarks: a given
// number of changes a second, spread over every millisecond, round a set of
// signals, each write a change of its signal.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

namespace benchenv {

// Calls change(signal, n) rate times a second for `seconds`, the `count`
// signals taken in turn, n counting each signal's changes from 1.  Returns
// how many changes each signal got.
template <class Change> std::vector<int> PacedChanges(int seconds, int rate, int count, Change change)
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto next = start;
    std::vector<int> changes(size_t(count), 0);
    long k = 0;
    while (clock::now() < start + std::chrono::seconds(seconds)) {
        for (int i = 0; i < rate / 1000; ++i, ++k) {
            const int s = int(k % count);
            change(s, ++changes[size_t(s)]);
        }
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    }
    return changes;
}

} // namespace benchenv

// The lost wake-up experiment, shared by the stress test and the benchmark:
// single posts spaced by a random 0-30 us to a receiver in another program
// that sleeps between messages, each post's delivery time measured.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <new>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sigpost.h"

namespace lostwake
{

// How the receiver sleeps between messages.
enum class Sleep { Wait, WaitAWhile, Poll };

constexpr int kPosts = 30000;
constexpr int64_t kNever = INT64_MAX;

inline int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Stamps {
    std::atomic<int> ready{0};
    std::atomic<int> received{0};
    int64_t sent[kPosts + 1];
    std::atomic<int64_t> got[kPosts + 1];
};

inline intptr_t stamp(TWinHand, TMessageMessage *m, void *ctx)
{
    auto *s = static_cast<Stamps *>(ctx);
    const int v = mes_pos_value(m);
    if (v >= 1 && v <= kPosts) s->got[v].store(now_ns());
    s->received.fetch_add(1);
    return 0;
}

// Runs the experiment on position 0 (the family must exist) and returns each
// post's time from the call to its handler, kNever for one that never came.
inline std::vector<int64_t> run(Sleep how, uint32_t seed)
{
    void *mem = mmap(nullptr, sizeof(Stamps), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto *s = new (mem) Stamps{};
    const pid_t receiver = fork();
    if (receiver == 0) {
        POSMSGADDITEM(0, sigpost_window_create(stamp, s));
        s->ready.store(1);
        while (s->received.load() < kPosts) {
            if (how == Sleep::Wait) {
                sigpost_wait(-1);
            } else if (how == Sleep::WaitAWhile) {
                sigpost_wait(2000);
            } else {
                pollfd p{sigpost_fd(), POLLIN, 0};
                poll(&p, 1, -1);
            }
            sigpost_dispatch();
        }
        _exit(0);
    }
    while (receiver > 0 && !s->ready.load())
        std::this_thread::yield();
    std::mt19937 rng(seed);
    for (int v = 1; v <= kPosts; ++v) {
        s->sent[v] = now_ns();
        POSMSGSETVALUE(0, TPosVal(v));
        for (const int64_t until = now_ns() + rng() % 30001; now_ns() < until;) {
        }
    }
    const int64_t last = now_ns();
    while (s->received.load() < kPosts && now_ns() - last < 2'000'000'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (receiver > 0) {
        kill(receiver, SIGKILL);
        waitpid(receiver, nullptr, 0);
    }
    std::vector<int64_t> latency(kPosts);
    for (int v = 1; v <= kPosts; ++v)
        latency[v - 1] = s->got[v].load() ? s->got[v].load() - s->sent[v] : kNever;
    munmap(mem, sizeof(Stamps));
    return latency;
}

} // namespace lostwake

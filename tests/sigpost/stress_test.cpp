// Delivery under stress: a receiver that sleeps at the wrong moment, falls
// behind or stops for a while still ends up with every value.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <poll.h>
#include <random>
#include <thread>

#include "child_process.h"
#include "store_helpers.h"
#include "testenv.h"

using namespace sptest;
using namespace std::chrono_literals;

namespace
{

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void spin_ns(int64_t ns)
{
    const int64_t until = now_ns() + ns;
    while (now_ns() < until) {
    }
}

// How a receiver sleeps between messages.
enum class Sleep { Wait, WaitAWhile, Poll };

constexpr int kPosts = 30000;

struct Stamps {
    std::atomic<int> ready{0};
    std::atomic<int> received{0};
    int64_t sent[kPosts + 1];
    std::atomic<int64_t> got[kPosts + 1];
};

intptr_t stamp(TWinHand, TMessageMessage *m, void *ctx)
{
    auto *s = static_cast<Stamps *>(ctx);
    const int v = mes_pos_value(m);
    if (v >= 1 && v <= kPosts) s->got[v].store(now_ns());
    s->received.fetch_add(1);
    return 0;
}

// Single posts spaced by a random 0-30 us to a receiver that sleeps between
// messages; returns how many arrived more than late_ms after their post (a
// message that never arrived counts as late).
int late_posts(Sleep how, uint32_t seed, int64_t late_ms)
{
    fresh_store();
    Shared<Stamps> s;
    testenv::Child receiver([&] {
        const TWinHand h = sigpost_window_create(stamp, &*s);
        POSMSGADDITEM(0, h);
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
        return 0;
    });
    while (!s->ready.load())
        std::this_thread::yield();
    std::mt19937 rng(seed);
    for (int v = 1; v <= kPosts; ++v) {
        s->sent[v] = now_ns();
        POSMSGSETVALUE(0, TPosVal(v));
        spin_ns(rng() % 30001);
    }
    const int64_t last = now_ns();
    while (s->received.load() < kPosts && now_ns() - last < 2'000'000'000)
        std::this_thread::sleep_for(1ms);
    receiver.kill(SIGKILL);
    receiver.wait();
    int late = 0;
    for (int v = 1; v <= kPosts; ++v) {
        const int64_t got = s->got[v].load();
        late += got == 0 || got - s->sent[v] > late_ms * 1'000'000;
    }
    return late;
}

} // namespace

// A post whose wake-up is lost waits until the receiver's timeout, or for
// ever.  The 50 ms goal is the benchmark's (bench_sigpost lost_wake); here a
// machine loaded by parallel tests may stall a receiver for a scheduling
// round, so only a wait far beyond that counts.
TEST(Stress, NoPostIsLeftWaitingWhileTheReceiverSleeps)
{
    for (Sleep how : {Sleep::Wait, Sleep::WaitAWhile, Sleep::Poll})
        for (uint32_t run = 0; run < 5; ++run)
            ASSERT_EQ(late_posts(how, run, 500), 0) << "receiver " << int(how) << ", run " << run;
}

// What forcing costs a set, measured in the same run, in alternating rounds
// so that the machine's drift falls on both sides alike:
//
//   set_plain       DIGMSGSETVALUE, no subscriber, in a family without a
//                   force: the path every set takes unless something is forced
//   set_beside      the same set while another index of the family is forced
//                   (the family's count is not 0: the index's own force word
//                   is read too)
//   set_forced      a set on a forced index, kept as its written value
//   ratio_beside    set_beside / set_plain: goal at most 1.10
//   ratio_vs_mutex  set_plain / a process-shared robust mutex lock+unlock, the
//                   floor the store's own benchmark compares a set with
#include <benchmark/benchmark.h>

#include <pthread.h>

#include "benchenv.h"
#include "sigpost.h"
#include "storebench.h"

namespace
{

using namespace storebench;

constexpr int kRound = 20000;

int64_t time_sets(TObjInx idx)
{
    uint8_t v = 0;
    const int64_t t0 = now_ns();
    for (int i = 0; i < kRound; ++i)
        DIGMSGSETVALUE(idx, v ^= 1); // a change every call
    return now_ns() - t0;
}

void force_cost(benchmark::State &state)
{
    fresh_families();
    sigpost_unforce_all();
    auto *m = shared_block<pthread_mutex_t>();
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &a);
    std::vector<int64_t> plain, beside, forced, mutex;
    for (auto _ : state) {
        int64_t t0 = now_ns();
        for (int i = 0; i < kRound; ++i) {
            pthread_mutex_lock(m);
            pthread_mutex_unlock(m);
        }
        mutex.push_back(now_ns() - t0);
        plain.push_back(time_sets(7));
        sigpost_force(SIGPOST_FAMILY_DIG, 200, 1);
        beside.push_back(time_sets(7));
        forced.push_back(time_sets(200));
        sigpost_unforce(SIGPOST_FAMILY_DIG, 200);
    }
    const double p = double(median(plain)) / kRound, b = double(median(beside)) / kRound;
    state.counters["set_plain_ns"] = p;
    state.counters["set_beside_ns"] = b;
    state.counters["set_forced_ns"] = double(median(forced)) / kRound;
    state.counters["mutex_ns"] = double(median(mutex)) / kRound;
    state.counters["ratio_beside"] = b / p;
    state.counters["ratio_vs_mutex"] = p * kRound / double(median(mutex));
    free_block(m);
}
BENCHMARK(force_cost)->Iterations(300);

} // namespace

int main(int argc, char **argv)
{
    benchenv::RunIsolated();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

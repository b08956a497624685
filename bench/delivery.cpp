// Delivery under stress, each beside its floor or goal in the same run:
//
//   lost_wake          30,000 single posts spaced by a random 0-30 us to a
//                      receiver asleep in sigpost_wait(-1) (arg 0) or in poll
//                      on sigpost_fd() (arg 1): posts later than 50 ms (goal 0)
//   full_mailbox_set   DIGMSGSETVALUE into a full mailbox / into one with room
//                      (goal <= 2)
//   bulk_queue         bytes/s through the serial in-queue between two
//                      programs, 64 KiB calls (goal >= 200 MB/s), beside
//                      memcpy of the same blocks
//   burst_convergence  100,000 changes to a stopped subscriber: time from its
//                      resume to holding every final value
//   cli_read           `sigpost get dig 5` as a whole process / a minimal C
//                      program that links the library and reads the same
//                      signal (goal <= 1)
//   additem_long_list  DIGMSGADDITEM on an index with 30,000 subscriptions /
//                      on an empty one (appending keeps the tail: no walk
//                      of the list, what is left is cache misses)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <thread>
#include <vector>

#include "benchenv.h"
#include "lost_wake.h"
#include "storebench.h"

extern char **environ;

namespace
{

using namespace storebench;

// ---- lost wake-ups ----

void lost_wake(benchmark::State &state)
{
    const auto how = state.range(0) == 1 ? lostwake::Sleep::Poll : lostwake::Sleep::Wait;
    std::vector<int64_t> latency;
    for (auto _ : state) {
        fresh_families();
        const auto run = lostwake::run(how, 1);
        latency.insert(latency.end(), run.begin(), run.end());
    }
    std::sort(latency.begin(), latency.end());
    state.counters["later_than_50ms"] = double(std::count_if(latency.begin(), latency.end(),
                                                             [](int64_t ns) { return ns > 50'000'000; }));
    state.counters["median_us"] = double(latency[latency.size() / 2]) / 1000;
    state.counters["p999_us"] = double(latency[latency.size() * 999 / 1000]) / 1000;
    state.counters["max_ms"] = latency.back() == lostwake::kNever ? -1 : double(latency.back()) / 1e6;
}
BENCHMARK(lost_wake)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- a set into a full mailbox beside a set into one with room ----

struct TwoReceivers {
    std::atomic<int> ready{0};
    std::atomic<int> drained{0};
};

intptr_t ignore(TWinHand, TMessageMessage *, void *)
{
    return 0;
}

void full_mailbox_set(benchmark::State &state)
{
    fresh_families();
    auto *sh = shared_block<TwoReceivers>();
    int cmd[2];
    if (pipe(cmd) != 0) return;
    Child full([&] { // subscribes and never takes a message
        DIGMSGADDITEM(0, sigpost_window_create(ignore, nullptr));
        sh->ready.fetch_add(1);
        pause();
        return 0;
    });
    Child room([&] { // empties its mailbox when told
        DIGMSGADDITEM(1, sigpost_window_create(ignore, nullptr));
        sh->ready.fetch_add(1);
        char c;
        while (read(cmd[0], &c, 1) == 1) {
            while (sigpost_dispatch() > 0) {
            }
            sh->drained.fetch_add(1);
        }
        return 0;
    });
    while (sh->ready.load() < 2)
        std::this_thread::yield();
    uint8_t v0 = 0, v1 = 0;
    for (int i = 0; i < 40000; ++i) // more than the mailbox holds
        DIGMSGSETVALUE(0, v0 ^= 1);
    constexpr int kRound = 8000; // fits the mailbox with room
    int64_t with_room = 0, into_full = 0, n = 0;
    for (auto _ : state) {
        const int64_t t0 = now_ns();
        for (int i = 0; i < kRound; ++i)
            DIGMSGSETVALUE(1, v1 ^= 1);
        const int64_t t1 = now_ns();
        for (int i = 0; i < kRound; ++i)
            DIGMSGSETVALUE(0, v0 ^= 1);
        const int64_t t2 = now_ns();
        with_room += t1 - t0;
        into_full += t2 - t1;
        n += kRound;
        state.PauseTiming();
        const int before = sh->drained.load();
        if (write(cmd[1], "d", 1) != 1) break;
        while (sh->drained.load() == before)
            std::this_thread::yield();
        state.ResumeTiming();
    }
    close(cmd[1]);
    close(cmd[0]);
    state.counters["room_ns"] = double(with_room) / double(n);
    state.counters["full_ns"] = double(into_full) / double(n);
    state.counters["ratio"] = double(into_full) / double(with_room);
    free_block(sh);
}
BENCHMARK(full_mailbox_set)->Iterations(40);

// ---- bulk queue between two programs beside memcpy ----

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kStreamBytes = size_t(256) << 20;

void bulk_queue(benchmark::State &state)
{
    fresh_families();
    double queue_rate = 0, memcpy_rate = 0;
    std::vector<char> in(kBlock, 'q'), out(kBlock), ring(4u << 20, 'm');
    for (auto _ : state) {
        Child writer([&] {
            size_t sent = 0;
            while (sent < kStreamBytes)
                sent += sigpost_queue_write(SIGPOST_QUEUE_COM_IN, in.data(), kBlock);
            return 0;
        });
        const int64_t t0 = now_ns();
        size_t got = 0;
        while (got < kStreamBytes)
            got += sigpost_queue_read(SIGPOST_QUEUE_COM_IN, out.data(), kBlock);
        const int64_t t1 = now_ns();
        writer.wait();
        // The floor: the same blocks copied in and out of a ring of the same size.
        for (size_t done = 0; done < kStreamBytes; done += kBlock) {
            std::memcpy(ring.data() + done % ring.size(), in.data(), kBlock);
            std::memcpy(out.data(), ring.data() + done % ring.size(), kBlock);
            benchmark::DoNotOptimize(out.data());
        }
        const int64_t t2 = now_ns();
        queue_rate = double(kStreamBytes) / (double(t1 - t0) / 1e9);
        memcpy_rate = double(kStreamBytes) / (double(t2 - t1) / 1e9);
    }
    state.counters["queue_MB_per_s"] = queue_rate / 1e6;
    state.counters["memcpy_MB_per_s"] = memcpy_rate / 1e6;
    state.counters["ratio_vs_memcpy"] = queue_rate / memcpy_rate;
}
BENCHMARK(bulk_queue)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- a burst to a stopped subscriber ----

struct Heard {
    std::atomic<int> ready{0};
    std::atomic<int> dig[10];
};

intptr_t hear(TWinHand, TMessageMessage *m, void *ctx)
{
    auto *h = static_cast<Heard *>(ctx);
    if (m->WParam < 10) h->dig[m->WParam].store(mes_dig_value(m));
    return 0;
}

void burst_convergence(benchmark::State &state)
{
    std::vector<int64_t> took;
    int stale = 0;
    for (auto _ : state) {
        fresh_families();
        auto *h = shared_block<Heard>();
        Child receiver([&] {
            const TWinHand w = sigpost_window_create(hear, h);
            for (TObjInx i = 0; i < 10; ++i)
                DIGMSGADDITEM(i, w);
            h->ready.store(1);
            for (;;)
                if (sigpost_wait(-1)) sigpost_dispatch();
            return 0;
        });
        while (!h->ready.load())
            std::this_thread::yield();
        kill(receiver.pid(), SIGSTOP);
        std::mt19937 rng(3);
        for (int k = 0; k < 100000; ++k) {
            const uint32_t r = rng();
            DIGMSGSETVALUE(TObjInx(r % 10), uint8_t(r >> 8));
        }
        uint8_t last[10];
        for (TObjInx i = 0; i < 10; ++i)
            last[i] = DIGMSGGETVALUE(i);
        auto holds = [&] {
            for (int i = 0; i < 10; ++i)
                if (h->dig[i].load() != last[i]) return false;
            return true;
        };
        const int64_t t0 = now_ns();
        kill(receiver.pid(), SIGCONT);
        while (!holds() && now_ns() - t0 < 10'000'000'000)
            std::this_thread::yield();
        took.push_back(now_ns() - t0);
        stale += !holds();
        free_block(h);
    }
    state.counters["resume_to_final_ms"] = double(median(took)) / 1e6;
    state.counters["stale_receivers"] = stale;
}
BENCHMARK(burst_convergence)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- a read as a whole process ----

int64_t run_ns(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int64_t t0 = now_ns();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    const int64_t t = now_ns() - t0;
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? t : -1;
}

void cli_read(benchmark::State &state)
{
    fresh_families();
    DIGMSGSETVALUE(5, 1);
    std::vector<int64_t> tool, floor;
    for (auto _ : state)
        for (int i = 0; i < 200; ++i) { // alternating, so that load weighs on both alike
            tool.push_back(run_ns({SIGPOST_BENCH_TOOL, "get", "dig", "5"}));
            floor.push_back(run_ns({SIGPOST_BENCH_FLOOR}));
        }
    if (std::count(tool.begin(), tool.end(), -1) || std::count(floor.begin(), floor.end(), -1)) {
        state.SkipWithError("a read failed");
        return;
    }
    state.counters["tool_us"] = double(median(tool)) / 1000;
    state.counters["c_floor_us"] = double(median(floor)) / 1000;
    state.counters["ratio"] = double(median(tool)) / double(median(floor));
}
BENCHMARK(cli_read)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- subscribing to an index that already has a long list ----

void additem_long_list(benchmark::State &state)
{
    fresh_families();
    const TWinHand w = sigpost_window_create(ignore, nullptr);
    constexpr int kRound = 2000;
    int64_t short_ns = 0, long_ns = 0, n = 0;
    for (TObjInx i = 0; i < 30000; ++i)
        DIGMSGADDITEM(1, w);
    for (auto _ : state) {
        const int64_t t0 = now_ns();
        for (int i = 0; i < kRound; ++i)
            DIGMSGADDITEM(0, w);
        const int64_t t1 = now_ns();
        for (int i = 0; i < kRound; ++i)
            DIGMSGADDITEM(1, w);
        const int64_t t2 = now_ns();
        short_ns += t1 - t0;
        long_ns += t2 - t1;
        n += kRound;
        state.PauseTiming();
        for (int i = 0; i < kRound; ++i) { // the first occurrences go: the long list stays long
            DIGMSGREMOVEITEM(0, w);
            DIGMSGREMOVEITEM(1, w);
        }
        state.ResumeTiming();
    }
    state.counters["empty_list_ns"] = double(short_ns) / double(n);
    state.counters["long_list_ns"] = double(long_ns) / double(n);
    state.counters["ratio"] = double(long_ns) / double(short_ns);
    sigpost_window_destroy(w);
}
BENCHMARK(additem_long_list)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    benchenv::RunIsolated();
    const int rc = benchenv::RunBenchmarks(argc, argv);
    benchenv::RemoveSettingsFolder();
    return rc;
}

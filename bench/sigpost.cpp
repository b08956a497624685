// The signal store beside its floors, measured in the same run: each
// benchmark reports the operation, the floor and their ratio as counters.
//
//   set_vs_mutex     DIGMSGSETVALUE without subscribers / robust mutex lock+unlock
//   posted_stream    posted notifications to a window of another program, msgs/s,
//                    beside ZeroMQ ipc:// PUB/SUB with high-water mark 0
//   posted_wake      one posted message to a sleeping program / raw pipe wake
//   send_round_trip  a sent message to another program / raw pipe ping-pong
//   queues           keyboard and serial queues, append + take, bytes/s
//   resident         resident memory of a store with the simulator's families
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef SIGPOST_BENCH_ZMQ
#include <zmq.h>
#endif

#include "benchenv.h"
#include "storebench.h"
#include "sigpost.h"

namespace
{

using namespace storebench;

// ---- DIGMSGSETVALUE beside a process-shared robust mutex ----

void set_vs_mutex(benchmark::State &state)
{
    // Every family is made anew with 250 entries, so index 7 exists in a family just created, and
    // the keyboard and serial queues start new and empty.
    fresh_families();
    // The mutex sits in a MAP_SHARED anonymous block and is marked process-shared and robust, so
    // the floor is the same kind of lock a cross-program store would need.
    auto *m = shared_block<pthread_mutex_t>();
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &a);
    // Each iteration times 20,000 lock/unlock pairs and then 20,000 sets; with 300 iterations that
    // is 6,000,000 of each, and the counters divide by that count to give nanoseconds per call.
    constexpr int kRound = 20000;
    int64_t op = 0, floor = 0, n = 0;
    uint8_t v = 0;
    for (auto _ : state) {
        int64_t t0 = now_ns();
        for (int i = 0; i < kRound; ++i) {
            pthread_mutex_lock(m);
            pthread_mutex_unlock(m);
        }
        int64_t t1 = now_ns();
        for (int i = 0; i < kRound; ++i)
            DIGMSGSETVALUE(7, v ^= 1); // a change every call
        int64_t t2 = now_ns();
        floor += t1 - t0;
        op += t2 - t1;
        n += kRound;
    }
    state.counters["set_ns"] = double(op) / n;
    state.counters["mutex_ns"] = double(floor) / n;
    // A ratio above 1 means one set costs more than one uncontended lock and unlock pair.
    state.counters["ratio"] = double(op) / double(floor);
    free_block(m);
}
BENCHMARK(set_vs_mutex)->Iterations(300);

// ---- sustained posted notifications to another program ----

struct StreamShared {
    // The block is shared across fork, so the sender reads the count that the receiving process
    // writes.
    std::atomic<uint64_t> received{0};
    std::atomic<int> ready{0};
    std::atomic<int> stop{0};
};

intptr_t count_proc(TWinHand, TMessageMessage *, void *ctx)
{
    auto *s = static_cast<StreamShared *>(ctx);
    // A plain load and store rather than fetch_add, since only the receiver's dispatch writes this
    // count; relaxed order is enough because the sender only uses it to pace itself.
    s->received.store(s->received.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return 0;
}

constexpr uint64_t kStream = 4000000;
constexpr uint64_t kWindow = 16000; // at most this many in flight: the receiver keeps up

double sigpost_stream(uint64_t &lost)
{
    fresh_families();
    auto *sh = shared_block<StreamShared>();
    // Child runs the lambda in a forked process; sh points into the shared mapping, so its stores
    // reach the parent, while other captured variables are the child's own copies.
    Child receiver([&] {
        const TWinHand h = sigpost_window_create(count_proc, sh);
        DIGMSGADDITEM(0, h);
        sh->ready.store(1);
        // The receiver ends once it has counted all 4,000,000 or the parent sets stop.
        while (sh->received.load() < kStream && !sh->stop.load())
            if (sigpost_wait(100)) sigpost_dispatch();
        return 0;
    });
    // Sending starts only after the window is subscribed to digital 0; changes made earlier would
    // have no window to post to.
    while (!sh->ready.load())
        std::this_thread::yield();
    sigpost_store_info before{}, after{};
    sigpost_store_get_info(&before);
    const int64_t t0 = now_ns();
    uint8_t v = 0;
    for (uint64_t sent = 0; sent < kStream; ++sent) {
        // The window check runs once every 1,024 sends (at 0, 1,024, 2,048 and so on), so up to
        // 16,000 + 1,023 messages can be in flight before the sender yields.
        if ((sent & 1023) == 0)
            while (sent - sh->received.load(std::memory_order_relaxed) > kWindow)
                std::this_thread::yield();
        DIGMSGSETVALUE(0, v ^= 1);
    }
    // Waits at most 60 s (60'000'000'000 ns) from t0 for the last messages; this drain time is
    // part of t1 - t0 and so lowers the reported rate.
    while (sh->received.load() < kStream && now_ns() - t0 < 60'000'000'000)
        std::this_thread::yield();
    const int64_t t1 = now_ns();
    sigpost_store_get_info(&after);
    // lost counts both the messages that never arrived and the posts the store counted as failed
    // during the run.
    lost = kStream - sh->received.load() + (after.posts_failed - before.posts_failed);
    // Releases a receiver still short of kStream, so that wait() returns.
    sh->stop.store(1);
    receiver.wait();
    free_block(sh);
    return double(kStream) / (double(t1 - t0) / 1e9);
}

#ifdef SIGPOST_BENCH_ZMQ
double zmq_stream(uint64_t &lost)
{
    // The pid in the endpoint gives each run its own socket file.
    const std::string ep = "ipc:///tmp/sigpost-bench-zmq-" + std::to_string(getpid());
    auto *sh = shared_block<StreamShared>();
    Child receiver([&] {
        void *ctx = zmq_ctx_new();
        void *sub = zmq_socket(ctx, ZMQ_SUB);
        // A high-water mark of 0 means no limit in ZeroMQ, so nothing is dropped at the queue; the
        // sender's pacing bounds memory instead.
        int hwm = 0;
        zmq_setsockopt(sub, ZMQ_RCVHWM, &hwm, sizeof hwm);
        zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
        zmq_connect(sub, ep.c_str());
        char buf[16];
        uint64_t n = 0;
        // A SUB socket misses what is published before it is connected, so the publisher repeats
        // 'W' messages until one arrives; late 'W' messages are skipped here, and the first 'D'
        // counts as message 1, hence n starts at 1.
        for (;;) { // warm-up messages until the publisher sees this subscriber
            if (zmq_recv(sub, buf, sizeof buf, 0) < 0) return 1;
            if (buf[0] == 'W') {
                sh->ready.store(1);
                continue;
            }
            break;
        }
        for (n = 1; n < kStream; ++n) {
            if (zmq_recv(sub, buf, sizeof buf, 0) < 0) return 1;
            // Progress is published only every 1,024 messages, and the sender allows 4 * kWindow =
            // 64,000 in flight.
            if ((n & 1023) == 0) sh->received.store(n, std::memory_order_relaxed);
        }
        sh->received.store(n);
        zmq_close(sub);
        zmq_ctx_term(ctx);
        return 0;
    });
    void *ctx = zmq_ctx_new();
    void *pub = zmq_socket(ctx, ZMQ_PUB);
    int hwm = 0;
    zmq_setsockopt(pub, ZMQ_SNDHWM, &hwm, sizeof hwm);
    zmq_bind(pub, ep.c_str());
    char msg[16] = {};
    while (!sh->ready.load()) {
        msg[0] = 'W';
        zmq_send(pub, msg, sizeof msg, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    msg[0] = 'D';
    const int64_t t0 = now_ns();
    for (uint64_t sent = 0; sent < kStream; ++sent) {
        if ((sent & 1023) == 0)
            while (sent - sh->received.load(std::memory_order_relaxed) > 4 * kWindow)
                std::this_thread::yield();
        // Byte 0 stays 'D'; the sequence number fills bytes 8 to 15 of the 16-byte message.
        std::memcpy(msg + 8, &sent, sizeof sent);
        zmq_send(pub, msg, sizeof msg, 0);
    }
    while (sh->received.load() < kStream && now_ns() - t0 < 60'000'000'000)
        std::this_thread::yield();
    const int64_t t1 = now_ns();
    // ZeroMQ gives no failure count here, so only messages not received count as lost.
    lost = kStream - sh->received.load();
    receiver.wait();
    zmq_close(pub);
    zmq_ctx_term(ctx);
    free_block(sh);
    return double(kStream) / (double(t1 - t0) / 1e9);
}
#endif

void posted_stream(benchmark::State &state)
{
    // Without SIGPOST_BENCH_ZMQ, zmq stays 0 and ratio_vs_zmq is reported as 0 rather than
    // dividing by zero.
    double ours = 0, zmq = 0;
    uint64_t lost = 0, zlost = 0;
    for (auto _ : state) {
        ours = sigpost_stream(lost);
#ifdef SIGPOST_BENCH_ZMQ
        zmq = zmq_stream(zlost);
#endif
    }
    state.counters["sigpost_msgs_per_s"] = ours;
    state.counters["lost"] = double(lost);
    state.counters["zmq_msgs_per_s"] = zmq;
    state.counters["zmq_lost"] = double(zlost);
    state.counters["ratio_vs_zmq"] = zmq > 0 ? ours / zmq : 0;
}
BENCHMARK(posted_stream)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- one posted message to a sleeping program, beside a raw pipe wake ----

constexpr int kWakes = 400;

struct WakeShared {
    // Times come from now_ns on CLOCK_MONOTONIC, which is system-wide, so a time taken in the
    // child can be compared with one taken in the parent.
    std::atomic<int64_t> sent_at{0};
    std::atomic<int64_t> got_at{0};
    std::atomic<int> count{0};
    std::atomic<int> ready{0};
};

intptr_t wake_proc(TWinHand, TMessageMessage *, void *ctx)
{
    auto *s = static_cast<WakeShared *>(ctx);
    // got_at is stored before count rises; both are sequentially consistent, so a waiter that sees
    // the new count also sees this time.
    s->got_at.store(now_ns());
    s->count.fetch_add(1);
    return 0;
}

// Both receivers live side by side and the trials alternate, so that the
// machine's load weighs on both alike; medians of the trials.
void posted_wake(benchmark::State &state)
{
    std::vector<int64_t> ours, pipe_ns;
    for (auto _ : state) {
        fresh_families();
        auto *sh = shared_block<WakeShared>();
        // Separate blocks for the store receiver and the pipe receiver, so their counts and times
        // never mix.
        auto *sp = shared_block<WakeShared>();
        int fds[2];
        if (pipe(fds) != 0) return;
        // The parent goes on CPU 0 and both receivers on CPU 1; the old mask is kept to restore
        // the parent at the end.
        const cpu_set_t mask = pin_to(0);
        Child store_receiver([&] {
            pin_to(1);
            const TWinHand h = sigpost_window_create(wake_proc, sh);
            DIGMSGADDITEM(1, h);
            sh->ready.store(1);
            while (sh->count.load() < kWakes)
                if (sigpost_wait(1000)) sigpost_dispatch();
            return 0;
        });
        Child pipe_receiver([&] {
            pin_to(1);
            char b;
            for (int i = 0; i < kWakes; ++i) {
                if (read(fds[0], &b, 1) != 1) return 1;
                sp->got_at.store(now_ns());
                sp->count.fetch_add(1);
            }
            return 0;
        });
        // Only the store receiver must report ready; a pipe write waits in the pipe until it is
        // read.
        while (!sh->ready.load())
            std::this_thread::yield();
        uint8_t v = 0;
        auto trial = [](WakeShared *s, auto &&wake) {
            std::this_thread::sleep_for(std::chrono::microseconds(300)); // the receiver sleeps again
            const int before = s->count.load();
            const int64_t t0 = now_ns();
            wake();
            while (s->count.load() == before)
                std::this_thread::yield();
            // The latency ends at the receiver's got_at, not when the sender's yield loop notices,
            // so the spin adds nothing to the sample.
            return s->got_at.load() - t0;
        };
        for (int i = 0; i < kWakes; ++i) {
            // Store and pipe trials alternate, 400 of each; v toggles, so every set is a change
            // and posts a message.
            ours.push_back(trial(sh, [&] { DIGMSGSETVALUE(1, v ^= 1); }));
            pipe_ns.push_back(trial(sp, [&] { [[maybe_unused]] ssize_t w = write(fds[1], "x", 1); }));
        }
        store_receiver.wait();
        pipe_receiver.wait();
        sched_setaffinity(0, sizeof mask, &mask);
        close(fds[0]);
        close(fds[1]);
        free_block(sh);
        free_block(sp);
    }
    // median takes the upper middle of a sorted copy: with 400 samples, element 200.
    const double o = double(median(ours)), p = double(median(pipe_ns));
    state.counters["sigpost_us"] = o / 1000;
    state.counters["pipe_us"] = p / 1000;
    state.counters["ratio"] = o / p;
}
BENCHMARK(posted_wake)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- a sent message's round trip, beside a raw pipe ping-pong ----

constexpr int kTrips = 3000;

void send_round_trip(benchmark::State &state)
{
    std::vector<int64_t> ours, pipes;
    for (auto _ : state) {
        fresh_families();
        auto *sh = shared_block<WakeShared>();
        int a[2], b[2];
        if (pipe(a) != 0 || pipe(b) != 0) return;
        const cpu_set_t mask = pin_to(0);
        Child receiver([&] {
            pin_to(1);
            const TWinHand h = sigpost_window_create(wake_proc, sh);
            // wake_proc counts each handled message on ultra entry 0; the receiver stops after
            // kTrips of them.
            ULTRAMSGADDITEM(0, h);
            sh->ready.store(1);
            while (sh->count.load() < kTrips)
                if (sigpost_wait(1000)) sigpost_dispatch();
            return 0;
        });
        Child echo([&] {
            pin_to(1);
            char c;
            for (int i = 0; i < kTrips; ++i)
                if (read(a[0], &c, 1) != 1 || write(b[1], &c, 1) != 1) return 1;
            return 0;
        });
        while (!sh->ready.load())
            std::this_thread::yield();
        char c = 'x';
        for (int i = 0; i < kTrips; ++i) {
            int64_t t0 = now_ns();
            ULTRAMSGQUERYVALUE(0); // returns once the other program handled it
            ours.push_back(now_ns() - t0);
            t0 = now_ns();
            // One pipe round trip: the echo child reads from pipe a and writes the byte back on
            // pipe b; a failed transfer ends both series.
            if (write(a[1], &c, 1) != 1 || read(b[0], &c, 1) != 1) break;
            pipes.push_back(now_ns() - t0);
        }
        receiver.wait();
        echo.wait();
        sched_setaffinity(0, sizeof mask, &mask);
        for (int fd : {a[0], a[1], b[0], b[1]})
            close(fd);
        free_block(sh);
    }
    // With 3,000 trips each, the medians are element 1,500 of each sorted list.
    const double o = double(median(ours)), p = double(median(pipes));
    state.counters["sigpost_us"] = o / 1000;
    state.counters["pipe_us"] = p / 1000;
    state.counters["ratio"] = o / p;
}
BENCHMARK(send_round_trip)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- byte queues ----

// Append + take of every byte; the mutex floor of the same run shows what
// bounds it (two lock/unlock pairs per byte).
void queues(benchmark::State &state)
{
    fresh_families();
    auto *m = shared_block<pthread_mutex_t>();
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &a);
    // Per iteration: 4,096 keyboard and 4,096 serial bytes, that is 8,192 bytes, timed against
    // 16,384 lock/unlock pairs, two per byte.
    constexpr int kBurst = 4096;
    int64_t bytes = 0, floor = 0, spent = 0;
    for (auto _ : state) {
        const int64_t t0 = now_ns();
        for (int i = 0; i < kBurst; ++i)
            KBDMSGSETVALUE(char(i));
        for (int i = 0; i < kBurst; ++i)
            benchmark::DoNotOptimize(KBDMSGGETVALUE());
        for (int i = 0; i < kBurst; ++i)
            COMMSGSETOUTVALUE(char(i));
        for (int i = 0; i < kBurst; ++i)
            benchmark::DoNotOptimize(COMMSGGETOUTVALUE());
        const int64_t t1 = now_ns();
        for (int i = 0; i < 4 * kBurst; ++i) {
            pthread_mutex_lock(m);
            pthread_mutex_unlock(m);
        }
        floor += now_ns() - t1;
        spent += t1 - t0;
        // Each byte is counted once, although it is both appended and taken.
        bytes += 2 * kBurst;
    }
    state.counters["bytes_per_s"] = double(bytes) / (double(spent) / 1e9);
    state.counters["ns_per_byte"] = double(spent) / double(bytes);
    state.counters["mutex_floor_ns_per_byte"] = double(floor) / double(bytes);
    free_block(m);
}
BENCHMARK(queues);

// ---- resident memory of a store with the simulator's families ----

// The store's segment is /dev/shm/<store>.<16 hex digits>.
int open_segment(const std::string &store)
{
    for (const auto &e : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string n = e.path().filename().string();
        // A matching name is the store name, a dot and 16 more characters, so its length is
        // store.size() + 17; for a 7-character store, 24. The hex digits themselves are not
        // checked.
        if (n.size() == store.size() + 17 && n.compare(0, store.size() + 1, store + ".") == 0)
            return open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    }
    return -1;
}

size_t resident_bytes(const std::string &store)
{
    const int fd = open_segment(store);
    // No segment found reads as 0 bytes.
    if (fd < 0) return 0;
    struct stat st;
    fstat(fd, &st);
    void *p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // One mincore entry per page, rounded up: 10,000 bytes with 4,096-byte pages give 3 entries.
    std::vector<unsigned char> in((size_t(st.st_size) + page - 1) / page);
    size_t n = 0;
    if (mincore(p, size_t(st.st_size), in.data()) == 0)
        for (unsigned char c : in)
            n += c & 1;
    munmap(p, size_t(st.st_size));
    return n * page;
}

// Gives each subscribed window a procedure that handles nothing.
intptr_t quiet_proc(TWinHand, TMessageMessage *, void *)
{
    return 0;
}

// Run in a program of its own on a fresh store (see main): the simulator's
// start-up families, a window per signal, one change of each.
int build_simulator_store()
{
    DIGMSGCREATE(250);
    POSMSGCREATE(24);
    ANAMSGCREATE(24);
    ULTRAMSGCREATE(10);
    COMMSGCREATE();
    LCDMSGCREATE(8);
    KBDMSGCREATE();
    auto subscribe = [](void (*add)(TObjInx, TWinHand), int n) {
        for (int i = 0; i < n; ++i)
            add(TObjInx(i), sigpost_window_create(quiet_proc, nullptr));
    };
    subscribe(DIGMSGADDITEM, 250);
    subscribe(POSMSGADDITEM, 24);
    subscribe(ANAMSGADDITEM, 24);
    subscribe(ULTRAMSGADDITEM, 10);
    subscribe(LCDMSGADDITEM, 8);
    for (int i = 0; i < 250; ++i) {
        DIGMSGSETVALUE(TObjInx(i), dvTrue);
        DIGMSGSETNAME(TObjInx(i), "Digital input with a long name");
    }
    for (int i = 0; i < 24; ++i) {
        POSMSGSETVALUE(TObjInx(i), 1000);
        ANAMSGSETVALUE(TObjInx(i), -1000);
    }
    for (int i = 0; i < 8; ++i)
        LCDMSGSETSTRING(TObjInx(i), 0, 20, "Simulated LCD line..");
    // Dispatches until none is left, so the posts made by the sets above are handled before the
    // store is measured.
    while (sigpost_dispatch() > 0) {
    }
    // 100 bytes are left in each queue, not taken.
    for (int i = 0; i < 100; ++i) {
        KBDMSGSETVALUE('E');
        COMMSGSETINVALUE('x');
    }
    const uint32_t one = 1;
    uint32_t go = 0;
    // Tells the parent the store is built, then blocks until it has measured, so the store is
    // still in use while measured.
    if (write(std::atoi(std::getenv("SIGPOST_BENCH_READY_FD")), &one, 4) != 4 ||
        read(std::atoi(std::getenv("SIGPOST_BENCH_GO_FD")), &go, 4) != 4)
        return 1;
    return 0;
}

void resident(benchmark::State &state)
{
    size_t bytes = 0;
    for (auto _ : state) {
        // A store of its own, named with "-rss", so the segment found holds only the builder's
        // families.
        const std::string store = std::string(sigpost_store_name()) + "-rss";
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        // The child runs this same program anew through /proc/self/exe with
        // SIGPOST_BENCH_BUILD_STORE set, so main goes straight to build_simulator_store; the pipe
        // descriptors survive exec. _exit(127) follows only a failed exec.
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("SIGPOST_STORE", store.c_str(), 1);
            setenv("SIGPOST_BENCH_BUILD_STORE", "1", 1);
            setenv("SIGPOST_BENCH_READY_FD", std::to_string(ready[1]).c_str(), 1);
            setenv("SIGPOST_BENCH_GO_FD", std::to_string(go[0]).c_str(), 1);
            execl("/proc/self/exe", "store-builder", nullptr);
            _exit(127);
        }
        uint32_t v = 0;
        // Measures only once the builder has reported; otherwise bytes stays 0.
        if (read(ready[0], &v, 4) == 4) bytes = resident_bytes(store);
        v = 1;
        [[maybe_unused]] ssize_t w = write(go[1], &v, 4);
        waitpid(pid, nullptr, 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            close(fd);
    }
    state.counters["resident_KiB"] = double(bytes) / 1024;
    // A fixed 2,048 KiB reported beside the result for comparison.
    state.counters["limit_KiB"] = 2048;
}
BENCHMARK(resident)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // Checked before any setup, so the store builder runs nothing of the benchmark harness.
    if (std::getenv("SIGPOST_BENCH_BUILD_STORE")) return build_simulator_store();
    benchenv::RunIsolated();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

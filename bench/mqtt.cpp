// Two stores mirrored through one mosquitto broker by two sigpost-mqtt
// programs: a change on store A (this process) until a window on store B
// (an observer process) is told, p50 and p99, and the highest paced rate
// of changes that arrives whole and in order.  The floor is the same broker
// between a libmosquitto publisher and subscriber (what mosquitto_pub and
// mosquitto_sub are), with the same pacing and QoS 1.
#include <benchmark/benchmark.h>

#include "benchenv.h"
#include "sigpost.h"

#include <mosquitto.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Rec {
    uint32_t value; // the signal's value (the change's sequence number)
    int64_t at;     // when the receiver was told
};

// ---- the observer on store B (this program run again) ----

int ObserverMain(int fd)
{
    // The bridge on this store makes the family when A's bridge announces it.
    for (sigpost_family_info i{}; sigpost_family_get_info(SIGPOST_FAMILY_POS, &i) != 0 || !i.created;)
        usleep(10000);
    const TWinHand w = sigpost_window_create(
        [](TWinHand, TMessageMessage *m, void *ctx) -> intptr_t {
            if (m->Msg == UM_POSITION_SET && m->WParam == 0) {
                const Rec r{mes_pos_value(m), Now()};
                [[maybe_unused]] const ssize_t n = write(*static_cast<int *>(ctx), &r, sizeof r);
            }
            return 0;
        },
        &fd);
    POSMSGADDITEM(0, w);
    const Rec ready{0xFFFFFFFF, 0};
    [[maybe_unused]] ssize_t n = write(fd, &ready, sizeof ready);
    for (;;) {
        if (sigpost_wait(1000) == 1)
            sigpost_dispatch();
        if (getppid() == 1)
            return 0;
    }
}

// ---- helpers ----

// Starts a program; passFd, when given, becomes its fd 3.
pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::string> &env, int passFd = -1)
{
    std::vector<std::string> all = env;
    for (char **e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto key = kv.substr(0, kv.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string &o) { return o.rfind(key, 0) == 0; }))
            all.push_back(kv);
    }
    std::vector<char *> envp, argv;
    for (auto &e : all)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto &a : const_cast<std::vector<std::string> &>(args))
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (passFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, passFd, 3);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// What arrived, gathered by a thread.
struct Inbox {
    std::mutex lock;
    std::vector<Rec> recs;
    void Add(Rec r)
    {
        std::lock_guard<std::mutex> g(lock);
        recs.push_back(r);
    }
    std::vector<Rec> Take()
    {
        std::lock_guard<std::mutex> g(lock);
        return std::move(recs);
    }
};

// One way of carrying a numbered change from A to B.
struct Path {
    virtual ~Path() = default;
    virtual void Send(uint32_t value) = 0;
    Inbox inbox;
};

struct BridgePath : Path {
    void Send(uint32_t value) override { POSMSGSETVALUE(0, static_cast<TPosVal>(value)); }
};

struct BrokerPath : Path {
    mosquitto *pub, *sub;
    explicit BrokerPath(int port)
    {
        pub = mosquitto_new(nullptr, true, nullptr);
        sub = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(sub, [](mosquitto *, void *self, const mosquitto_message *m) {
            const std::string text(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen));
            static_cast<BrokerPath *>(self)->inbox.Add({static_cast<uint32_t>(std::stoul(text)), Now()});
        });
        mosquitto_connect(sub, "127.0.0.1", port, 30);
        mosquitto_subscribe(sub, nullptr, "floor/pos/0", 1);
        mosquitto_loop_start(sub);
        mosquitto_connect(pub, "127.0.0.1", port, 30);
        mosquitto_loop_start(pub);
        std::this_thread::sleep_for(300ms);
    }
    ~BrokerPath() override
    {
        for (mosquitto *m : {pub, sub}) {
            mosquitto_disconnect(m);
            mosquitto_loop_stop(m, false);
            mosquitto_destroy(m);
        }
    }
    void Send(uint32_t value) override
    {
        const std::string text = std::to_string(value);
        mosquitto_publish(pub, nullptr, "floor/pos/0", static_cast<int>(text.size()), text.data(), 1, true);
    }
};

// Sends count changes paced at rate per second, numbered from first; the
// send times by number.  Returns whether all arrived, in order.
bool Run(Path &path, uint32_t first, int count, double rate, std::vector<int64_t> *latencies)
{
    std::vector<int64_t> sent(static_cast<size_t>(count));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<int64_t>(i * 1e9 / rate)));
        sent[static_cast<size_t>(i)] = Now();
        path.Send(first + static_cast<uint32_t>(i));
    }
    std::vector<Rec> got;
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline) {
        for (Rec r : path.inbox.Take())
            got.push_back(r);
        if (!got.empty() && got.back().value == first + static_cast<uint32_t>(count - 1))
            break;
        std::this_thread::sleep_for(5ms);
    }
    bool whole = got.size() == static_cast<size_t>(count);
    for (size_t i = 0; whole && i < got.size(); ++i) {
        whole = got[i].value == first + i;
        if (whole && latencies)
            latencies->push_back(got[i].at - sent[i]);
    }
    return whole;
}

double Percentile(std::vector<int64_t> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))]) / 1000.0;
}

// Latency at a gentle pace, then the highest rate that arrives whole.
void Measure(Path &path, benchmark::State &state, const std::string &name, uint32_t &next)
{
    std::vector<int64_t> lat;
    Run(path, next, 50, 500, nullptr); // warm up
    next += 50;
    Run(path, next, 1000, 500, &lat);
    next += 1000;
    state.counters[name + "_p50_us"] = Percentile(lat, 0.5);
    state.counters[name + "_p99_us"] = Percentile(lat, 0.99);
    double best = 0;
    for (double rate : {1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 40000.0}) {
        const int count = static_cast<int>(rate); // one second
        if (next + static_cast<uint32_t>(count) > 65000)
            next = 1;
        const bool whole = Run(path, next, count, rate, nullptr);
        next += static_cast<uint32_t>(count);
        if (!whole)
            break;
        best = rate;
    }
    state.counters[name + "_changes_per_s_whole"] = best;
}

void mirror_change_a_to_b(benchmark::State &state)
{
    const std::string store = std::getenv("SIGPOST_STORE");
    const std::string storeB = store + "-b";
    const std::string bin = std::string(PANELSIM_BENCH_BINARY_DIR);
    const int port = FreePort();
    const auto conf = std::filesystem::temp_directory_path() / ("bench-broker-" + std::to_string(port) + ".conf");
    std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                        << (geteuid() == 0 ? "user root\n" : "");
    const pid_t broker = Spawn({"/usr/sbin/mosquitto", "-c", conf.string()}, {});
    std::this_thread::sleep_for(500ms);
    DIGMSGCREATE(250);
    POSMSGCREATE(24);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        std::abort();
    const std::vector<std::string> bridge{bin + "/tools/sigpost-mqtt", "--port", std::to_string(port), "--prefix",
                                          "bench", "--mirror"};
    const pid_t bridgeA = Spawn(bridge, {});
    const pid_t bridgeB = Spawn(bridge, {"SIGPOST_STORE=" + storeB});
    const pid_t observer = Spawn({"/proc/self/exe"}, {"SIGPOST_STORE=" + storeB, "MQTT_BENCH_OBSERVER=3"}, fds[1]);
    close(fds[1]);
    BridgePath viaBridges;
    std::atomic<bool> ready{false};
    std::thread reader([&] {
        Rec r;
        while (read(fds[0], &r, sizeof r) == sizeof r) {
            if (r.value == 0xFFFFFFFF)
                ready = true;
            else
                viaBridges.inbox.Add(r);
        }
    });
    const auto deadline = Clock::now() + 20s;
    while (!ready && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(1500ms); // the first sync of both bridges
    viaBridges.inbox.Take();
    uint32_t next = 1;
    for (auto _ : state) {
        if (!ready) {
            state.SkipWithError("store B never got its families");
            break;
        }
        Measure(viaBridges, state, "bridge", next);
        BrokerPath floor(port);
        uint32_t n = 1;
        Measure(floor, state, "floor", n);
    }
    Stop(observer);
    reader.join();
    close(fds[0]);
    Stop(bridgeB);
    Stop(bridgeA);
    Stop(broker);
    std::filesystem::remove(conf);
    state.counters["p50_ratio"] = state.counters["floor_p50_us"] > 0
                                      ? double(state.counters["bridge_p50_us"]) / state.counters["floor_p50_us"]
                                      : 0;
}
BENCHMARK(mirror_change_a_to_b)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (const char *fd = std::getenv("MQTT_BENCH_OBSERVER"))
        return ObserverMain(std::atoi(fd));
    benchenv::RunIsolated();
    mosquitto_lib_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

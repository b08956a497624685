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
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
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

// Ends when the benchmark closes its end of the pipe (or goes away).
int ObserverMain(int fd)
{
    auto benchGone = [fd](int ms) {
        pollfd p{fd, 0, 0}; // a pipe's writer sees POLLERR once no reader is left
        return poll(&p, 1, ms) > 0;
    };
    // The bridge on this store makes the family when A's bridge announces it.
    for (sigpost_family_info i{}; sigpost_family_get_info(SIGPOST_FAMILY_POS, &i) != 0 || !i.created;)
        if (benchGone(10))
            return 0;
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
        pollfd p[2] = {{sigpost_fd(), POLLIN, 0}, {fd, 0, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return 1;
        if (p[1].revents)
            return 0;
        if (p[0].revents)
            sigpost_dispatch();
    }
}

// ---- helpers ----

// Starts a program with its standard error in errLog (else nowhere);
// passFd, when given, becomes its fd 3.
pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
            const std::string &errLog = "/dev/null", int passFd = -1)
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
    posix_spawn_file_actions_addopen(&fa, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// What arrived of a run of numbered changes.
struct Outcome {
    size_t arrived = 0;
    std::optional<size_t> firstWrong; // the first arrival that is not the next number
    double sentPerSecond = 0;         // the pace the sender kept
    bool Whole(int count) const { return !firstWrong && arrived == static_cast<size_t>(count); }
    std::string Text(int count) const
    {
        std::string t = std::to_string(arrived) + " of " + std::to_string(count) + " changes arrived";
        if (firstWrong)
            t += ", arrival " + std::to_string(*firstWrong) + " out of order";
        return t;
    }
};

// Sends count changes paced at rate per second, numbered from first, and
// waits for them; latencies gets each one's when all came, in order.
Outcome Run(Path &path, uint32_t first, int count, double rate, std::vector<int64_t> *latencies)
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
    Outcome o;
    o.arrived = got.size();
    if (count > 1)
        o.sentPerSecond = (count - 1) * 1e9 / static_cast<double>(std::max<int64_t>(1, sent.back() - sent.front()));
    for (size_t i = 0; i < got.size() && !o.firstWrong; ++i)
        if (got[i].value != first + i)
            o.firstWrong = i;
    if (o.Whole(count) && latencies)
        for (size_t i = 0; i < got.size(); ++i)
            latencies->push_back(got[i].at - sent[i]);
    return o;
}

double Percentile(std::vector<int64_t> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))]) / 1000.0;
}

// Latency at a gentle pace, then the highest pace that arrives whole (as
// kept by the sender, which may fall short of the pace asked).
// Returns what went wrong when even the gentle pace loses changes; notes
// gets where the climb stopped.
std::optional<std::string> Measure(Path &path, benchmark::State &state, const std::string &name, uint32_t &next,
                                   std::string &notes)
{
    std::vector<int64_t> lat;
    Run(path, next, 50, 500, nullptr); // warm up
    next += 50;
    const Outcome gentle = Run(path, next, 1000, 500, &lat);
    next += 1000;
    if (!gentle.Whole(1000))
        return name + " at 500 changes/s: " + gentle.Text(1000);
    state.counters[name + "_p50_us"] = Percentile(lat, 0.5);
    state.counters[name + "_p99_us"] = Percentile(lat, 0.99);
    double best = 0;
    for (double rate : {1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 40000.0, 80000.0}) {
        const int count = static_cast<int>(std::min(rate, 60000.0)); // a second, at most 60000 values
        if (next + static_cast<uint32_t>(count) > 65000)
            next = 1;
        const Outcome o = Run(path, next, count, rate, nullptr);
        next += static_cast<uint32_t>(count);
        if (!o.Whole(count)) {
            notes += name + " at " + std::to_string(static_cast<int>(rate)) + "/s: " + o.Text(count) + ". ";
            break;
        }
        best = std::max(best, o.sentPerSecond);
    }
    state.counters[name + "_changes_per_s_whole"] = best;
    return std::nullopt;
}

std::string Tail(const std::filesystem::path &file)
{
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

void mirror_change_a_to_b(benchmark::State &state)
{
    const std::string store = std::getenv("SIGPOST_STORE");
    const std::string storeB = store + "-b";
    const std::string bin = std::string(PANELSIM_BENCH_BINARY_DIR);
    const int port = FreePort();
    const auto dir = std::filesystem::temp_directory_path() / ("bench-mqtt-" + std::to_string(port));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "broker.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                                       << "persistence false\n" << (geteuid() == 0 ? "user root\n" : "");
    const pid_t broker = Spawn({"/usr/sbin/mosquitto", "-c", (dir / "broker.conf").string()}, {},
                               (dir / "broker.log").string());
    std::this_thread::sleep_for(500ms);
    DIGMSGCREATE(250);
    POSMSGCREATE(24);
    // Close-on-exec, so only the observer holds the writing end: the reader
    // sees the end of the pipe when the observer is gone.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        std::abort();
    const std::vector<std::string> bridge{bin + "/tools/sigpost-mqtt", "--port", std::to_string(port), "--prefix",
                                          "bench", "--mirror"};
    const pid_t bridgeA = Spawn(bridge, {}, (dir / "bridge-a.log").string());
    const pid_t bridgeB = Spawn(bridge, {"SIGPOST_STORE=" + storeB}, (dir / "bridge-b.log").string());
    const pid_t observer =
        Spawn({"/proc/self/exe"}, {"SIGPOST_STORE=" + storeB, "MQTT_BENCH_OBSERVER=3"}, "/dev/null", fds[1]);
    close(fds[1]);
    BridgePath viaBridges;
    std::atomic<bool> ready{false}, stop{false};
    std::thread reader([&] {
        Rec r;
        while (!stop) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            if (read(fds[0], &r, sizeof r) != sizeof r)
                break;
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
    std::string notes;
    for (auto _ : state) {
        if (!ready) {
            state.SkipWithError(("store B never got its families; bridge B: " + Tail(dir / "bridge-b.log")).c_str());
            break;
        }
        if (const auto failed = Measure(viaBridges, state, "bridge", next, notes)) {
            state.SkipWithError((*failed + "; bridge A: " + Tail(dir / "bridge-a.log") +
                                 "; bridge B: " + Tail(dir / "bridge-b.log"))
                                    .c_str());
            break;
        }
        BrokerPath floor(port);
        uint32_t n = 1;
        if (const auto failed = Measure(floor, state, "floor", n, notes)) {
            state.SkipWithError((*failed + "; broker: " + Tail(dir / "broker.log")).c_str());
            break;
        }
    }
    state.SetLabel(notes);
    stop = true;
    reader.join();
    close(fds[0]);
    Stop(observer);
    Stop(bridgeB);
    Stop(bridgeA);
    Stop(broker);
    std::filesystem::remove_all(dir);
    auto ratio = [&](const char *what) {
        const double floor = state.counters[std::string("floor_") + what];
        state.counters[std::string(what) + "_ratio"] =
            floor > 0 ? double(state.counters[std::string("bridge_") + what]) / floor : 0;
    };
    ratio("p50_us");
    ratio("p99_us");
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

// `sigpost record` under load: a controller program changes 64 digital
// signals, 250,000 changes a second, while the real sigpost tool records
// them to a VCD file.  Goal: the file holds every change (nothing lost, no
// gap).  Beside it, as floor, a bare subscriber process that only takes the
// same messages; the recorder's CPU time is given against it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "benchenv.h"
#include "paced_changes.h"
#include "sigpost.h"

namespace
{

constexpr int Signals = 64;
constexpr int Rate = 250'000;

void Controller(int seconds)
{
    benchenv::PacedChanges(seconds, Rate, Signals,
                           [](int s, int n) { DIGMSGSETVALUE(TObjInx(s), TDigVal(n & 1)); });
}

bool SubscribedAll()
{
    for (int s = 0; s < Signals; ++s)
        if (sigpost_family_subscribers(SIGPOST_FAMILY_DIG, TObjInx(s)) < 1) return false;
    return true;
}

double ChildCpuSeconds(const rusage &u)
{
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct Run {
    double cpu = 0;     // of the receiving process
    double seconds = 0; // wall time of the load
    long changes = 0;   // sent
    std::string output;
    int status = -1;
};

// Starts the receiver, waits for its subscriptions, runs the controller in
// this process and waits for the receiver to end.
template <class StartReceiver> Run RunLoad(int seconds, StartReceiver start)
{
    for (int s = 0; s < Signals; ++s)
        DIGMSGSETVALUE(TObjInx(s), dvFalse);
    const pid_t pid = start();
    while (!SubscribedAll())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto t0 = std::chrono::steady_clock::now();
    Controller(seconds);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.changes = long(seconds) * Rate;
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    r.cpu = ChildCpuSeconds(u);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void BM_SigpostRecordAt250kChangesPerSecond(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    const long total = long(seconds) * Rate;
    const std::string vcd = std::string(std::getenv("PANELSIM_HOME")) + "/load.vcd";
    const std::string out = std::string(std::getenv("PANELSIM_HOME")) + "/record.out";
    DIGMSGCREATE(250);
    for (auto _ : state) {
        // Floor: a process that takes every message and counts it.
        const Run floor = RunLoad(seconds, [total] {
            const pid_t pid = fork();
            if (pid != 0) return pid;
            long got = 0;
            const TWinHand h = sigpost_window_create(
                [](TWinHand, TMessageMessage *, void *ctx) -> intptr_t {
                    ++*static_cast<long *>(ctx);
                    return 0;
                },
                &got);
            for (int s = 0; s < Signals; ++s) {
                const int16_t next = DIGMSGRETURNNEXTINX();
                DIGMSGADDITEM(TObjInx(s), h);
                DIGMSGSETNEXTINX(TObjInx(next));
            }
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (got < total && std::chrono::steady_clock::now() < end) {
                sigpost_wait(100);
                sigpost_dispatch();
            }
            _exit(got == total ? 0 : 1);
        });
        const Run rec = RunLoad(seconds, [&] {
            const pid_t pid = fork();
            if (pid != 0) return pid;
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(out.c_str(), "a", stderr);
            const std::string count = std::to_string(total);
            execl(SIGPOST_TOOL, SIGPOST_TOOL, "record", "dig", "0-63", "--vcd", vcd.c_str(), "--count", count.c_str(),
                  "--duration", "60", nullptr);
            _exit(127);
        });
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        const bool all = line.rfind("recorded " + std::to_string(total) + " changes", 0) == 0 &&
                         line.find("lost") == std::string::npos;
        state.counters["changes_per_s"] = rec.changes / rec.seconds;
        state.counters["record_cpu_percent"] = 100 * rec.cpu / rec.seconds;
        state.counters["floor_cpu_percent"] = 100 * floor.cpu / floor.seconds;
        state.counters["cpu_vs_floor"] = floor.cpu > 0 ? rec.cpu / floor.cpu : 0;
        state.counters["floor_took_all"] = floor.status == 0 ? 1 : 0;
        state.counters["vcd_mb"] = std::filesystem::file_size(vcd) / 1e6;
        state.counters["nothing_lost"] = rec.status == 0 && all ? 1 : 0;
        if (!all) state.SetLabel(line);
    }
}
BENCHMARK(BM_SigpostRecordAt250kChangesPerSecond)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchenv::RunIsolated();
    const int rc = benchenv::RunBenchmarks(argc, argv);
    benchenv::RemoveSettingsFolder();
    return rc;
}

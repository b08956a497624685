// The scenario runner's own cost per step.  A scenario of 200 `set` + `wait`
// pairs runs through the real command (`panelsim --headless --scenario`)
// against a controller that echoes an input to an output; beside it a C
// program does the same sequence directly through the store against the
// same controller.  The runner's own cost per step is the difference of the
// two times for the pairs (the controller's reaction is in both) over the
// 400 steps; the goal is 1 ms at most.  Each trial runs both; the counters
// give the minimum, median and maximum over the trials.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "benchenv.h"
#include "scenario_store.h"
#include "sigpost.h"

extern char **environ;

namespace
{

namespace fs = std::filesystem;

constexpr int Pairs = 200;
constexpr int Trials = 5;
constexpr const char *EchoOption = "--echo-controller";

volatile sig_atomic_t EchoStop = 0;

extern "C" void OnEchoStop(int)
{
    EchoStop = 1;
}

std::string SelfPath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

fs::path WriteScenario(const fs::path &dir)
{
    const fs::path file = dir / "pairs.yaml";
    std::ofstream out(file);
    out << "name: " << Pairs << " set and wait pairs\n"
        << "timeout: 2min\n"
        << "program: [\"" << SelfPath() << "\", " << EchoOption << "]\n"
        << "steps:\n"
        << "  - wait: {dig: " << BENCH_ECHO_READY << ", value: 1, timeout: 30s}\n";
    for (int i = 0; i < Pairs; ++i) {
        const int v = (i + 1) & 1;
        out << "  - set: {dig: " << BENCH_ECHO_INPUT << ", value: " << v << "}\n"
            << "  - wait: {dig: " << BENCH_ECHO_OUTPUT << ", value: " << v << ", timeout: 2s}\n";
    }
    return file;
}

std::string Output(const std::vector<std::string> &args)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fds[0]);
    if (rc == 0) waitpid(pid, nullptr, 0);
    return out;
}

// The runner's time for the pairs, from its step lines: the steps ran from
// the first step's start for the summary's time; the pairs began with the
// second step.  -1 when the scenario did not pass.
double RunnerPairsSeconds(const fs::path &scenario)
{
    const std::string out = Output({PANELSIM_PROGRAM, "--headless", "--scenario", scenario.string()});
    std::map<int, double> started; // file line -> start
    static const std::regex step(R"(^ *([0-9.]+)s  pairs\.yaml:([0-9]+)  )");
    static const std::regex summary(R"(^PASSED .*: [0-9]+ steps in ([0-9.]+)s$)");
    double steps = -1;
    size_t from = 0;
    while (from < out.size()) {
        const size_t end = out.find('\n', from);
        const std::string line = out.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? out.size() : end + 1;
        std::smatch m;
        if (std::regex_search(line, m, step)) started.emplace(std::stoi(m[2]), std::stod(m[1]));
        if (std::regex_search(line, m, summary)) steps = std::stod(m[1]);
    }
    if (steps < 0 || started.size() < 2) {
        std::fprintf(stderr, "the scenario did not pass:\n%s\n", out.c_str());
        return -1;
    }
    const double first = started.begin()->second;
    const double pairsStart = std::next(started.begin())->second;
    return first + steps - pairsStart;
}

// The C program's time for the same pairs, in this process's own store,
// against the same controller started as a program of its own.
double FloorPairsSeconds()
{
    DIGMSGCREATE(250);
    DIGMSGSETVALUE(BENCH_ECHO_READY, dvFalse);
    const std::string self = SelfPath();
    char *argv[] = {const_cast<char *>(self.c_str()), const_cast<char *>(EchoOption), nullptr};
    pid_t echo = -1;
    if (posix_spawn(&echo, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
    for (int i = 0; i < 600 && DIGMSGGETVALUE(BENCH_ECHO_READY) != dvTrue; ++i)
        sigpost_wait(50);
    const double seconds = store_pairs_seconds(Pairs, 2000);
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
    return seconds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_ScenarioSetWaitPairs(benchmark::State &state)
{
    const fs::path dir = fs::temp_directory_path() / ("panelsim-bench-scenario-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path scenario = WriteScenario(dir);
    std::vector<double> runner, floor, own;
    for (auto _ : state) {
        for (int t = 0; t < Trials; ++t) {
            const double r = RunnerPairsSeconds(scenario);
            const double f = FloorPairsSeconds();
            if (r < 0 || f < 0) {
                state.SkipWithError("a run did not finish");
                break;
            }
            runner.push_back(r);
            floor.push_back(f);
            own.push_back((r - f) / (2.0 * Pairs));
        }
    }
    fs::remove_all(dir);
    if (own.empty()) return;
    const auto ms = [](double s) { return s * 1000; };
    state.counters["runner_ms_per_pair"] = ms(Median(runner)) / Pairs;
    state.counters["floor_ms_per_pair"] = ms(Median(floor)) / Pairs;
    state.counters["own_ms_per_step_min"] = ms(*std::min_element(own.begin(), own.end()));
    state.counters["own_ms_per_step_median"] = ms(Median(own));
    state.counters["own_ms_per_step_max"] = ms(*std::max_element(own.begin(), own.end()));
    state.counters["goal_met"] = ms(Median(own)) <= 1.0 ? 1 : 0;
}

BENCHMARK(BM_ScenarioSetWaitPairs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], EchoOption) == 0) {
        struct sigaction sa {
        };
        sa.sa_handler = OnEchoStop;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        return echo_controller_run(&EchoStop);
    }
    benchenv::RunIsolated();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

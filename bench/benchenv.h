// Gives a benchmark program a signal store and settings folder of its own,
// so a run never touches the user's store or a simulator that is running.
#pragma once

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace benchenv {

// The store is attached when the library loads, so a private store needs a
// fresh process: unless this one has one already, run the same command line
// again, as a child, with a new SIGPOST_STORE and PANELSIM_HOME, and leave
// with its exit status once the settings folder is gone again.  Works from
// main() and from a static initialiser alike: the command line comes from
// the kernel.
inline void RunIsolated()
{
    if (std::getenv("PANELSIM_BENCH_ISOLATED"))
        return;
    const std::string tag = "b" + std::to_string(getpid());
    const auto home = std::filesystem::temp_directory_path() / ("panelsim-bench-" + tag);
    std::filesystem::create_directories(home);
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setenv("SIGPOST_STORE", ("sigpost-bench-" + tag).c_str(), 1);
        setenv("PANELSIM_HOME", home.c_str(), 1);
        setenv("PANELSIM_BENCH_ISOLATED", "1", 1);
        execv("/proc/self/exe", argv.data());
        std::perror("cannot run again with a private store");
        _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::exit(child < 0 ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Runs the benchmarks the command line names; then the private settings
// folder goes.  A program with widgets calls it with its QApplication alive.
inline int RunBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline void RemoveSettingsFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(std::getenv("PANELSIM_HOME"), ec);
}

} // namespace benchenv

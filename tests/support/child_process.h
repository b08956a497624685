// Programs started by a test as child processes: with a chosen environment,
// their output collected, and a time limit.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct Ran {
    int status = -1; // exit code; -1 when it did not end in time or was killed
    std::string out;
    std::string err;
};

// Environment changes: a value sets the variable, nothing removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH), stdin from /dev/null.  Its stdout
    // and stderr are collected by Finish, or thrown away when !capture.
    explicit ChildProcess(const std::vector<std::string> &argv, const EnvChanges &env = {}, bool capture = true);
    ~ChildProcess(); // kills and reaps a child still running
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t Pid() const { return FPid; }
    // Waits for the end (killing the child after timeout) and returns it.
    Ran Finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
    std::string FSpawnError;
};

// Runs a program to its end.
Ran RunProgram(const std::vector<std::string> &argv, const EnvChanges &env = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Runs the project's programs as child processes with this test's store.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ToolResult {
    int status = -1; // exit code, or -1 when it did not end in time
    std::string out;
    std::string err;
};

// build/tools/sigpost started in the background; Finish() collects it.
class SigpostProcess {
public:
    explicit SigpostProcess(const std::vector<std::string> &args);
    ~SigpostProcess(); // kills and reaps a run still going
    SigpostProcess(const SigpostProcess &) = delete;
    SigpostProcess &operator=(const SigpostProcess &) = delete;

    pid_t pid() const { return FPid; }
    // Waits for the end (60 s at most, then kills it) and returns the result.
    ToolResult Finish();

private:
    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
};

// Runs build/tools/sigpost with the arguments and waits for it.
ToolResult RunSigpost(const std::vector<std::string> &args);

// Path of a program in the build tree ("tools/sigpost", "examples/democtl").
std::string BuiltProgram(const std::string &relative);

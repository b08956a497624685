// Runs the project's programs as child processes with this test's store.
#pragma once

#include <string>
#include <vector>

struct ToolResult {
    int status = -1; // exit code, or -1 when it did not end in time
    std::string out;
    std::string err;
};

// Runs build/tools/sigpost with the arguments and waits for it.
ToolResult RunSigpost(const std::vector<std::string> &args);

// Path of a program in the build tree ("tools/sigpost", "examples/democtl").
std::string BuiltProgram(const std::string &relative);

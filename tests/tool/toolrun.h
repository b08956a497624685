// Runs the project's programs as child processes with this test's store.
#pragma once

#include "child_process.h"

#include <string>
#include <vector>

using ToolResult = Ran;

// build/tools/sigpost started in the background; Finish() collects it.
class SigpostProcess : public ChildProcess {
public:
    explicit SigpostProcess(const std::vector<std::string> &args);
};

// Runs build/tools/sigpost with the arguments and waits for it.
ToolResult RunSigpost(const std::vector<std::string> &args);

// The families and queues the tool tests work on, small (the serial queues
// left out on request, to see what waits for them).
void MakeToolFamilies(bool serial = true);

// Path of a program in the build tree ("tools/sigpost", "examples/democtl").
std::string BuiltProgram(const std::string &relative);

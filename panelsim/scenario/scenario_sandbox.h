// One scenario's isolated run, seen from the command that runs it: a
// temporary folder holding a settings folder and a runtime folder, a store
// name of its own, the simulator started again as a child process in a
// process group of its own (the program under test joins that group), and
// afterwards everything of it stopped and removed: processes, store, folders.
// The user's store and settings are never opened.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "scenario_file.h"

// What the child reported, or what became of it.
struct TSandboxOutcome {
    int Status = 1; // a TScenarioStatus value
    std::string Message;
    std::vector<std::string> Details;
    int StepsDone = 0;
    double StepsSeconds = 0;
    double Seconds = 0;         // the whole run, start-up and end included
    std::string ProgramOutput;  // what the program under test wrote
};

// Runs the scenario in a child and cleans up after it.  reportDir: where
// the child keeps the program's output and pictures; empty: a folder inside
// the sandbox, removed with it.  interrupted: set from a signal handler; the
// child is then asked to stop.
TSandboxOutcome RunInSandbox(const TScenario &scenario, int number, const std::filesystem::path &reportDir,
                             const std::atomic<bool> &interrupted);

// The child's side: the result file it leaves for the command.
void WriteChildResult(const std::filesystem::path &file, int status, const std::string &message,
                      const std::vector<std::string> &details, int stepsDone, double stepsSeconds);

// The first argument that makes panelsim one scenario's child run:
//   panelsim --scenario-child FILE REPORT-DIR RESULT-FILE kept|temporary
inline constexpr const char *ScenarioChildOption = "--scenario-child";

// The scenario command of panelsim:
//
//   panelsim --headless --scenario FILE [FILE...] [--junit OUT.xml] [--report DIR]
//
// Every file is read and checked first; then each scenario runs in a child
// of its own (see scenario_sandbox.h), one after the other.  Exit status: 0
// all passed; otherwise that of the first scenario that did not pass: 1 a
// step failed, 2 a file is invalid (then nothing runs), 3 the program under
// test ended early, 4 the scenario's timeout passed.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TScenarioOptions {
    bool Help = false; // --help: the usage of scenario runs, nothing runs
    std::vector<std::string> Files;
    std::string Junit;     // empty: no JUnit report
    std::string ReportDir; // empty: nothing kept
};

// The options of a scenario command line (argv[0] aside), or nothing when it
// is not one; throws std::invalid_argument with a one-line reason for a
// scenario command line that is wrong.
std::optional<TScenarioOptions> ParseScenarioOptions(const std::vector<std::string> &args);

// Whether panelsim's command line is a scenario command or one scenario's
// child run; RunScenarioCommand then does all of it (--help included) and
// returns the exit status.  main() asks before it looks at the command line
// itself.
bool IsScenarioCommand(int argc, char **argv);
int RunScenarioCommand(int argc, char **argv);

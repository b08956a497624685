// A scenario file: a test of a controller program written once in YAML and
// run against the simulator (docs/scenarios.md describes the format).  This
// reads and checks one file completely before anything runs: an unknown key,
// a wrong type, a value outside its family, a missing program or file, an
// unknown window or key name each stop it with the file and line.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "trace/export.h"
#include "trace/signal_list.h"
#include "wait_conditions.h"

// "file:line: why" of a scenario file that cannot run.
class EScenarioError : public std::runtime_error
{
  public:
    EScenarioError(const std::filesystem::path &file, int line, const std::string &why);
    const std::filesystem::path File;
    const int Line;   // from 1; 0 when the file as a whole is meant
    const std::string Why;
};

using TDuration = std::chrono::milliseconds;

// "500ms", "2s", "1.5s", "2min" (a number and a unit); nothing otherwise.
std::optional<TDuration> ParseDuration(const std::string &text);
// The shortest of those forms that says the same ("1.5s", "250ms").
std::string DurationText(TDuration duration);

// One step, as the file gives it.  Which fields count depends on Kind.
struct TScenarioStep {
    enum class TKind {
        Wait, Expect, Set, Key, SerialWrite, WaitSerial, Click, Switch, Delay, Screenshot, Record, RecordStop,
        Force, Unforce, Pause, Run, Step, Speed,
    };
    TKind Kind = TKind::Delay;
    int Line = 0;

    // Wait, Expect, Set, Click: the signal (Condition.family and .index) and,
    // for Wait and Expect, the test.  A signal given by name has SignalName
    // set; the runner finds its family and index in the store.
    sigpost_conditions::Condition Condition;
    std::string SignalName;
    // Set and Force: the value; Step: the ticks; Speed: thousandths of real time.
    long long Value = 0;
    bool All = false; // Unforce: every forced signal

    std::string Bytes; // Key: the key codes; SerialWrite: the bytes

    // WaitSerial: Text (contains), or Pattern (regex, when IsRegex).
    std::string Text;
    bool IsRegex = false;

    TDuration Timeout{0}; // Wait, WaitSerial
    TDuration Delay{0};   // Delay

    std::string Caption, Pole; // Switch

    // Screenshot: the window, where to save it (relative to the report
    // folder), the reference image (absolute) and the largest difference
    // of a colour channel that still counts as equal.
    std::string Window;
    std::filesystem::path Save;
    std::filesystem::path CompareWith;
    int Tolerance = 0;

    // Record: the signals (and how the file wrote them), the trace's format;
    // the file is Save, inside the report folder.
    std::vector<sigtrace::SignalId> Signals;
    std::string SignalsText;
    sigtrace::TraceFormat Format = sigtrace::TraceFormat::Vcd;
};

// What the kind of step is called in the file ("wait-serial"); both kinds
// of record step are "record".
const char *StepKeyword(TScenarioStep::TKind kind);

struct TScenario {
    std::filesystem::path File;  // absolute
    std::filesystem::path Shown; // as it was named, for messages
    std::string Name;           // "name", else the file's stem
    TDuration Timeout = std::chrono::seconds(60);
    std::filesystem::path Settings;   // the machine configuration; empty: none
    std::vector<std::string> Program; // executable (absolute) and arguments; empty: none
    std::vector<TScenarioStep> Steps;
};

// The sizes of the families the simulator makes; indexes are checked
// against them.
struct TFamilySizes {
    int Dig, Pos, Ana, Ultra, Lcd;
    int Of(sigpost_conditions::Family family) const;
};

// Reads and checks a scenario file.  Throws EScenarioError.
TScenario ReadScenario(const std::filesystem::path &file, const TFamilySizes &sizes);

// Default timeouts.
inline constexpr TDuration DefaultScenarioTimeout = std::chrono::seconds(60);
inline constexpr TDuration DefaultWaitTimeout = std::chrono::seconds(5);

// The sigpost command-line tool: see, change and watch the signal store
// without the simulator's windows.  Built on the public C API only.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sigpost_cli {

// Exit codes of every command.
inline constexpr int ExitOk = 0;
inline constexpr int ExitTimeout = 1;  // wait/watch ended by --timeout (or Ctrl+C)
inline constexpr int ExitUsage = 2;    // bad input: nothing was changed
inline constexpr int ExitNotReady = 3; // the store, a family or a queue is not there (or a queue is full)

// Set from a signal handler: watch, wait and create --hold end as on a timeout.
extern std::atomic<bool> StopRequested;

// Runs one command line (without the program name and --store, which the
// caller handles before the store is attached).  Output goes to out, the one
// line of an error to err.
int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// The key code a keypad key name stands for ("ENTER", "F3", "SOFT2", "7",
// ...), or nothing when the word is not a key name.  Case does not matter.
std::optional<uint8_t> KeyCode(const std::string &name);

// The bytes a "key" command sends for its arguments (key names, "--code N",
// "--text TEXT", in order), or an error text.
struct KeyBytes {
    std::string bytes;
    std::string error;
};
KeyBytes ParseKeys(const std::vector<std::string> &args);

} // namespace sigpost_cli

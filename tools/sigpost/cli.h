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
inline constexpr int ExitTimeout = 1; // wait/watch ended by --timeout
inline constexpr int ExitUsage = 2;   // bad input: nothing was changed

// Set from a signal handler: watch and wait end as on a timeout.
extern std::atomic<bool> StopRequested;

// Runs one command line (without the program name and --store, which the
// caller handles before the store is attached).  Output goes to out, the one
// line of an error to err.
int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// The key code a keypad key name stands for ("ENTER", "F3", "UP", ...), or
// nothing when the word is not a key name.  Case does not matter.
std::optional<uint8_t> KeyCode(const std::string &name);

// The bytes a "key" command sends for its arguments, or an error text.
struct KeyBytes {
    std::string bytes;
    std::string error;
};
KeyBytes ParseKeys(const std::vector<std::string> &args);

} // namespace sigpost_cli

// `sigpost record`: every change of the named signals into a CSV or VCD
// file until a duration, a count of changes or Ctrl+C, then the file closed
// cleanly.  Takes its arguments parsed; the command line maps onto them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sigpost_cli {

struct RecordArgs {
    // Families and indexes as written: {"dig", "30-40", "pos", "0-7"}.
    std::vector<std::string> signalWords;
    std::optional<std::string> csv; // exactly one of csv and vcd
    std::optional<std::string> vcd;
    std::optional<double> duration; // seconds; with count, whichever comes first
    std::optional<uint64_t> count;  // changes, not counting the values at the start
};

// Records until done, then prints one line of what was written to out.
// Returns 0 when the file is whole (after --duration, --count, Ctrl+C or
// SIGTERM), 2 on bad input and 3 when a family is not in the store (nothing
// is written then), 1 when the file could not be completed (disk full, ...).
int RunRecord(const RecordArgs &args, std::ostream &out, std::ostream &err);

} // namespace sigpost_cli

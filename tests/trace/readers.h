// The readers the trace tests compare with: sigrok-cli and GTKWave's tools
// for VCD files, Python's csv module for CSV files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CommandResult {
    int status = -1;
    std::string out; // standard output and error together
};

// Runs a command line through /bin/sh.
CommandResult RunCommand(const std::string &command);
// A path or word quoted for /bin/sh.
std::string ShellQuoted(const std::string &word);

// One variable's changes as a reader saw them: (time, value) in order.
using Waves = std::map<std::string, std::vector<std::pair<int64_t, double>>>;

// sigrok-cli reads the VCD file and writes its logic channels as a VCD of its
// own; that is parsed into waves.  Times in microseconds.
Waves ReadVcdWithSigrok(const std::string &path, std::string *log = nullptr);
// GTKWave's vcd2fst reads the VCD file, fst2vcd writes it back; the real and
// one-bit variables of the result, parsed.  Times in microseconds.
Waves ReadVcdWithGtkwave(const std::string &path, std::string *log = nullptr);

// Python's csv module reads the file; its rows come back one field list each.
std::vector<std::vector<std::string>> ReadCsvWithPython(const std::string &path, std::string *log = nullptr);

// A lane as a reader that samples once a microsecond sees it: of several
// changes in one microsecond the last, where it differs from the value before.
std::vector<std::pair<int64_t, double>> LastPerMicrosecond(const std::vector<std::pair<int64_t, double>> &lane);

/*
 * Runs outside readers through the shell and turns what they print into Waves or rows of fields.
 * RunCommand is the only way a process is started; ShellQuoted wraps every path it is given, and
 * standard error is merged with standard output so a caller's log shows both. The VCD readers pass
 * a tool's output to ParseVcd only when every command exited with 0, and otherwise return empty
 * Waves. The CSV reader splits Python's output on two separator bytes. LastPerMicrosecond reshapes
 * a lane the way a once-a-microsecond sampler would see it.
 */
#include "readers.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

#include "testenv.h"

CommandResult RunCommand(const std::string &command)
{
    CommandResult r;
    // If popen fails, the result keeps status -1 and empty output.
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.out.append(buffer, n);
    const int status = pclose(p);
    // A command that did not exit normally, for example one killed by a signal, reports -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string ShellQuoted(const std::string &word)
{
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

namespace
{

// Parses a VCD written by a reader: variables by code, then "#t" and value
// changes, several on one line or one per line.
Waves ParseVcd(const std::string &text)
{
    std::map<std::string, std::string> names; // code -> reference
    Waves waves;
    std::istringstream in(text);
    std::string tok;
    int64_t now = 0;
    // Before $enddefinitions, tokens only declare variables; a $var line yields type, width, code
    // and name, in that order.
    bool definitions = true;
    while (in >> tok) {
        if (definitions) {
            if (tok == "$var") {
                std::string type, width, code, name;
                in >> type >> width >> code >> name;
                names[code] = name;
            } else if (tok == "$enddefinitions") {
                definitions = false;
            }
            continue;
        }
        if (tok[0] == '$') continue; // $dumpvars, $end
        if (tok[0] == '#') {
            now = std::stoll(tok.substr(1));
        } else if (tok[0] == 'r' || tok[0] == 'R') {
            std::string code;
            in >> code;
            // A real change is two tokens, the value after r and then the code. Unknown codes fall
            // under an empty name.
            waves[names[code]].push_back({now, std::stod(tok.substr(1))});
        } else if (tok[0] == '0' || tok[0] == '1') {
            // A one-bit change is one token, value then code, as in 1!. Values such as x or z are
            // skipped.
            waves[names[tok.substr(1)]].push_back({now, double(tok[0] - '0')});
        }
    }
    return waves;
}

} // namespace

Waves ReadVcdWithSigrok(const std::string &path, std::string *log)
{
    const CommandResult r = RunCommand("sigrok-cli -I vcd -i " + ShellQuoted(path) + " -O vcd");
    if (log) *log = r.out;
    return r.status == 0 ? ParseVcd(r.out) : Waves{};
}

Waves ReadVcdWithGtkwave(const std::string &path, std::string *log)
{
    const std::string fst = path + ".fst";
    // The FST file is written next to the input, and the logs of both commands are joined.
    const CommandResult a = RunCommand("vcd2fst " + ShellQuoted(path) + " " + ShellQuoted(fst));
    const CommandResult b = RunCommand("fst2vcd " + ShellQuoted(fst));
    if (log) *log = a.out + b.out;
    return a.status == 0 && b.status == 0 ? ParseVcd(b.out) : Waves{};
}

std::vector<std::vector<std::string>> ReadCsvWithPython(const std::string &path, std::string *log)
{
    // Fields joined by a unit separator, rows by a record separator: no field
    // of a trace holds either.
    const CommandResult r =
        RunCommand("python3 -c 'import csv,sys\n"
                   "with open(sys.argv[1], newline=\"\") as f:\n"
                   "    for row in csv.reader(f, strict=True):\n"
                   "        sys.stdout.write(\"\\x1f\".join(row) + \"\\x1e\")' " +
                   ShellQuoted(path));
    if (log) *log = r.out;
    std::vector<std::vector<std::string>> rows;
    if (r.status != 0) return rows;
    std::string field;
    std::vector<std::string> row;
    // A field ends at \x1f and a row at \x1e; characters after the last \x1e are never added to
    // any row.
    for (char c : r.out) {
        if (c == '\x1f') {
            row.push_back(field);
            field.clear();
        } else if (c == '\x1e') {
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

std::vector<std::pair<int64_t, double>> LastPerMicrosecond(const std::vector<std::pair<int64_t, double>> &lane)
{
    std::vector<std::pair<int64_t, double>> out;
    // A later change at the same time replaces the earlier one, and a value equal to the one
    // before is dropped. For example (5,0),(5,1),(6,1) becomes (5,1).
    for (const auto &[t, v] : lane) {
        if (!out.empty() && out.back().first == t) out.pop_back();
        if (out.empty() || out.back().second != v) out.push_back({t, v});
    }
    return out;
}

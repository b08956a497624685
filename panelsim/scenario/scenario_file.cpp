/*
 * Turns one YAML scenario file into a TScenario, or throws EScenarioError naming the file, the
 * line of the offending node and a one-line reason at the first problem found. ReadScenario loads
 * the YAML and hands the root to TReader, which checks the top-level keys, resolves the settings
 * file and the program against the scenario's folder or PATH, and then turns each list entry into
 * a TScenarioStep. Each step is chosen by its single key and filled by a parser for that kind.
 * Once every step is read, CheckRecordings checks the record starts and stops across the whole
 * list. The free helpers convert durations to and from text, give each step kind its keyword and
 * look up the size of a signal family.
 */
#include "scenario_file.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <unistd.h>

#include "key_names.h"
#include "window_lookup.h"

namespace fs = std::filesystem;
using sigpost_conditions::Family;

// The message is "file:line: why", or "file: why" when line is 0 or less, so a node with no
// position still gives a readable message, as in "a.yaml:7: timeout must be longer than 0".
EScenarioError::EScenarioError(const fs::path &file, int line, const std::string &why)
    : std::runtime_error(file.string() + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + why),
      File(file), Line(line), Why(why)
{
}

// Accepts a non-negative number, optionally with a fraction, followed by ms, s or min, with blanks
// allowed around it; anything else, negative numbers included, gives nothing.
std::optional<TDuration> ParseDuration(const std::string &text)
{
    static const std::regex form(R"(^\s*([0-9]+(?:\.[0-9]+)?)\s*(ms|s|min)\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    const double number = std::strtod(m[1].str().c_str(), nullptr);
    // ms is scale 1, s is 1000 and min is 60000, so "1.5s" becomes 1500 and "2min" becomes 120000.
    const double scale = m[2] == "ms" ? 1.0 : m[2] == "s" ? 1000.0 : 60000.0;
    const double ms = number * scale;
    // The limit is 86,400,000 ms, so "1440min" is accepted and "1441min" is refused.
    if (ms > 24.0 * 3600 * 1000) return std::nullopt; // longer than a day is a typing error
    // Rounds to the nearest millisecond, so "0.4ms" and "0.0004s" both give 0; callers that need a
    // positive value must check for this.
    return TDuration(std::llround(ms));
}

// Picks the shortest form that is exact: whole minutes as "2min", multiples of 100 ms from one
// second up as "1.5s" or "90s", and everything else in ms, as in 1250 -> "1250ms" and 0 -> "0ms".
std::string DurationText(TDuration duration)
{
    const long long ms = duration.count();
    if (ms != 0 && ms % 60000 == 0) return std::to_string(ms / 60000) + "min";
    if (ms >= 1000 && ms % 100 == 0) {
        std::string s = std::to_string(ms / 1000);
        // Only one decimal digit is needed, because the check above guarantees that ms is a
        // multiple of 100; 1100 becomes "1" + ".1" + "s".
        if (ms % 1000) s += "." + std::to_string(ms % 1000 / 100);
        return s + "s";
    }
    return std::to_string(ms) + "ms";
}

const char *StepKeyword(TScenarioStep::TKind kind)
{
    using K = TScenarioStep::TKind;
    switch (kind) {
    case K::Wait: return "wait";
    case K::Expect: return "expect";
    case K::Set: return "set";
    case K::Key: return "key";
    case K::SerialWrite: return "serial-write";
    case K::WaitSerial: return "wait-serial";
    case K::Click: return "click";
    case K::Switch: return "switch";
    case K::Delay: return "delay";
    case K::Screenshot: return "screenshot";
    // Both kinds come from the same "record" key, since a stop is written as "record: stop".
    case K::Record:
    case K::RecordStop: return "record";
    case K::Force: return "force";
    case K::Unforce: return "unforce";
    case K::Pause: return "pause";
    case K::Run: return "run";
    case K::Step: return "step";
    case K::Speed: return "speed";
    }
    return "?";
}

// Gives how many signals of a family exist, as held in the corresponding field.
int TFamilySizes::Of(Family family) const
{
    switch (family) {
    case Family::Dig: return Dig;
    case Family::Pos: return Pos;
    case Family::Ana: return Ana;
    case Family::Ultra:
    // Strobe signals take their count from the Ultra field, so both families share one range of
    // indices.
    case Family::Strobe: return Ultra;
    case Family::Lcd: return Lcd;
    }
    return 0;
}

namespace
{

using TKind = TScenarioStep::TKind;

// Maps the key written in the file to a step kind. RecordStop has no entry of its own, because
// RecordStep chooses it when the body of "record" is "stop".
const std::vector<std::pair<const char *, TKind>> StepKinds = {
    {"wait", TKind::Wait},         {"expect", TKind::Expect},   {"set", TKind::Set},
    {"key", TKind::Key},           {"serial-write", TKind::SerialWrite}, {"wait-serial", TKind::WaitSerial},
    {"click", TKind::Click},       {"switch", TKind::Switch},   {"delay", TKind::Delay},
    {"screenshot", TKind::Screenshot}, {"record", TKind::Record},
    {"force", TKind::Force},       {"unforce", TKind::Unforce}, {"pause", TKind::Pause},
    {"run", TKind::Run},           {"step", TKind::Step},       {"speed", TKind::Speed},
};

// Steps that take no options and are written as a plain word: "- pause".
bool IsPlainStep(const std::string &word)
{
    return word == "pause" || word == "run";
}

// Joins words with ", " for error messages, as in {"a","b"} -> "a, b"; an empty list gives an
// empty string.
std::string Listed(const std::vector<std::string> &words)
{
    std::string all;
    for (const std::string &w : words)
        all += (all.empty() ? "" : ", ") + w;
    return all;
}

// Reads one file; every complaint names the line of the node it is about.
class TReader
{
  public:
    // file: as the user named it (for messages); dir: its folder, absolute.
    TReader(const fs::path &file, const fs::path &dir, const TFamilySizes &sizes) : FFile(file), FDir(dir), FSizes(sizes)
    {
    }

    // Each key is optional except steps. The name defaults to the file's stem, so
    // "tests/door.yaml" is named "door" unless the file has a name key.
    TScenario Read(const YAML::Node &root)
    {
        TScenario s;
        s.File = FFile;
        s.Name = FFile.stem().string();
        if (!root.IsMap()) Fail(root, "a scenario is a map with the keys name, timeout, settings, program and steps");
        // Keys refuses any unknown or repeated top-level key before any value is read, so a
        // misspelt key such as "step" is reported as unknown rather than being taken for a missing
        // "steps".
        const auto keys = Keys(root, {"name", "timeout", "settings", "program", "steps"});
        if (const YAML::Node n = root["name"]) s.Name = Text(n, "name");
        if (const YAML::Node n = root["timeout"]) {
            s.Timeout = Duration(n, "timeout");
            // A zero timeout is refused here because ParseDuration can round tiny values such as
            // "0.2ms" down to 0.
            if (s.Timeout.count() == 0) Fail(n, "timeout must be longer than 0");
        }
        if (const YAML::Node n = root["settings"]) s.Settings = SettingsFile(n);
        if (const YAML::Node n = root["program"]) s.Program = Program(n);
        const YAML::Node steps = root["steps"];
        if (!steps) Fail(root, "the scenario has no steps (key 'steps')");
        if (!steps.IsSequence() || steps.size() == 0) Fail(steps, "steps is a list of one step or more");
        // Steps are pushed in file order and one per node; CheckRecordings depends on this to pair
        // steps[i] with nodes[i].
        for (const YAML::Node &step : steps)
            s.Steps.push_back(Step(step));
        CheckRecordings(steps, s.Steps);
        return s;
    }

  private:
    [[noreturn]] void Fail(const YAML::Node &node, const std::string &why) const
    {
        const YAML::Mark m = node.Mark();
        throw EScenarioError(FFile, m.is_null() ? 0 : m.line + 1, why);
    }

    // The map's keys, each one of `allowed` and given once.
    std::set<std::string> Keys(const YAML::Node &map, const std::vector<std::string> &allowed) const
    {
        // Returns the set of keys that are present, so callers can test for an optional key with
        // count() instead of looking it up in the map again.
        std::set<std::string> seen;
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it->first.IsScalar()) Fail(it->first, "a key is a plain word");
            const std::string key = it->first.Scalar();
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                Fail(it->first, "unknown key '" + key + "' (expected " + Listed(allowed) + ")");
            if (!seen.insert(key).second) Fail(it->first, "key '" + key + "' is given twice");
        }
        return seen;
    }

    std::string Text(const YAML::Node &node, const std::string &what) const
    {
        if (!node.IsScalar()) Fail(node, what + " is a text");
        return node.Scalar();
    }

    long long Integer(const YAML::Node &node, const std::string &what, long long lo, long long hi) const
    {
        // A node that is not a scalar becomes empty text, so it fails the pattern below with a
        // "not a whole number" message.
        const std::string text = node.IsScalar() ? node.Scalar() : std::string();
        // The pattern stops strtoll from accepting partial input such as "12abc", blanks or an
        // empty string, none of which it would report as an error.
        static const std::regex number(R"(^[-+]?[0-9]+$)");
        if (!std::regex_match(text, number)) Fail(node, what + " '" + text + "' is not a whole number");
        // errno is cleared first because strtoll sets it only on overflow; otherwise a leftover
        // ERANGE from an earlier call would refuse a good number.
        errno = 0;
        const long long v = std::strtoll(text.c_str(), nullptr, 10);
        // Overflow is caught by ERANGE. For example, "99999999999999999999" clamps to LLONG_MAX
        // and is refused even when hi is LLONG_MAX.
        if (errno == ERANGE || v < lo || v > hi)
            Fail(node, what + " " + text + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
        return v;
    }

    TDuration Duration(const YAML::Node &node, const std::string &what) const
    {
        const std::string text = node.IsScalar() ? node.Scalar() : std::string();
        const auto d = ParseDuration(text);
        if (!d) Fail(node, what + " '" + text + "' is not a duration (a number and ms, s or min: 500ms, 2s, 1min)");
        return *d;
    }

    // Relative paths are resolved against the scenario file's folder and not the working
    // directory. For example, in /home/u/tests, "../ref/a.png" becomes /home/u/ref/a.png.
    fs::path FromHere(const std::string &path) const
    {
        const fs::path p(path);
        return (p.is_absolute() ? p : FDir / p).lexically_normal();
    }

    fs::path SettingsFile(const YAML::Node &node) const
    {
        const fs::path path = FromHere(Text(node, "settings"));
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) Fail(node, "settings file " + path.string() + " does not exist");
        return path;
    }

    // A name with a slash is a path from this file; a bare name is looked
    // for on PATH, as a shell does.
    std::string Executable(const YAML::Node &node) const
    {
        const std::string name = Text(node, "program");
        if (name.empty()) Fail(node, "program is empty");
        std::vector<fs::path> candidates;
        if (name.find('/') != std::string::npos) {
            candidates.push_back(FromHere(name));
        } else {
            const char *path = std::getenv("PATH");
            // When PATH is unset, a fixed list of system folders is searched instead.
            std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
            size_t start = 0;
            for (;;) {
                const size_t colon = dirs.find(':', start);
                // When no colon is left, colon is npos and substr takes the rest of the string. An
                // empty entry, as in "/usr/bin::/bin", stands for the current directory, as a
                // shell treats it.
                const std::string dir = dirs.substr(start, colon - start);
                candidates.push_back(fs::path(dir.empty() ? "." : dir) / name);
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
        }
        for (const fs::path &c : candidates) {
            std::error_code ec;
            // The first candidate that is a regular file and executable wins, and its absolute
            // path is returned, so the child later runs it regardless of its own working
            // directory.
            if (fs::is_regular_file(c, ec) && access(c.c_str(), X_OK) == 0) return fs::absolute(c).string();
        }
        // A name with a slash has exactly one candidate, so the message can say whether that file
        // is missing or just not executable.
        if (name.find('/') != std::string::npos) {
            std::error_code ec;
            if (fs::exists(candidates.front(), ec))
                Fail(node, "program " + candidates.front().string() + " is not an executable file");
            Fail(node, "program " + candidates.front().string() + " does not exist");
        }
        Fail(node, "program '" + name + "' is not found on PATH");
    }

    std::vector<std::string> Program(const YAML::Node &node) const
    {
        // A bare scalar becomes a one-element argv; in a list, only the first entry is resolved as
        // an executable and the rest are kept as plain text arguments.
        if (node.IsScalar()) return {Executable(node)};
        if (!node.IsSequence() || node.size() == 0) Fail(node, "program is a path, or a list of a path and its arguments");
        std::vector<std::string> argv{Executable(node[0])};
        for (size_t i = 1; i < node.size(); ++i)
            argv.push_back(Text(node[i], "a program argument"));
        return argv;
    }

    TScenarioStep Step(const YAML::Node &node) const
    {
        // "pause" and "run" are written as bare words. Any other bare scalar falls through and is
        // refused below as not being a map.
        if (node.IsScalar() && IsPlainStep(node.Scalar())) {
            TScenarioStep step;
            step.Kind = node.Scalar() == "pause" ? TKind::Pause : TKind::Run;
            // Plain steps keep the line of the word itself; other steps keep the line of their
            // key.
            step.Line = node.Mark().line + 1;
            return step;
        }
        if (!node.IsMap() || node.size() == 0)
            Fail(node, "a step is one of " + Listed(KindWords()) + ", with its options");
        // Options written beside the step key instead of under it would make the map have more
        // than one key; the message names the first two keys and shows the nested form.
        if (node.size() > 1) {
            auto it = node.begin();
            const std::string first = it->first.IsScalar() ? it->first.Scalar() : "?";
            ++it;
            const std::string second = it->first.IsScalar() ? it->first.Scalar() : "?";
            Fail(it->first, "a step has one key, this one has '" + first + "' and '" + second +
                                "' (options go inside the step: - wait: {dig: 37, value: 1, timeout: 2s})");
        }
        const YAML::Node keyNode = node.begin()->first;
        const YAML::Node body = node.begin()->second;
        const std::string key = keyNode.IsScalar() ? keyNode.Scalar() : std::string();
        const auto kind = std::find_if(StepKinds.begin(), StepKinds.end(), [&](const auto &k) { return key == k.first; });
        if (kind == StepKinds.end()) Fail(keyNode, "unknown step '" + key + "' (expected " + Listed(KindWords()) + ")");

        TScenarioStep step;
        step.Kind = kind->second;
        step.Line = keyNode.Mark().line + 1;
        // Each case fills only the fields its kind uses. Record may be changed to RecordStop
        // inside RecordStep.
        switch (step.Kind) {
        case TKind::Wait: Condition(body, step, true); break;
        case TKind::Expect: Condition(body, step, false); break;
        case TKind::Set: SetStep(body, step); break;
        case TKind::Key: step.Bytes = Keystrokes(body); break;
        case TKind::SerialWrite:
            step.Bytes = Text(body, "serial-write");
            if (step.Bytes.empty()) Fail(body, "serial-write has no bytes to write");
            break;
        case TKind::WaitSerial: SerialWait(body, step); break;
        case TKind::Click: ClickStep(body, step); break;
        case TKind::Switch: SwitchStep(body, step); break;
        case TKind::Delay: step.Delay = Duration(body, "delay"); break;
        case TKind::Screenshot: ScreenshotStep(body, step); break;
        case TKind::Record:
        case TKind::RecordStop: RecordStep(body, step); break;
        case TKind::Force: ForceStep(body, step); break;
        case TKind::Unforce: UnforceStep(body, step); break;
        case TKind::Pause:
        case TKind::Run:
            // Fail never returns, so this case cannot fall through into Step.
            Fail(keyNode, key + " takes no options: write it as \"- " + key + "\"");
        case TKind::Step:
            step.Value = Integer(body, "step", 1, SIGPOST_SIM_STEP_MAX);
            break;
        case TKind::Speed: step.Value = Speed(body); break;
        }
        return step;
    }

    static std::vector<std::string> KindWords()
    {
        std::vector<std::string> words;
        for (const auto &k : StepKinds)
            words.push_back(k.first);
        return words;
    }

    // Returns the same node after checking that it is a map; the example is quoted in the error so
    // the user sees the expected shape.
    const YAML::Node &Map(const YAML::Node &body, const std::string &what, const std::string &example) const
    {
        if (!body.IsMap()) Fail(body, what + " takes a map of options, as in " + example);
        return body;
    }

    // Which signal the map names: one of dig, pos, ana, ultra, strobe (and
    // lcd where allowed) with an index, or signal with a name.
    void Signal(const YAML::Node &map, TScenarioStep &step, const std::vector<Family> &families, bool byName) const
    {
        // The allowed words are the names of the permitted families, plus "signal" when naming by
        // name is allowed; any other key in the map is skipped here and left to the caller's Keys
        // check.
        std::vector<std::string> words;
        for (Family f : families)
            words.push_back(storelink::Info(f).name);
        if (byName) words.push_back("signal");
        const YAML::Node *chosen = nullptr;
        std::string chosenWord;
        for (auto it = map.begin(); it != map.end(); ++it) {
            // Reading Scalar() without checking is acceptable here because each caller has already
            // run Keys on this map, which refuses keys that are not scalars.
            const std::string key = it->first.Scalar();
            if (std::find(words.begin(), words.end(), key) == words.end()) continue;
            // Exactly one signal word must be present; a second one fails at its own line, naming
            // both words.
            if (chosen) Fail(it->first, "the step names two signals ('" + chosenWord + "' and '" + key + "')");
            chosen = &it->second;
            chosenWord = key;
        }
        if (!chosen) Fail(map, "the step names no signal (one of " + Listed(words) + ")");
        // A signal given by name is only stored here. Its family and index are not known until the
        // runner finds it, so no index check is done.
        if (chosenWord == "signal") {
            step.SignalName = Text(*chosen, "signal");
            if (step.SignalName.empty()) Fail(*chosen, "signal has an empty name");
            return;
        }
        const Family family = *storelink::KindByName(chosenWord);
        const int size = FSizes.Of(family);
        step.Condition.family = family;
        // The index must be within 0..size-1. For example, with 64 Dig signals, "dig: 64" is
        // refused. A family of size 0 leaves no valid index.
        step.Condition.index = static_cast<TObjInx>(Integer(*chosen, chosenWord + " index", 0, size - 1));
    }

    // The value of a signal of the step's family; a signal by name is
    // checked against its family once the runner has found it.
    long long SignalValue(const YAML::Node &node, const TScenarioStep &step, const std::string &what) const
    {
        // A signal given by name has no known family, so only the wide range -32768..65535 is
        // checked here.
        if (!step.SignalName.empty()) return Integer(node, what, -32768, 65535);
        const storelink::KindInfo &range = storelink::Info(step.Condition.family);
        return Integer(node, what, range.lo, range.hi);
    }

    void Condition(const YAML::Node &body, TScenarioStep &step, bool waits) const
    {
        const std::string example = waits ? "{dig: 37, value: 1, timeout: 2s}" : "{dig: 37, value: 1}";
        const YAML::Node &map = Map(body, StepKeyword(step.Kind), example);
        std::vector<std::string> allowed = {"dig", "pos", "ana", "ultra", "strobe", "lcd", "signal",
                                            "value", "near", "tolerance", "min", "max",
                                            "contains", "equals", "regex"};
        if (waits) allowed.push_back("timeout");
        const auto keys = Keys(map, allowed);
        Signal(map, step, {Family::Dig, Family::Pos, Family::Ana, Family::Ultra, Family::Strobe, Family::Lcd}, true);
        // A wait that has no timeout key gets DefaultWaitTimeout. An expect always gets 0, since
        // "timeout" is not among its allowed keys.
        step.Timeout = waits ? DefaultWaitTimeout : TDuration(0);
        if (waits && keys.count("timeout")) step.Timeout = Duration(map["timeout"], "timeout");

        auto &c = step.Condition;
        using Test = sigpost_conditions::Condition::Test;
        // Only an LCD family given by index takes text tests. A signal given by name always takes
        // the numeric path, so contains, equals or regex on it is refused.
        const bool lcd = step.SignalName.empty() && c.family == Family::Lcd;
        // Returns the single key from forms that is present; it fails if none or more than one is
        // present.
        const auto only = [&](const std::vector<std::string> &forms, const std::string &what) {
            std::string found;
            for (const std::string &f : forms)
                if (keys.count(f)) {
                    if (!found.empty()) Fail(map[f], "give one of " + Listed(forms) + ", not both " + found + " and " + f);
                    found = f;
                }
            if (found.empty()) Fail(map, what + " (one of " + Listed(forms) + ")");
            return found;
        };
        const auto refuse = [&](const std::vector<std::string> &words, const std::string &why) {
            for (const std::string &w : words)
                if (keys.count(w)) Fail(map[w], "'" + w + "' " + why);
        };
        // An LCD line is tested against text with exactly one of contains, equals or regex, and
        // each numeric key is refused by name at its own line.
        if (lcd) {
            refuse({"value", "near", "tolerance", "min", "max"}, "is for a signal; an LCD line takes contains, equals or regex");
            const std::string form = only({"contains", "equals", "regex"}, "an LCD line needs the text it should show");
            const std::string text = Text(map[form], form);
            if (form == "contains") c = sigpost_conditions::LcdContains(c.index, text);
            if (form == "equals") c = sigpost_conditions::LcdMatches(c.index, text);
            if (form == "regex") {
                try {
                    // The pattern is checked here, while the file is read, so a bad regex becomes
                    // a file error with a line number rather than a failure during the run.
                    c = sigpost_conditions::LcdRegex(c.index, text);
                } catch (const std::regex_error &e) {
                    Fail(map[form], "regex /" + text + "/ is not valid: " + e.what());
                }
            }
            return;
        }
        refuse({"contains", "equals", "regex"}, "is for an LCD line; a signal takes value, near or min/max");
        // If near is present it is chosen, otherwise value; if both are present, the check below
        // refuses the step.
        const std::string form = keys.count("near")  ? "near"
                                 : keys.count("value") ? "value"
                                                       : "";
        // With neither value nor near present, at least one of min and max is required; giving
        // both value and near is an error in its own right.
        if (form.empty() || (keys.count("value") && keys.count("near"))) {
            if (keys.count("value") && keys.count("near")) Fail(map["near"], "give value or near, not both");
            if (!keys.count("min") && !keys.count("max"))
                Fail(map, "the step needs the value to check (value, near with tolerance, or min and/or max)");
        }
        if (!form.empty() && (keys.count("min") || keys.count("max")))
            Fail(map[keys.count("min") ? "min" : "max"], "give " + form + " or min/max, not both");
        // Tolerance is allowed only with near; for example, {value: 5, tolerance: 1} is refused.
        if (keys.count("tolerance") && form != "near") Fail(map["tolerance"], "tolerance goes with near");
        c.test = Test::Equals;
        if (form == "value") c.value = SignalValue(map["value"], step, "value");
        if (form == "near") {
            c.test = Test::Near;
            c.value = SignalValue(map["near"], step, "near");
            // A near step without a tolerance has tolerance 0, which tests the same as an exact
            // value.
            c.tolerance = keys.count("tolerance") ? Integer(map["tolerance"], "tolerance", 0, 65535) : 0;
        }
        // Only min and max are left here. A missing bound is open, so {ana: 3, min: 100} tests 100
        // or more, with no upper limit.
        if (form.empty()) {
            c.test = Test::Between;
            c.min = keys.count("min") ? SignalValue(map["min"], step, "min") : LLONG_MIN;
            c.max = keys.count("max") ? SignalValue(map["max"], step, "max") : LLONG_MAX;
            // When only one bound is given, the other is LLONG_MIN or LLONG_MAX, so this check can
            // fail only when both are present, and map["min"] is then a real node.
            if (c.min > c.max) Fail(map["min"], "min is above max");
        }
    }

    void SetStep(const YAML::Node &body, TScenarioStep &step) const
    {
        // Set accepts every numeric family but not Lcd; force and unforce below also leave out
        // Strobe.
        const YAML::Node &map = Map(body, "set", "{dig: 83, value: 1}");
        Keys(map, {"dig", "pos", "ana", "ultra", "strobe", "signal", "value"});
        Signal(map, step, {Family::Dig, Family::Pos, Family::Ana, Family::Ultra, Family::Strobe}, true);
        if (!map["value"]) Fail(map, "set needs the value to set");
        step.Value = SignalValue(map["value"], step, "value");
    }

    void ForceStep(const YAML::Node &body, TScenarioStep &step) const
    {
        const YAML::Node &map = Map(body, "force", "{dig: 83, value: 1}");
        Keys(map, {"dig", "pos", "ana", "ultra", "signal", "value"});
        Signal(map, step, {Family::Dig, Family::Pos, Family::Ana, Family::Ultra}, true);
        if (!map["value"]) Fail(map, "force needs the value to force");
        step.Value = SignalValue(map["value"], step, "value");
    }

    void UnforceStep(const YAML::Node &body, TScenarioStep &step) const
    {
        // The bare word "all" sets All and names no signal; anything else must be a map that names
        // one signal.
        if (body.IsScalar() && body.Scalar() == "all") {
            step.All = true;
            return;
        }
        if (!body.IsMap()) Fail(body, "unforce takes a signal, as in {dig: 83}, or all");
        Keys(body, {"dig", "pos", "ana", "ultra", "signal"});
        Signal(body, step, {Family::Dig, Family::Pos, Family::Ana, Family::Ultra}, true);
    }

    // "2", "0.5", "x10": thousandths of real time.
    long long Speed(const YAML::Node &node) const
    {
        std::string text = node.IsScalar() ? node.Scalar() : std::string();
        // A leading x or X is dropped, so "x10" and "10" are read the same.
        if (!text.empty() && (text[0] == 'x' || text[0] == 'X')) text.erase(0, 1);
        static const std::regex number(R"(^[0-9]+(\.[0-9]+)?$)");
        if (!std::regex_match(text, number)) Fail(node, "speed '" + node.Scalar() + "' is not a number (x0.1 .. x10)");
        // The speed is kept in thousandths: "x10" -> 10000, "0.5" -> 500. It is then checked
        // against the simulator's speed limits.
        const long long milli = std::llround(std::strtod(text.c_str(), nullptr) * 1000);
        if (milli < SIGPOST_SIM_SPEED_MIN || milli > SIGPOST_SIM_SPEED_MAX)
            Fail(node, "speed " + node.Scalar() + " is outside x0.1 .. x10");
        return milli;
    }

    void ClickStep(const YAML::Node &body, TScenarioStep &step) const
    {
        const YAML::Node &map = Map(body, "click", "{dig: 37}");
        Keys(map, {"dig", "signal"});
        Signal(map, step, {Family::Dig}, true);
    }

    void SwitchStep(const YAML::Node &body, TScenarioStep &step) const
    {
        const YAML::Node &map = Map(body, "switch", "{caption: MODE, pole: AUTO}");
        Keys(map, {"caption", "pole"});
        if (!map["caption"] || !map["pole"]) Fail(map, "switch needs the switch's caption and the pole's text");
        step.Caption = Text(map["caption"], "caption");
        step.Pole = Text(map["pole"], "pole");
    }

    void SerialWait(const YAML::Node &body, TScenarioStep &step) const
    {
        const YAML::Node &map = Map(body, "wait-serial", "{contains: \"ECHO: hello\", timeout: 2s}");
        const auto keys = Keys(map, {"contains", "regex", "timeout"});
        // The counts are equal when both keys are present or when neither is, and both cases are
        // refused, so exactly one of them must be given.
        if (keys.count("contains") == keys.count("regex"))
            Fail(map, "wait-serial needs one of contains or regex");
        step.IsRegex = keys.count("regex") != 0;
        const YAML::Node text = map[step.IsRegex ? "regex" : "contains"];
        step.Text = Text(text, step.IsRegex ? "regex" : "contains");
        if (step.Text.empty()) Fail(text, "the text to wait for is empty");
        if (step.IsRegex) {
            try {
                // The regex is compiled only to check that it is valid, and the result is
                // discarded; the step keeps the text, and IsRegex says how to use it.
                std::regex check(step.Text, std::regex::ECMAScript);
            } catch (const std::regex_error &e) {
                Fail(text, "regex /" + step.Text + "/ is not valid: " + e.what());
            }
        }
        // As with wait, a missing timeout falls back to DefaultWaitTimeout.
        step.Timeout = keys.count("timeout") ? Duration(map["timeout"], "timeout") : DefaultWaitTimeout;
    }

    void ScreenshotStep(const YAML::Node &body, TScenarioStep &step) const
    {
        const YAML::Node &map = Map(body, "screenshot", "{window: LCD, compare-with: ref/lcd.png, tolerance: 2}");
        const auto keys = Keys(map, {"window", "save", "compare-with", "tolerance"});
        if (!keys.count("window")) Fail(map, "screenshot needs the window (" + Listed(WindowNames()) + ")");
        step.Window = Text(map["window"], "window");
        if (!IsWindowName(step.Window))
            Fail(map["window"], "no window is called '" + step.Window + "' (expected " + Listed(WindowNames()) + ")");
        if (!keys.count("save") && !keys.count("compare-with"))
            Fail(map, "screenshot needs save, compare-with or both");
        // save names a file in the report folder, while compare-with, below, is read from the
        // scenario's own folder.
        if (keys.count("save")) step.Save = ReportFile(map["save"], "save");
        if (keys.count("compare-with")) {
            step.CompareWith = FromHere(Text(map["compare-with"], "compare-with"));
            std::error_code ec;
            if (!fs::is_regular_file(step.CompareWith, ec))
                Fail(map["compare-with"], "reference image " + step.CompareWith.string() + " does not exist");
        }
        if (keys.count("tolerance")) {
            if (!keys.count("compare-with")) Fail(map["tolerance"], "tolerance goes with compare-with");
            // A tolerance needs a reference image to compare with, and must be within 0..255.
            step.Tolerance = int(Integer(map["tolerance"], "tolerance", 0, 255));
        }
    }

    fs::path ReportFile(const YAML::Node &node, const std::string &what) const
    {
        // After normalising, a ".." can only appear at the start of a relative path, so checking
        // the first element keeps the file inside the report folder. For example, "a/../../x.png"
        // becomes "../x.png" and is refused, while "sub/../x.png" becomes "x.png" and is accepted.
        const fs::path file = fs::path(Text(node, what)).lexically_normal();
        // A path that ends in a slash, such as "out/", has no file name after normalising and is
        // refused.
        if (file.empty() || file.is_absolute() || *file.begin() == ".." || !file.has_filename())
            Fail(node, what + " is a file name inside the report folder");
        return file;
    }

    // record: {signals: [dig 30-40, pos 0-7], vcd: FILE} (or csv: FILE), or
    // record: stop.
    void RecordStep(const YAML::Node &body, TScenarioStep &step) const
    {
        if (body.IsScalar() && body.Scalar() == "stop") {
            step.Kind = TKind::RecordStop;
            return;
        }
        const YAML::Node &map =
            Map(body, "record", "{signals: [dig 30-40, pos 0-7], vcd: trace.vcd}, or record: stop");
        const auto keys = Keys(map, {"signals", "vcd", "csv"});
        if (!keys.count("signals")) Fail(map, "record needs the signals to record (signals: [dig 30-40, pos 0-7])");
        if (keys.count("vcd") == keys.count("csv")) Fail(map, "record needs one of vcd: FILE and csv: FILE");
        const YAML::Node signals = map["signals"];
        std::vector<std::string> words;
        // signals may be a list of ranges or a single text; each entry is passed as one word to
        // sigtrace's parser.
        if (signals.IsSequence()) {
            for (const YAML::Node &w : signals)
                words.push_back(Text(w, "a signal range"));
        } else {
            words.push_back(Text(signals, "signals"));
        }
        const sigtrace::SignalListResult list = sigtrace::ParseSignalList(words);
        if (!list.error.empty()) Fail(signals, "signals: " + list.error);
        // The parser accepts the syntax, but each index must also fit the size of its family in
        // this program, as in "dig 30-70" with only 64 Dig signals.
        for (const sigtrace::SignalId id : list.ids) {
            const int size = FSizes.Of(RecordedFamily(id.kind));
            if (id.index >= size)
                Fail(signals, sigtrace::SignalText(id) + " is outside 0.." + std::to_string(size - 1));
        }
        step.Signals = list.ids;
        // The ranges are kept as written, joined with ", ", so they can be shown as the user typed
        // them.
        for (const std::string &w : words)
            step.SignalsText += (step.SignalsText.empty() ? "" : ", ") + w;
        step.Format = keys.count("vcd") ? sigtrace::TraceFormat::Vcd : sigtrace::TraceFormat::Csv;
        // Exactly one of vcd and csv is present at this point, so the same key gives both the
        // format and the report file.
        step.Save = ReportFile(map[keys.count("vcd") ? "vcd" : "csv"], keys.count("vcd") ? "vcd" : "csv");
    }

    static Family RecordedFamily(sigtrace::Kind kind)
    {
        switch (kind) {
        case sigtrace::Kind::Dig: return Family::Dig;
        case sigtrace::Kind::Pos: return Family::Pos;
        case sigtrace::Kind::Ana: return Family::Ana;
        case sigtrace::Kind::Ultra: return Family::Ultra;
        }
        return Family::Dig;
    }

    // One recording at a time, each to a file of its own; the steps run in
    // order, so a second start or a stop without a start shows in the file.
    void CheckRecordings(const YAML::Node &nodes, const std::vector<TScenarioStep> &steps) const
    {
        // Holds the line of the recording that is running, with 0 meaning none; this works because
        // step lines start at 1.
        int running = 0; // the line of the recording that runs
        std::map<fs::path, int> files;
        for (size_t i = 0; i < steps.size(); ++i) {
            const TScenarioStep &step = steps[i];
            // nodes[i] is the node that produced steps[i]; the error points at the step's body.
            const YAML::Node node = nodes[i].begin()->second;
            if (step.Kind == TKind::RecordStop) {
                // A stop clears the running recording. The Record check below then skips it,
                // because its kind is RecordStop.
                if (!running) Fail(node, "record: stop, but no recording runs");
                running = 0;
            }
            if (step.Kind != TKind::Record) continue;
            if (running)
                Fail(node, "a recording runs already (line " + std::to_string(running) +
                               "); stop it first with record: stop");
            // Two recordings may not write to the same report file, even one after the other; the
            // error gives the line of the first recording that used it.
            if (const auto [at, added] = files.emplace(step.Save, step.Line); !added)
                Fail(node, step.Save.string() + " is written by the recording at line " + std::to_string(at->second));
            running = step.Line;
        }
    }

    // A key name, a single character, {text: "..."} or {code: N}.
    std::string Keystroke(const YAML::Node &node) const
    {
        if (node.IsScalar()) {
            const std::string word = node.Scalar();
            // A known key name becomes its one-byte code; otherwise a single printable ASCII
            // character other than space is taken as itself. A space must be given by name or as
            // text.
            if (const auto code = KeyCodeOf(word)) return std::string(1, char(*code));
            if (word.size() == 1 && word[0] > ' ' && word[0] < 0x7f) return word;
            Fail(node, "unknown key '" + word + "' (key names are " + KeyNamesText() +
                           "; text goes as {text: \"...\"})");
        }
        if (node.IsMap()) {
            const auto keys = Keys(node, {"text", "code"});
            // Keys has already refused unknown or repeated keys, so a size other than 1 means an
            // empty map or both text and code.
            if (keys.size() != 1) Fail(node, "a key is {text: \"...\"} or {code: N}");
            // A code must be within 0..255 and gives exactly one byte.
            if (keys.count("code")) return std::string(1, char(Integer(node["code"], "key code", 0, 255)));
            const std::string text = Text(node["text"], "text");
            if (text.empty()) Fail(node["text"], "text has no keys");
            return text;
        }
        Fail(node, "a key is a name, a character, {text: \"...\"} or {code: N}");
    }

    std::string Keystrokes(const YAML::Node &body) const
    {
        // A single key is accepted without a list. A list is joined into one byte string, so ["a",
        // {text: "bc"}] gives "abc".
        if (!body.IsSequence()) return Keystroke(body);
        if (body.size() == 0) Fail(body, "key has no keys to press");
        std::string bytes;
        for (const YAML::Node &k : body)
            bytes += Keystroke(k);
        return bytes;
    }

    fs::path FFile;
    fs::path FDir;
    TFamilySizes FSizes;
};

} // namespace

TScenario ReadScenario(const fs::path &file, const TFamilySizes &sizes)
{
    // The absolute path is used for reading and for the folder that relative paths are resolved
    // against. Messages keep the name as the user gave it.
    const fs::path absolute = fs::absolute(file).lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(absolute, ec)) throw EScenarioError(file, 0, "no such scenario file");
    YAML::Node root;
    try {
        root = YAML::LoadFile(absolute.string());
    } catch (const YAML::ParserException &e) {
        // Syntax errors carry their own position, so the line is reported; other YAML errors, such
        // as a file that cannot be opened, are reported without a line.
        throw EScenarioError(file, e.mark.is_null() ? 0 : e.mark.line + 1, "not valid YAML: " + e.msg);
    } catch (const YAML::Exception &e) {
        throw EScenarioError(file, 0, std::string("cannot be read: ") + e.what());
    }
    // The reader is given the name as written so messages match what the user typed; afterwards
    // File is replaced by the absolute path, and Shown keeps the name as written.
    TScenario s = TReader(file, absolute.parent_path(), sizes).Read(root);
    s.File = absolute;
    s.Shown = file;
    return s;
}

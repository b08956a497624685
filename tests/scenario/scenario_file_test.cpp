// Reading scenario files: what every step becomes, and a complaint with
// file and line for every way a file can be wrong, before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "scenario/scenario_file.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sigpost_conditions::Family;
using Check = sigpost_conditions::Condition::Test;
using TKind = TScenarioStep::TKind;

namespace
{

// Family sizes the reader checks indexes against; the failure cases below show dig 250 as 0..249,
// pos 24 as 0..23 and lcd 8 as 0..7.
const TFamilySizes Sizes{250, 24, 24, 10, 8};

// A scenario file in this test's folder, with a program and a machine
// configuration beside it.
fs::path Fixture(const std::string &name, const std::string &text)
{
    // Every call rewrites all the neighbour files, so each case starts from the same folder
    // whatever an earlier case wrote there.
    testenv::write_file("scenarios/machine.cfg", "[J3RIBBON]\nActive=1\n");
    const fs::path program = testenv::write_file("scenarios/bin/controller", "#!/bin/sh\nexit 0\n");
    // The controller gets the execute bit so program checks pass, while notexec is left without it
    // to trigger the 'is not an executable file' complaint.
    chmod(program.c_str(), 0755);
    testenv::write_file("scenarios/bin/notexec", "#!/bin/sh\n");
    // The reader only needs the reference picture to exist, so its content need not be an image.
    testenv::write_file("scenarios/ref/lcd.png", "not read before the run");
    // Relative settings, program and compare-with paths in the scenario resolve against this
    // file's folder, as the checks on parent_path() show.
    return testenv::write_file("scenarios/" + name, text);
}

TEST(ScenarioDurations, NumbersWithAUnit)
{
    // A number needs one of the units ms, s or min, may have a fraction and surrounding spaces,
    // and 0.25min traces to 15s; a bare number, "sec", a sign, a lone unit, two dots, hours, too
    // large a count and the empty text all give no value.
    const std::vector<std::pair<std::string, std::optional<TDuration>>> cases = {
        {"500ms", 500ms}, {"2s", 2s},     {"1.5s", 1500ms}, {"2min", 2min}, {"0s", 0ms}, {" 3 s ", 3s},
        {"0.25min", 15s}, {"5", {}},      {"5 sec", {}},    {"-1s", {}},    {"s", {}},   {"1.5.2s", {}},
        {"2h", {}},       {"9999min", {}}, {"", {}},
    };
    for (const auto &[text, want] : cases)
        EXPECT_EQ(ParseDuration(text), want) << "'" << text << "'";
    // DurationText picks the largest unit that keeps the number short: 1500ms prints as 1.5s,
    // 250ms stays in ms and 120s prints as 2min.
    EXPECT_EQ(DurationText(1500ms), "1.5s");
    EXPECT_EQ(DurationText(250ms), "250ms");
    EXPECT_EQ(DurationText(2min), "2min");
    EXPECT_EQ(DurationText(30s), "30s");
}

TEST(ScenarioFile, EveryStepAndItsOptions)
{
    const fs::path file = Fixture("all.yaml", R"(name: every step
timeout: 45s
settings: machine.cfg
program: [bin/controller, --estop, "83"]
steps:
  - wait: {lcd: 0, contains: "CORVANE DEMO", timeout: 5s}
  - wait: {lcd: 1, equals: "E-STOP PUSHED"}
  - wait: {lcd: 2, regex: "^F1 [A-Z]+"}
  - key: [F1, "7", {text: "12"}, {code: 69}, soft2]
  - key: ENTER
  - set: {dig: 83, value: 1}
  - set: {signal: I51, value: 1}
  - set: {ana: 3, value: -200}
  - wait: {dig: 37, value: 1, timeout: 2s}
  - wait: {pos: 1, near: 12345, tolerance: 20, timeout: 10s}
  - expect: {ultra: 2, min: 100, max: 200}
  - expect: {strobe: 2, value: 1}
  - expect: {ana: 3, max: -100}
  - serial-write: "hello\r"
  - wait-serial: {contains: "ECHO: hello", timeout: 2s}
  - wait-serial: {regex: "ECHO: h.llo\r\n"}
  - click: {dig: 37}
  - switch: {caption: MODE, pole: AUTO}
  - delay: 500ms
  - screenshot: {window: LCD, save: shots/lcd.png, compare-with: ref/lcd.png, tolerance: 2}
)");
    // ReadScenario throws EScenarioError on any mistake, so reaching the checks means the whole
    // file was accepted.
    const TScenario s = ReadScenario(file, Sizes);
    EXPECT_EQ(s.Name, "every step");
    EXPECT_EQ(s.Timeout, 45s);
    EXPECT_EQ(s.Settings, file.parent_path() / "machine.cfg");
    // Only the program path is resolved; the arguments stay as written, and the quoted "83" stays
    // text.
    EXPECT_EQ(s.Program, (std::vector<std::string>{(file.parent_path() / "bin/controller").string(), "--estop", "83"}));
    // Twenty list entries, one step each; a key list is still one step.
    ASSERT_EQ(s.Steps.size(), 20u);
    const auto &st = s.Steps;

    // Line is the 1-based line of the step's entry in the YAML text.
    EXPECT_EQ(st[0].Line, 6);
    EXPECT_EQ(st[0].Kind, TKind::Wait);
    EXPECT_EQ(st[0].Condition.family, Family::Lcd);
    EXPECT_EQ(st[0].Condition.test, Check::Contains);
    EXPECT_EQ(st[0].Condition.text, "CORVANE DEMO");
    EXPECT_EQ(st[0].Timeout, 5s);
    // equals on an LCD line gives Check::Matches, while value on a signal gives Check::Equals, as
    // step 8 shows.
    EXPECT_EQ(st[1].Condition.test, Check::Matches);
    // A wait without a timeout gets DefaultWaitTimeout.
    EXPECT_EQ(st[1].Timeout, DefaultWaitTimeout);
    EXPECT_EQ(st[2].Condition.test, Check::Regex);

    // The key list becomes one byte string: F1 gives \x01, "7" and text "12" pass through, code 69
    // gives 'E' and soft2 gives 'b'. The literal is split because "\x01712E" would read on as one
    // longer hex escape.
    EXPECT_EQ(st[3].Bytes, std::string("\x01" "712E") + "b");
    // A single key may be a plain scalar instead of a list; ENTER yields the same byte as code 69.
    EXPECT_EQ(st[4].Bytes, "E");

    EXPECT_EQ(st[5].Condition.family, Family::Dig);
    EXPECT_EQ(st[5].Condition.index, 83);
    EXPECT_EQ(st[5].Value, 1);
    // A signal named by text keeps only the name here.
    EXPECT_EQ(st[6].SignalName, "I51");
    // ana values may be negative.
    EXPECT_EQ(st[7].Value, -200);

    EXPECT_EQ(st[8].Condition.test, Check::Equals);
    EXPECT_EQ(st[8].Condition.index, 37);
    EXPECT_EQ(st[8].Timeout, 2s);
    // near with tolerance selects Check::Near.
    EXPECT_EQ(st[9].Condition.test, Check::Near);
    EXPECT_EQ(st[9].Condition.value, 12345);
    EXPECT_EQ(st[9].Condition.tolerance, 20);
    EXPECT_EQ(st[10].Kind, TKind::Expect);
    // min and max together select Check::Between.
    EXPECT_EQ(st[10].Condition.test, Check::Between);
    EXPECT_EQ(st[10].Condition.min, 100);
    EXPECT_EQ(st[10].Condition.max, 200);
    EXPECT_EQ(st[11].Condition.family, Family::Strobe);
    EXPECT_EQ(st[12].Condition.max, -100);
    // With only max given, min is opened to LLONG_MIN so the check has no lower bound.
    EXPECT_EQ(st[12].Condition.min, LLONG_MIN);

    // The YAML double quotes turn \r into a carriage-return byte before the reader sees it.
    EXPECT_EQ(st[13].Bytes, "hello\r");
    EXPECT_EQ(st[14].Text, "ECHO: hello");
    // contains is a plain substring match; regex sets IsRegex and keeps the unescaped text as the
    // pattern.
    EXPECT_FALSE(st[14].IsRegex);
    EXPECT_TRUE(st[15].IsRegex);
    EXPECT_EQ(st[15].Text, "ECHO: h.llo\r\n");
    EXPECT_EQ(st[16].Kind, TKind::Click);
    EXPECT_EQ(st[16].Condition.index, 37);
    EXPECT_EQ(st[17].Caption, "MODE");
    EXPECT_EQ(st[17].Pole, "AUTO");
    EXPECT_EQ(st[18].Delay, 500ms);
    EXPECT_EQ(st[19].Window, "LCD");
    // Save stays relative, while compare-with below is resolved; save paths must stay inside the
    // report folder, as a failure case shows.
    EXPECT_EQ(st[19].Save, "shots/lcd.png");
    EXPECT_EQ(st[19].CompareWith, file.parent_path() / "ref/lcd.png");
    EXPECT_EQ(st[19].Tolerance, 2);
}

TEST(ScenarioFile, ForcingAndSimulationTimeSteps)
{
    // pause and run are bare scalars; the other steps take a map or a scalar.
    const fs::path file = Fixture("clock.yaml", R"(steps:
  - force: {dig: 83, value: 1}
  - force: {ana: 3, value: -400}
  - force: {signal: O37, value: 0}
  - unforce: {dig: 83}
  - unforce: all
  - pause
  - step: 20
  - speed: x0.5
  - speed: 10
  - run
)");
    const TScenario s = ReadScenario(file, Sizes);
    ASSERT_EQ(s.Steps.size(), 10u);
    const auto &st = s.Steps;
    EXPECT_EQ(st[0].Kind, TKind::Force);
    EXPECT_EQ(st[0].Condition.family, Family::Dig);
    EXPECT_EQ(st[0].Condition.index, 83);
    EXPECT_EQ(st[0].Value, 1);
    EXPECT_EQ(st[1].Value, -400);
    EXPECT_EQ(st[2].SignalName, "O37");
    EXPECT_EQ(st[3].Kind, TKind::Unforce);
    // Naming a signal clears All; the scalar "all" sets it.
    EXPECT_FALSE(st[3].All);
    EXPECT_EQ(st[3].Condition.index, 83);
    EXPECT_TRUE(st[4].All);
    EXPECT_EQ(st[5].Kind, TKind::Pause);
    EXPECT_EQ(st[5].Line, 7);
    EXPECT_EQ(st[6].Kind, TKind::Step);
    EXPECT_EQ(st[6].Value, 20);
    // Speed is kept in thousandths of a factor, with the x optional: x0.5 gives 500 and 10 gives
    // 10000.
    EXPECT_EQ(st[7].Value, 500);
    EXPECT_EQ(st[8].Value, 10000);
    EXPECT_EQ(st[9].Kind, TKind::Run);
}

TEST(ScenarioFile, RecordStartsAndStops)
{
    const fs::path file = Fixture("record.yaml", R"(steps:
  - record: {signals: [dig 30-32, pos 0-1], vcd: traces/run.vcd}
  - record: stop
  - record: {signals: "ana 3 ultra 0", csv: run.csv}
)");
    const TScenario s = ReadScenario(file, Sizes);
    ASSERT_EQ(s.Steps.size(), 3u);
    using sigtrace::Kind;
    EXPECT_EQ(s.Steps[0].Kind, TKind::Record);
    // Ranges expand into one id each, so dig 30-32 becomes 30, 31 and 32; list items are read in
    // order.
    EXPECT_EQ(s.Steps[0].Signals, (std::vector<sigtrace::SignalId>{
                                      {Kind::Dig, 30}, {Kind::Dig, 31}, {Kind::Dig, 32}, {Kind::Pos, 0}, {Kind::Pos, 1}}));
    // SignalsText keeps the list items joined with ", " for display.
    EXPECT_EQ(s.Steps[0].SignalsText, "dig 30-32, pos 0-1");
    EXPECT_EQ(s.Steps[0].Format, sigtrace::TraceFormat::Vcd);
    EXPECT_EQ(s.Steps[0].Save, "traces/run.vcd");
    // "stop" is the only scalar record takes and becomes RecordStop.
    EXPECT_EQ(s.Steps[1].Kind, TKind::RecordStop);
    EXPECT_EQ(s.Steps[1].Line, 3);
    // The last one runs to the end of the scenario.
    EXPECT_EQ(s.Steps[2].Signals, (std::vector<sigtrace::SignalId>{{Kind::Ana, 3}, {Kind::Ultra, 0}}));
    // The csv key picks the CSV format and gives the file; Save stays relative.
    EXPECT_EQ(s.Steps[2].Format, sigtrace::TraceFormat::Csv);
    EXPECT_EQ(s.Steps[2].Save, "run.csv");
}

TEST(ScenarioFile, DefaultsAndAProgramOnPath)
{
    // A program given as a bare name is looked up on PATH.
    const fs::path file = Fixture("bare.yaml", "program: sh\nsteps:\n  - delay: 1ms\n");
    const TScenario s = ReadScenario(file, Sizes);
    // Without a name, the file name without its extension is used.
    EXPECT_EQ(s.Name, "bare");
    EXPECT_EQ(s.Timeout, DefaultScenarioTimeout);
    // Settings stays empty when the key is missing.
    EXPECT_TRUE(s.Settings.empty());
    ASSERT_EQ(s.Program.size(), 1u);
    // The PATH lookup yields an absolute path.
    EXPECT_TRUE(fs::path(s.Program[0]).is_absolute()) << s.Program[0];
    EXPECT_EQ(fs::path(s.Program[0]).filename(), "sh");
}

TEST(ScenarioFile, EveryMistakeNamesItsLine)
{
    struct Case {
        std::string text;
        int line;
        // Matched as a substring of Why, so the whole message need not be spelled out.
        std::string why; // a part of the complaint
    };
    // Each case pairs a text with the line the complaint must name. A YAML syntax error is
    // reported where the parser stops; a duplicate key at its second use; a second recording at
    // its own step with the first one's line in the text. Ranges differ per family: dig values
    // 0..255, ana -32768..32767, forced pos 0..65535, key codes 0..255, step 1..100000, speed
    // x0.1..x10.
    const std::vector<Case> cases = {
        {"steps:\n  - wait: {dig: 1, value: 1\n  - key: F1\n", 3, "not valid YAML"},
        {"- a\n- b\n", 1, "a scenario is a map"},
        {"name: x\n", 1, "no steps"},
        {"steps: []\n", 1, "one step or more"},
        {"stepz:\n  - delay: 1s\nsteps:\n  - delay: 1s\n", 1, "unknown key 'stepz'"},
        {"steps:\n  - delay: 1s\n  - jump: {}\n", 3, "unknown step 'jump'"},
        {"steps:\n  - wait: {dig: 37, value: 1}\n    timeout: 2s\n", 3,
         "a step has one key, this one has 'wait' and 'timeout'"},
        {"steps:\n  - wait: {dig: 37, value: 1, timout: 2s}\n", 2, "unknown key 'timout'"},
        {"steps:\n  - expect: {dig: 37, value: 1, timeout: 2s}\n", 2, "unknown key 'timeout'"},
        {"steps:\n  - wait:\n      dig: 1\n      dig: 2\n", 4, "key 'dig' is given twice"},
        {"steps:\n  - set: {pos: 24, value: 1}\n", 2, "pos index 24 is outside 0..23"},
        {"steps:\n  - set: {dig: 250, value: 1}\n", 2, "dig index 250 is outside 0..249"},
        {"steps:\n  - wait: {lcd: 8, contains: x}\n", 2, "lcd index 8 is outside 0..7"},
        {"steps:\n  - set: {dig: 3, value: 256}\n", 2, "value 256 is outside 0..255"},
        {"steps:\n  - set: {ana: 3, value: -32769}\n", 2, "value -32769 is outside -32768..32767"},
        {"steps:\n  - set: {dig: x1, value: 1}\n", 2, "dig index 'x1' is not a whole number"},
        {"steps:\n  - set: {dig: 1}\n", 2, "set needs the value"},
        {"steps:\n  - set: {dig: 1, pos: 2, value: 1}\n", 2, "names two signals"},
        {"steps:\n  - set: {value: 1}\n", 2, "names no signal"},
        {"steps:\n  - set: {lcd: 1, value: 1}\n", 2, "unknown key 'lcd'"},
        {"steps:\n  - wait: {dig: 1, value: 1, near: 1}\n", 2, "not both"},
        {"steps:\n  - wait: {pos: 1, value: 1, tolerance: 3}\n", 2, "tolerance goes with near"},
        {"steps:\n  - wait: {pos: 1, near: 5, max: 9}\n", 2, "not both"},
        {"steps:\n  - wait: {pos: 1, min: 9, max: 5}\n", 2, "min is above max"},
        {"steps:\n  - wait: {pos: 1}\n", 2, "needs the value to check"},
        {"steps:\n  - wait: {lcd: 1, value: 1}\n", 2, "is for a signal"},
        {"steps:\n  - wait: {dig: 1, contains: x}\n", 2, "is for an LCD line"},
        {"steps:\n  - wait: {lcd: 1}\n", 2, "needs the text"},
        {"steps:\n  - wait: {lcd: 1, regex: \"([a-\"}\n", 2, "is not valid"},
        {"steps:\n  - wait: {dig: 1, value: 1, timeout: 2}\n", 2, "'2' is not a duration"},
        {"steps:\n  - delay: soon\n", 2, "is not a duration"},
        {"timeout: 0s\nsteps:\n  - delay: 1s\n", 1, "timeout must be longer than 0"},
        {"steps:\n  - key: [F1, ENTR]\n", 2, "unknown key 'ENTR'"},
        {"steps:\n  - key: []\n", 2, "no keys"},
        {"steps:\n  - key: {text: a, code: 3}\n", 2, "a key is {text"},
        {"steps:\n  - key: {code: 300}\n", 2, "key code 300 is outside 0..255"},
        {"steps:\n  - serial-write: \"\"\n", 2, "no bytes"},
        {"steps:\n  - wait-serial: {timeout: 1s}\n", 2, "needs one of contains or regex"},
        {"steps:\n  - click: {pos: 1}\n", 2, "unknown key 'pos'"},
        {"steps:\n  - switch: {caption: MODE}\n", 2, "needs the switch's caption and the pole"},
        {"steps:\n  - screenshot: {window: LCDX, save: a.png}\n", 2, "no window is called 'LCDX'"},
        {"steps:\n  - screenshot: {window: LCD}\n", 2, "needs save, compare-with or both"},
        {"steps:\n  - screenshot: {window: LCD, save: ../a.png}\n", 2, "inside the report folder"},
        {"steps:\n  - screenshot: {window: LCD, compare-with: ref/none.png}\n", 2, "does not exist"},
        {"steps:\n  - screenshot: {window: LCD, save: a.png, tolerance: 2}\n", 2, "tolerance goes with compare-with"},
        {"steps:\n  - record: {signals: [dig 30-40], vcd: a.vcd}\n  - delay: 1ms\n  - record: {signals: [pos 0], csv: b.csv}\n",
         4, "a recording runs already (line 2)"},
        {"steps:\n  - record: stop\n", 2, "no recording runs"},
        {"steps:\n  - record: {signals: [dig 1], vcd: a.vcd}\n  - record: stop\n  - record: {signals: [dig 2], vcd: a.vcd}\n",
         4, "a.vcd is written by the recording at line 2"},
        {"steps:\n  - record: {signals: [dig 240-250], vcd: a.vcd}\n", 2, "dig 250 is outside 0..249"},
        {"steps:\n  - record: {signals: [lcd 1], vcd: a.vcd}\n", 2, "signals: "},
        {"steps:\n  - record: {signals: [], vcd: a.vcd}\n", 2, "no signals named"},
        {"steps:\n  - record: {vcd: a.vcd}\n", 2, "needs the signals"},
        {"steps:\n  - record: {signals: [dig 1], vcd: a.vcd, csv: a.csv}\n", 2, "one of vcd: FILE and csv: FILE"},
        {"steps:\n  - record: {signals: [dig 1]}\n", 2, "one of vcd: FILE and csv: FILE"},
        {"steps:\n  - record: {signals: [dig 1], vcd: /tmp/a.vcd}\n", 2, "inside the report folder"},
        {"steps:\n  - record: {signals: [dig 1], csv: a.csv, every: 1s}\n", 2, "unknown key 'every'"},
        {"steps:\n  - record: halt\n", 2, "record takes a map"},
        {"settings: nothing.cfg\nsteps:\n  - delay: 1s\n", 1, "settings file"},
        {"program: [bin/none]\nsteps:\n  - delay: 1s\n", 1, "bin/none does not exist"},
        {"program: [bin/notexec]\nsteps:\n  - delay: 1s\n", 1, "is not an executable file"},
        {"program: no-such-controller-program\nsteps:\n  - delay: 1s\n", 1, "not found on PATH"},
        {"program: []\nsteps:\n  - delay: 1s\n", 1, "program is a path"},
        {"steps:\n  - force: {lcd: 1, value: 65}\n", 2, "unknown key 'lcd'"},
        {"steps:\n  - force: {strobe: 1, value: 1}\n", 2, "unknown key 'strobe'"},
        {"steps:\n  - force: {dig: 1}\n", 2, "force needs the value"},
        {"steps:\n  - force: {pos: 1, value: 70000}\n", 2, "value 70000 is outside 0..65535"},
        {"steps:\n  - unforce: everything\n", 2, "unforce takes a signal"},
        {"steps:\n  - unforce: {dig: 1, value: 1}\n", 2, "unknown key 'value'"},
        {"steps:\n  - pause: {}\n", 2, "pause takes no options"},
        {"steps:\n  - step: 0\n", 2, "step 0 is outside 1..100000"},
        {"steps:\n  - step: many\n", 2, "is not a whole number"},
        {"steps:\n  - speed: x20\n", 2, "speed x20 is outside x0.1 .. x10"},
        {"steps:\n  - speed: fast\n", 2, "speed 'fast' is not a number"},
        {"steps:\n  - halt\n", 2, "a step is one of"},
    };
    for (const Case &c : cases) {
        // Each case overwrites bad.yaml, so the expected prefix below always names the same path.
        const fs::path file = Fixture("bad.yaml", c.text);
        try {
            ReadScenario(file, Sizes);
            // Reaching this line means the bad text was accepted without an exception.
            ADD_FAILURE() << "accepted:\n" << c.text;
        } catch (const EScenarioError &e) {
            EXPECT_EQ(e.Line, c.line) << e.what() << "\n" << c.text;
            // Why holds only the reason, without the file and line prefix.
            EXPECT_NE(e.Why.find(c.why), std::string::npos) << e.what() << "\n" << c.text;
            const std::string where = file.string() + ":" + std::to_string(c.line) + ": ";
            // rfind from position 0 returning 0 means what() starts with "file:line: ".
            EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
            // The message must fit one line.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line: " << e.what();
        }
    }
}

TEST(ScenarioFile, AFileThatIsNotThereOrNotReadable)
{
    // A path that was never written must also raise EScenarioError, not some other exception.
    EXPECT_THROW(ReadScenario(testenv::panelsim_home() / "none.yaml", Sizes), EScenarioError);
    const fs::path file = Fixture("locked.yaml", "steps:\n  - delay: 1s\n");
    // Mode 0 removes every permission bit so opening for reading fails.
    chmod(file.c_str(), 0);
    if (access(file.c_str(), R_OK) != 0) { // root reads it anyway
        EXPECT_THROW(ReadScenario(file, Sizes), EScenarioError);
    }
}

} // namespace

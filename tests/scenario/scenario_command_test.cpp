// The real command, `panelsim --headless --scenario`, run as a user or a CI
// script runs it: exit statuses, the lines it prints, the JUnit report, the
// report folder, and that nothing of the user's store or settings is touched
// and nothing is left behind.
#include <gtest/gtest.h>

#include <QImage>
#include <QXmlStreamReader>

#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "readers.h"
#include "sigpost.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{

const fs::path Examples = fs::path(PANELSIM_TEST_SOURCE_DIR) / "examples/democtl/scenarios";

// A temporary folder of the command's own (TMPDIR), so that what it leaves
// there can be seen.
fs::path CommandTemp()
{
    // The folder is made on every call and is given to the command as TMPDIR, so LeftBehind can
    // list what the command leaves there.
    const fs::path t = testenv::panelsim_home() / "tmp";
    fs::create_directories(t);
    return t;
}

// Runs build/panelsim/panelsim with the demo controller on PATH; pid, when
// given, learns the command's process id.
Ran Panelsim(const std::vector<std::string> &args, std::atomic<pid_t> *pid = nullptr)
{
    std::vector<std::string> argv = {std::string(PANELSIM_TEST_BINARY_DIR) + "/panelsim/panelsim"};
    argv.insert(argv.end(), args.begin(), args.end());
    const char *path = std::getenv("PATH");
    // The built examples folder comes first on PATH, so "democtl" in a scenario finds the demo
    // controller. Without an inherited PATH, /usr/bin and /bin follow.
    ChildProcess command(argv, {{"PATH", std::string(PANELSIM_TEST_BINARY_DIR) + "/examples:" +
                                             (path ? path : "/usr/bin:/bin")},
                                {"TMPDIR", CommandTemp().string()}});
    // The process id is published before the call blocks on Finish, so another thread can watch or
    // signal the command while it runs.
    if (pid) *pid = command.Pid();
    return command.Finish(120s);
}

fs::path Scenario(const std::string &name, const std::string &text)
{
    // Scenarios are written under fixtures/, so their relative paths resolve there: compare-with
    // ref/lcd.png finds fixtures/ref/lcd.png.
    return testenv::write_file("fixtures/" + name, text);
}

std::string MachineConfig()
{
    // democtl.cfg sits one folder above the example scenarios.
    return (Examples / "../democtl.cfg").lexically_normal().string();
}

// What a run of the command with that process id could have left behind.
std::vector<std::string> LeftBehind(pid_t pid)
{
    std::vector<std::string> left;
    // Shared-memory stores are named with the prefix panelsim-scenario-<pid>-, and rfind(…, 0) ==
    // 0 tests for that prefix. Every entry left in the command's temporary folder also counts.
    const std::string store = "panelsim-scenario-" + std::to_string(pid) + "-";
    for (const auto &entry : fs::directory_iterator("/dev/shm"))
        if (entry.path().filename().string().rfind(store, 0) == 0) left.push_back(entry.path().string());
    for (const auto &entry : fs::directory_iterator(CommandTemp()))
        left.push_back(entry.path().string());
    return left;
}

// Processes whose command line holds `word` as one of its arguments.
int ProcessesWith(const std::string &word)
{
    int found = 0;
    // Each process's cmdline holds its arguments separated by NUL. An entry that cannot be read
    // gives no arguments, and every matching argument of every process is counted.
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(in, arg, '\0'))
            if (arg == word) ++found;
    }
    return found;
}

// Whether the demo controller runs in one of that command's scenarios.
bool ControllerRunsFor(pid_t command)
{
    const std::string store = "SIGPOST_STORE=panelsim-scenario-" + std::to_string(command) + "-";
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        std::string program;
        // The first argument is the program; only processes whose program file is named democtl
        // are considered.
        if (!std::getline(cmdline, program, '\0') || fs::path(program).filename() != "democtl") continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        // environ holds NUL-separated variables; the store variable must name the store prefix for
        // this command's process id.
        for (std::string var; std::getline(environ, var, '\0');)
            if (var.rfind(store, 0) == 0) return true;
    }
    return false;
}

int LineOf(const fs::path &file, const std::string &text)
{
    std::ifstream in(file);
    std::string line;
    // Lines count from 1, and 0 means the text was not found.
    for (int n = 1; std::getline(in, line); ++n)
        if (line.find(text) != std::string::npos) return n;
    return 0;
}

struct TJunitSeen {
    bool wellFormed = false;
    int testcases = 0;
    std::string failureMessage, failureText, errorType, errorMessage, systemOut;
};

TJunitSeen ReadJunit(const fs::path &file)
{
    TJunitSeen j;
    QXmlStreamReader xml(QByteArray::fromStdString(testenv::read_file(file)));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QString name = xml.name().toString();
        if (name == "testcase") ++j.testcases;
        if (name == "failure") {
            j.failureMessage = xml.attributes().value("message").toString().toStdString();
            j.failureText = xml.readElementText().toStdString();
        }
        if (name == "error") {
            j.errorType = xml.attributes().value("type").toString().toStdString();
            j.errorMessage = xml.attributes().value("message").toString().toStdString();
        }
        if (name == "system-out") j.systemOut = xml.readElementText().toStdString();
    }
    // The report counts as well-formed only if reading reached the end without an error.
    j.wellFormed = !xml.hasError();
    return j;
}

TEST(ScenarioCommand, AWrongExpectationFailsWithStatusOneAndTheStepInJunit)
{
    const fs::path file = Examples / "failing/wrong-expectation.yaml";
    const fs::path junit = testenv::panelsim_home() / "junit.xml";
    std::atomic<pid_t> pid{0};
    const Ran r = Panelsim({"--headless", "--scenario", file.string(), "--junit", junit.string()}, &pid);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The failing step's position is looked up in the example file itself, so the expected message
    // follows the file if it is edited.
    const std::string where = file.string() + ":" + std::to_string(LineOf(file, "wait: {dig: 37"));
    const std::string message = where + ": wait dig 37 = 1: not reached within 1s; dig 37 is 0";
    EXPECT_NE(r.out.find("FAILED an output lights with the E-stop pushed: " + message), std::string::npos) << r.out;
    // A line per step as it ran, then the summary.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n +[0-9]+\.[0-9]{3}s  wrong-expectation\.yaml:[0-9]+  key F1 5  ok\n)")))
        << r.out;
    // A summary line follows the step lines.
    EXPECT_NE(r.out.find("1 scenario: 0 passed, 1 did not"), std::string::npos) << r.out;
    // The text of a step after the failing one must not appear, which shows the run stopped at the
    // failure.
    EXPECT_EQ(r.out.find("expect lcd line 3"), std::string::npos) << "a step after the failure ran";

    const TJunitSeen j = ReadJunit(junit);
    EXPECT_TRUE(j.wellFormed);
    EXPECT_EQ(j.testcases, 1);
    EXPECT_EQ(j.failureMessage, message);
    EXPECT_NE(j.failureText.find(message), std::string::npos);
    // system-out holds the controller's own output.
    EXPECT_NE(j.systemOut.find("democtl: running"), std::string::npos) << "the program's output: " << j.systemOut;
    // After the run, nothing with that process id's store prefix and nothing in the temporary
    // folder may remain.
    EXPECT_EQ(LeftBehind(pid), std::vector<std::string>{});
}

TEST(ScenarioCommand, AnInvalidFileStopsEverythingBeforeAnythingRuns)
{
    struct Case {
        std::string text;
        int line;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"steps:\n  - set: {pos: 30, value: 1}\n", 2, "pos index 30 is outside 0..23"},
        {"steps:\n  - screenshot: {window: Lcd2, save: a.png}\n", 2, "no window is called 'Lcd2'"},
        {"steps:\n  - wait: [dig: 1\n", 3, "not valid YAML"},
        {"program: [./no-such-controller]\nsteps:\n  - delay: 1ms\n", 1, "does not exist"},
        {"steps:\n  - record: {signals: [dig 1], csv: a.csv}\n  - record: {signals: [dig 2], csv: b.csv}\n", 3,
         "a recording runs already (line 2)"},
    };
    const fs::path good = Scenario("good.yaml", "steps:\n  - delay: 1ms\n");
    const fs::path junit = testenv::panelsim_home() / "invalid.xml";
    // The good file comes first on the command line, so an empty stdout shows that even it did not
    // run. The status is 2 and the first line of stderr holds "file:line: " and the reason.
    for (const Case &c : cases) {
        const fs::path bad = Scenario("bad.yaml", c.text);
        std::atomic<pid_t> pid{0};
        const Ran r =
            Panelsim({"--headless", "--scenario", good.string(), bad.string(), "--junit", junit.string()}, &pid);
        EXPECT_EQ(r.status, 2) << c.text << r.err;
        EXPECT_EQ(r.out, "") << "nothing ran: " << r.out;
        EXPECT_NE(r.err.find(bad.string() + ":" + std::to_string(c.line) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')).find(c.why) != std::string::npos, true) << "the first line says it";
        // The JUnit report is written even so, with the error type "invalid scenario".
        const TJunitSeen j = ReadJunit(junit);
        EXPECT_TRUE(j.wellFormed);
        EXPECT_EQ(j.errorType, "invalid scenario");
        EXPECT_NE(j.errorMessage.find(c.why), std::string::npos);
        EXPECT_EQ(LeftBehind(pid), std::vector<std::string>{});
    }
    // A missing value after --scenario or --junit, or an unknown option, gives status 2. --help
    // gives status 0 even after a scenario and prints the usage first.
    EXPECT_EQ(Panelsim({"--headless", "--scenario"}).status, 2);
    EXPECT_EQ(Panelsim({"--headless", "--scenario", good.string(), "--junit"}).status, 2);
    EXPECT_EQ(Panelsim({"--headless", "--scenario", good.string(), "--frobnicate"}).status, 2);
    const Ran help = Panelsim({"--scenario", good.string(), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: panelsim --headless --scenario FILE...", 0), 0u) << help.out;
    EXPECT_EQ(help.out.find("=="), std::string::npos) << "nothing ran";
    EXPECT_NE(Panelsim({"--help"}).out.find("--scenario FILE..."), std::string::npos);
}

TEST(ScenarioCommand, ProblemsFoundWhileRunningHaveTheirOwnStatus)
{
    struct Case {
        std::string text;
        int status;
        std::vector<std::string> said; // in the order printed
    };
    const std::string machine = "settings: " + MachineConfig() + "\n";
    // Status 2 means a step names something that does not exist, or a window that is not open.
    // Status 3 means the program ended or was killed, with its output quoted after "| ". Status 4
    // means the scenario's own timeout passed.
    const std::vector<Case> cases = {
        {machine + "steps:\n  - delay: 1ms\n  - set: {signal: I99, value: 1}\n", 2,
         {"bad.yaml:4: no signal is named 'I99'"}},
        {machine + "steps:\n  - click: {dig: 120}\n", 2, {"bad.yaml:3: no control shows dig 120"}},
        {machine + "steps:\n  - switch: {caption: MODE, pole: TURBO}\n", 2,
         {"bad.yaml:3: switch 'MODE' has no pole 'TURBO' (its poles: MANUAL, AUTO, SETUP)"}},
        {"steps:\n  - screenshot: {window: front panel, save: a.png}\n", 2,
         {"bad.yaml:2: window 'front panel' is not open"}},
        {"program: [democtl, --bogus]\nsteps:\n  - delay: 5s\n", 3,
         {"PROGRAM ENDED", "the program under test ended with status 2 before the scenario's end, during ",
          "bad.yaml:3 delay 5s", "| democtl: unknown argument '--bogus'"}},
        {"program: [sh, -c, \"echo about to crash; kill -SEGV $$\"]\nsteps:\n  - delay: 5s\n", 3,
         {"the program under test was killed by signal 11", "| about to crash"}},
        {"timeout: 700ms\nprogram: [democtl]\nsteps:\n  - wait: {dig: 37, value: 1, timeout: 5s}\n", 4,
         {"TIMED OUT", "the scenario's timeout of 700ms passed during ", "bad.yaml:4 wait dig 37 = 1"}},
    };
    for (const Case &c : cases) {
        const fs::path file = Scenario("bad.yaml", c.text);
        std::atomic<pid_t> pid{0};
        const auto start = std::chrono::steady_clock::now();
        const Ran r = Panelsim({"--headless", "--scenario", file.string()}, &pid);
        EXPECT_EQ(r.status, c.status) << c.text << r.out << r.err;
        // Each text is searched for from where the previous one was found, so they must appear in
        // the listed order.
        size_t at = 0;
        for (const std::string &s : c.said) {
            at = r.out.find(s, at);
            EXPECT_NE(at, std::string::npos) << s << "\n" << r.out;
        }
        // The whole case must take under 20 seconds, so the 5-second delays and the 5-second wait
        // are cut short.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.text;
        EXPECT_EQ(LeftBehind(pid), std::vector<std::string>{}) << c.text;
    }
}

TEST(ScenarioCommand, LeavesTheUsersStoreAndSettingsAloneAndNothingBehind)
{
    // This test's store and settings folder stand for the user's.  The
    // program under test leaves a child of its own running.
    const std::string marker = std::to_string(86000 + getpid() % 399);
    const fs::path file = Scenario("own.yaml", "program: [sh, -c, \"sleep " + marker +
                                                   " & exec democtl\"]\nsteps:\n  - wait: {lcd: 0, contains: CORVANE}\n"
                                                   "  - delay: 700ms\n");
    sigpost_store_info before{};
    // Before the run, this test is the only process attached to its store.
    ASSERT_EQ(sigpost_store_get_info(&before), 0);
    ASSERT_EQ(before.processes, 1u);
    // The temporary folder is created before the home folder is listed, so it appears in both
    // listings.
    CommandTemp();
    std::set<std::string> homeFiles;
    for (const auto &e : fs::directory_iterator(testenv::panelsim_home()))
        homeFiles.insert(e.path().filename().string());

    std::atomic<pid_t> pid{0};
    auto run = std::async(std::launch::async, [&] { return Panelsim({"--headless", "--scenario", file.string()}, &pid); });
    uint32_t most = 0;
    bool sawTheChild = false;
    // Every 20 ms while the command runs, the test records the largest number of processes on this
    // test's store and whether the sleeping child has been seen.
    while (run.wait_for(20ms) != std::future_status::ready) {
        sigpost_store_info now{};
        sigpost_store_get_info(&now);
        most = std::max(most, now.processes);
        sawTheChild = sawTheChild || ProcessesWith(marker) > 0;
    }
    const Ran r = run.get();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(sawTheChild) << "the program's child never ran";
    // The count never rose above 1, so the command and its program used a store of their own.
    EXPECT_EQ(most, 1u) << "another program attached this test's store";
    EXPECT_EQ(ProcessesWith(marker), 0) << "the program's child was left running";
    std::set<std::string> homeAfter;
    for (const auto &e : fs::directory_iterator(testenv::panelsim_home()))
        homeAfter.insert(e.path().filename().string());
    // The home folder's entries are compared by name only.
    EXPECT_EQ(homeAfter, homeFiles) << "the settings folder changed";
    EXPECT_EQ(LeftBehind(pid), std::vector<std::string>{});
}

TEST(ScenarioCommand, CtrlCStopsTheRunAndCleansUp)
{
    const fs::path file = Scenario("long.yaml", "program: [democtl]\nsteps:\n  - wait: {lcd: 0, contains: CORVANE}\n"
                                                "  - delay: 30s\n  - delay: 1ms\n");
    std::atomic<pid_t> pid{0};
    const auto start = std::chrono::steady_clock::now();
    auto run = std::async(std::launch::async, [&] { return Panelsim({"--headless", "--scenario", file.string()}, &pid); });
    // Interrupted once the program runs, while the long delay waits.
    while (!(pid && ControllerRunsFor(pid)) && std::chrono::steady_clock::now() - start < 20s)
        std::this_thread::sleep_for(20ms);
    // The run is given a moment past the controller's start before the interrupt.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(ControllerRunsFor(pid));
    kill(pid, SIGINT);
    const Ran r = run.get();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_NE(r.out.find("FAILED long: interrupted"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("long.yaml:5"), std::string::npos) << "a step after the interruption ran";
    EXPECT_EQ(LeftBehind(pid), std::vector<std::string>{});
}

TEST(ScenarioCommand, TheReportKeepsOutputAndPicturesAndTheDifference)
{
    const fs::path report = testenv::panelsim_home() / "report";
    const std::string head = "settings: " + MachineConfig() +
                             "\nprogram: [democtl]\nsteps:\n  - wait: {lcd: 3, equals: \"F3 INPUTS  F4 SERIAL\"}\n";
    const fs::path take = Scenario("take.yaml", head + "  - screenshot: {window: LCD, save: shots/lcd.png}\n");
    Ran r = Panelsim({"--headless", "--scenario", take.string(), "--report", report.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Each scenario's files are kept in a report subfolder named after the scenario file, "take"
    // for take.yaml.
    for (const char *kept : {"take/program.log", "take/steps.log", "take/simulator.log", "take/shots/lcd.png"})
        EXPECT_TRUE(fs::exists(report / kept)) << kept;
    EXPECT_NE(testenv::read_file(report / "take/program.log").find("democtl: running"), std::string::npos);
    EXPECT_NE(testenv::read_file(report / "take/steps.log").find("take.yaml:5  screenshot LCD  ok"), std::string::npos);

    // The same picture with a block changed is the reference now: the step
    // fails and the difference shows the block.
    QImage reference(QString::fromStdString((report / "take/shots/lcd.png").string()));
    ASSERT_FALSE(reference.isNull());
    // A 20 x 10 block, 200 pixels, is painted pure blue in the reference. The step must fail
    // reporting 200 differing pixels.
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 30; ++x)
            reference.setPixel(x, y, qRgb(0, 0, 255));
    const fs::path refFile = testenv::panelsim_home() / "fixtures/ref/lcd.png";
    fs::create_directories(refFile.parent_path());
    ASSERT_TRUE(reference.save(QString::fromStdString(refFile.string())));
    const fs::path compare =
        Scenario("compare.yaml", head + "  - screenshot: {window: LCD, compare-with: ref/lcd.png, tolerance: 2}\n");
    r = Panelsim({"--headless", "--scenario", compare.string(), "--report", report.string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("compare.yaml:5: screenshot LCD compared with lcd.png: 200 pixels differ from lcd.png by up to "
                         "255 (tolerance 2); see " +
                         (report / "compare/lcd-diff.png").string()),
              std::string::npos)
        << r.out;
    const QImage diff(QString::fromStdString((report / "compare/lcd-diff.png").string()));
    ASSERT_EQ(diff.size(), reference.size());
    // The difference picture marks (15, 15), inside the block, in red, but not (5, 5), outside it.
    EXPECT_EQ(diff.pixel(15, 15), qRgb(255, 0, 0));
    EXPECT_NE(diff.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_TRUE(fs::exists(report / "compare/lcd-seen.png"));
}

} // namespace

namespace
{

// A variable's values; its name is the signal's ("dig30"), perhaps with the
// store's name after it ("dig30_O30").
std::vector<double> ValuesOf(const Waves &waves, const std::string &signal)
{
    // A lane matches when its name is the signal or the signal followed by "_". The underscore
    // keeps "dig3" from matching "dig30_O30". The first matching lane is returned, and no match
    // gives an empty list.
    for (const auto &[name, lane] : waves)
        if (name == signal || name.rfind(signal + "_", 0) == 0) {
            std::vector<double> values;
            for (const auto &[t, v] : lane)
                values.push_back(v);
            return values;
        }
    return {};
}

int64_t TimeOfChange(const Waves &waves, const std::string &signal, size_t change)
{
    for (const auto &[name, lane] : waves)
        if ((name == signal || name.rfind(signal + "_", 0) == 0) && change < lane.size()) return lane[change].first;
    return -1;
}

} // namespace

TEST(ScenarioCommand, RecordStepsWriteTheChangesTheStepsMake)
{
    const fs::path report = testenv::panelsim_home() / "report";
    const fs::path file = Scenario("rec.yaml", R"(steps:
  - set: {dig: 30, value: 0}
  - set: {dig: 31, value: 1}
  - record: {signals: [dig 30-32, pos 0], vcd: traces/dig.vcd}
  - set: {dig: 30, value: 1}
  - delay: 30ms
  - set: {dig: 30, value: 0}
  - delay: 10ms
  - set: {dig: 32, value: 1}
  - set: {pos: 0, value: 1234}
  - record: stop
  - set: {dig: 30, value: 1}
  - record: {signals: dig 30, csv: dig30.csv}
  - delay: 10ms
  - set: {dig: 30, value: 0}
  - delay: 10ms
)");
    Ran r = Panelsim({"--headless", "--scenario", file.string(), "--report", report.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Each record step is echoed with its signals and file.
    EXPECT_NE(r.out.find("rec.yaml:4  record dig 30-32, pos 0 to traces/dig.vcd  ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rec.yaml:11  record stop  ok"), std::string::npos) << r.out;

    // The values at the start, then each change the steps made up to the
    // stop, and nothing after it.
    const std::string vcd = (report / "rec/traces/dig.vcd").string();
    std::string log;
    const Waves all = ReadVcdWithGtkwave(vcd, &log);
    // dig30 starts at 0, becomes 1, then 0, and the set after the stop is absent. dig31 was set
    // before recording began, so it has only its starting 1. dig32 goes 0 to 1, and pos0 goes 0 to
    // 1234.
    EXPECT_EQ(ValuesOf(all, "dig30"), (std::vector<double>{0, 1, 0})) << log << testenv::read_file(vcd);
    EXPECT_EQ(ValuesOf(all, "dig31"), std::vector<double>{1}) << log;
    EXPECT_EQ(ValuesOf(all, "dig32"), (std::vector<double>{0, 1})) << log;
    EXPECT_EQ(ValuesOf(all, "pos0"), (std::vector<double>{0, 1234})) << log;
    EXPECT_EQ(ValuesOf(all, "gap"), std::vector<double>{0}) << log;
    // Stamped as the simulator took them, in order and apart (how far apart
    // depends on the machine's load, so only the order is checked).
    EXPECT_GT(TimeOfChange(all, "dig30", 2), TimeOfChange(all, "dig30", 1)) << log;

    // A second VCD reader must see the same changes in the digital signals.
    const Waves logic = ReadVcdWithSigrok(vcd, &log);
    EXPECT_EQ(ValuesOf(logic, "dig30"), (std::vector<double>{0, 1, 0})) << log;
    EXPECT_EQ(ValuesOf(logic, "dig32"), (std::vector<double>{0, 1})) << log;

    // The recording still running at the end is closed whole.
    const auto rows = ReadCsvWithPython((report / "rec/dig30.csv").string(), &log);
    ASSERT_EQ(rows.size(), 3u) << log;
    ASSERT_EQ(rows[0].size(), 3u) << log;
    EXPECT_EQ(rows[0][1].rfind("dig30", 0), 0u) << rows[0][1];
    EXPECT_EQ(rows[1][1], "1");
    EXPECT_EQ(rows[2][1], "0");

    // Without --report the files go with the temporary report folder.
    std::atomic<pid_t> pid{0};
    // Without --report the run still succeeds, and the recordings leave nothing behind.
    r = Panelsim({"--headless", "--scenario", file.string()}, &pid);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(LeftBehind(pid), std::vector<std::string>{});
}

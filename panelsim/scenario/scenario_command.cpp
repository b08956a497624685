/*
 * Runs the scenario command in two roles of the same program. The parent parses the options and
 * reads every scenario file before anything runs. It runs each scenario in a sandbox child through
 * RunInSandbox, prints one result line per scenario and writes the JUnit report. A child is
 * started with ScenarioChildOption as its first argument. It reads its scenario again, seeds its
 * settings, starts the simulator under TScenarioApplication, drives it with TScenarioRun until
 * Finished and writes a result file. A pre-main hook re-executes the program without the user's
 * store, and RunScenarios refuses to run without that.
 */
#include "scenario_command.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/prctl.h>
#include <unistd.h>

#include "junit_report.h"
#include "panels/lcd_window.h"
#include "scenario_file.h"
#include "scenario_run.h"
#include "scenario_sandbox.h"
#include "settings/ini_keys.h"
#include "shell/main_window.h"
#include "shell/program.h"
#include "shell/signal_close.h"

namespace fs = std::filesystem;

namespace
{

// A store name the library refuses (it is not [A-Za-z0-9._-]), so that it
// stays unattached.
constexpr const char *NoStore = "SIGPOST_STORE=(none: panelsim scenario command)";

// Every argument after the program name is checked, in either the separate or the "=" form.
bool AsksForScenarios(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--scenario") == 0 || std::strncmp(argv[i], "--scenario=", 11) == 0) return true;
    return false;
}

// The store library attaches the store named in the environment when it is
// loaded, before main().  The scenario command must not touch the user's
// store, so before the library's initialiser runs, this starts the program
// again with a store name the library refuses.  Each scenario's child then
// gets a store of its own.
void LeaveTheUsersStoreAlone(int argc, char **argv, char **envp)
{
    // An ordinary simulator run keeps its environment and its store.
    if (!AsksForScenarios(argc, argv)) return;
    size_t count = 0;
    for (char **e = envp; *e; ++e) {
        // If NoStore is already present, this is the re-executed process, so the check stops it
        // from executing itself again and again.
        if (std::strcmp(*e, NoStore) == 0) return;
        ++count;
    }
    // Nothing but the stack: the C library is not initialised yet.
    char *env[count + 2];
    size_t n = 0;
    for (char **e = envp; *e; ++e)
        if (std::strncmp(*e, "SIGPOST_STORE=", 14) != 0) env[n++] = *e;
    env[n++] = const_cast<char *>(NoStore);
    env[n] = nullptr;
    // The same binary restarts with the same arguments. On success execve does not return.
    execve("/proc/self/exe", argv, env);
    // Could not: go on; the command will refuse to run with a store attached.
}

// Functions in .preinit_array run before the initialisers of the shared libraries, and the C
// library passes them argc, argv and envp. The used attribute keeps the pointer from being
// dropped.
__attribute__((section(".preinit_array"), used)) void (*const RunWithoutStore)(int, char **, char **) =
    LeaveTheUsersStoreAlone;

const char *const ScenarioUsage =
    "usage: panelsim --headless --scenario FILE... [--junit OUT.xml] [--report DIR]\n"
    "Runs each scenario file (YAML) against its controller program without a display, each\n"
    "with a store and a settings folder of its own; docs/scenarios.md describes the format.\n"
    "\n"
    "  --scenario FILE...  the scenario files, checked before anything runs\n"
    "  --junit OUT.xml     a JUnit XML report, one test case per scenario\n"
    "  --report DIR        keeps each scenario's program output, step lines and pictures\n"
    "                      in DIR/NAME\n"
    "\n"
    "Exit status: 0 all passed, 1 a step failed, 2 a file is invalid (nothing ran) or\n"
    "names what is not there, 3 the program under test ended early, 4 a scenario's\n"
    "timeout passed; with several scenarios, that of the first one that did not pass.\n"
    "See panelsim --help for the simulator itself.\n";

std::atomic<bool> Interrupted{false};

extern "C" void OnInterrupt(int)
{
    // Only sets the flag. The loop checks it between scenarios, and RunInSandbox is given it for
    // the scenario that is running.
    Interrupted = true;
}

TFamilySizes SimulatorFamilies()
{
    return {TMainWindow::DigitalSignals, TMainWindow::Positions, TMainWindow::AnalogValues,
            TMainWindow::UltrasonicChannels, lcd::Lines};
}

// How each status shows in the lines and in the JUnit report.
struct TStatusText {
    const char *Word;
    const char *JunitType;
};

TStatusText StatusText(int status)
{
    switch (TScenarioStatus(status)) {
    case TScenarioStatus::Passed: return {"PASSED", ""};
    case TScenarioStatus::StepFailed: return {"FAILED", "step failed"};
    case TScenarioStatus::Invalid: return {"INVALID", "invalid scenario"};
    case TScenarioStatus::ProgramEnded: return {"PROGRAM ENDED", "program ended"};
    case TScenarioStatus::TimedOut: return {"TIMED OUT", "timeout"};
    }
    // This is the answer for a status value outside the enumeration.
    return {"FAILED", "step failed"};
}

std::string Seconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3fs", s);
    return buf;
}

// ---- The command --------------------------------------------------------

int RunScenarios(const TScenarioOptions &options)
{
    // This refuses unless the store variable holds exactly the value that LeaveTheUsersStoreAlone
    // put there. If the re-execution failed, the variable is unset or names the user's store.
    if (std::getenv("SIGPOST_STORE") == nullptr ||
        std::string("SIGPOST_STORE=") + std::getenv("SIGPOST_STORE") != NoStore) {
        std::cerr << "panelsim: cannot run scenarios without touching the signal store " << sigpost_store_name()
                  << "\n";
        return int(TScenarioStatus::Invalid);
    }
    // Every file first: a scenario that cannot run stops the whole command
    // before anything ran.
    std::vector<TScenario> scenarios;
    std::vector<std::pair<std::string, std::string>> invalid; // file, message
    // Reading goes on after a failure, so every invalid file is reported in one run.
    for (const std::string &file : options.Files) {
        try {
            scenarios.push_back(ReadScenario(file, SimulatorFamilies()));
        } catch (const EScenarioError &e) {
            std::cerr << e.what() << "\n";
            invalid.emplace_back(file, e.what());
        }
    }
    std::vector<TJunitCase> cases;
    std::string why;
    if (!invalid.empty()) {
        std::cerr << "panelsim: " << invalid.size() << " of " << options.Files.size()
                  << " scenario files cannot run; nothing ran\n";
        if (!options.Junit.empty()) {
            // Each unreadable file becomes an error case named after its file's stem, with 0
            // seconds and the reader's message as both message and text.
            for (const auto &[file, message] : invalid)
                cases.push_back({fs::path(file).stem().string(), fs::path(file).stem().string(), file, 0, "error",
                                 StatusText(int(TScenarioStatus::Invalid)).JunitType, message, message, {}});
            if (!WriteJunit(options.Junit, cases, why)) std::cerr << "panelsim: " << why << "\n";
        }
        return int(TScenarioStatus::Invalid);
    }
    if (!options.ReportDir.empty()) {
        std::error_code ec;
        // The error is not reported by itself; is_directory below decides.
        fs::create_directories(options.ReportDir, ec);
        if (!fs::is_directory(options.ReportDir)) {
            std::cerr << "panelsim: cannot make the report folder " << options.ReportDir << "\n";
            return int(TScenarioStatus::Invalid);
        }
    }
    if (!options.Junit.empty()) {
        const fs::path parent = fs::absolute(options.Junit).parent_path();
        // The report's folder is checked now, so a missing folder stops the command before any
        // scenario runs rather than after all of them.
        if (!fs::is_directory(parent)) {
            std::cerr << "panelsim: the folder of the JUnit report " << options.Junit << " does not exist\n";
            return int(TScenarioStatus::Invalid);
        }
    }

    // Processes the children leave (the program under test's own children)
    // come to this one, which reaps them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction sa {
    };
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // SIGINT and SIGTERM only set the flag. The running scenario ends through its sandbox, and no
    // further scenario starts.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int exitStatus = 0, passed = 0, ran = 0;
    std::map<std::string, int> reportNames;
    for (size_t i = 0; i < scenarios.size() && !Interrupted; ++i) {
        const TScenario &s = scenarios[i];
        std::cout << "== " << s.Name << " (" << s.Shown.string() << ")\n" << std::flush;
        fs::path report;
        if (!options.ReportDir.empty()) {
            std::string name = s.File.stem().string();
            // Scenarios from files with the same stem get separate folders. The first "a" keeps
            // "a", the second becomes "a-2" and the third "a-3".
            if (const int seen = reportNames[name]++; seen > 0) name += "-" + std::to_string(seen + 1);
            report = fs::path(options.ReportDir) / name;
            std::error_code ec;
            // A folder left from an earlier run is removed, so its pictures do not mix with this
            // run's.
            fs::remove_all(report, ec);
        }
        const TSandboxOutcome o = RunInSandbox(s, int(i), report, Interrupted);
        ++ran;
        std::string text = o.Message;
        for (const std::string &d : o.Details)
            text += "\n    | " + d;
        if (o.Status == 0) {
            ++passed;
            std::cout << "PASSED " << s.Name << ": " << o.StepsDone << " steps in " << Seconds(o.StepsSeconds) << "\n";
        } else {
            std::cout << StatusText(o.Status).Word << " " << s.Name << ": " << text << "\n";
            // Only the first scenario that did not pass sets the exit status.
            if (exitStatus == 0) exitStatus = o.Status;
        }
        std::cout << std::flush;
        // Fields in order: name, class name, shown path, seconds, then empty outcome, type,
        // message and text, then the program output, which is kept even for a passed case.
        TJunitCase c{s.Name, s.File.stem().string(), s.Shown.string(), o.Seconds, {}, {}, {}, {}, o.ProgramOutput};
        if (o.Status != 0) {
            // Only a failed step is a JUnit failure. An invalid scenario, a program that ended and
            // a timeout are all errors.
            c.Outcome = o.Status == int(TScenarioStatus::StepFailed) ? "failure" : "error";
            c.Type = StatusText(o.Status).JunitType;
            c.Message = o.Message;
            c.Text = text;
        }
        cases.push_back(c);
    }
    if (Interrupted) {
        std::cout << "interrupted after " << ran << " of " << scenarios.size() << " scenarios\n";
        // A run stopped early never exits 0, even if every scenario that ran passed.
        if (exitStatus == 0) exitStatus = int(TScenarioStatus::StepFailed);
    }
    std::cout << ran << (ran == 1 ? " scenario: " : " scenarios: ") << passed << " passed, " << ran - passed
              << " did not\n";
    if (!options.Junit.empty() && !WriteJunit(options.Junit, cases, why)) {
        std::cerr << "panelsim: " << why << "\n";
        // A report that cannot be written also makes an otherwise passing run exit non-zero.
        if (exitStatus == 0) exitStatus = int(TScenarioStatus::StepFailed);
    }
    return exitStatus;
}

// ---- One scenario's child -------------------------------------------------

// Errors that escape a handler fail the scenario instead of opening a
// message box that nobody would close.
class TScenarioApplication : public QApplication
{
  public:
    using QApplication::QApplication;
    std::function<void(const std::string &)> OnError;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            // Only std::exception is caught. The event then counts as not handled, and the run is
            // aborted through OnError when that is set.
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            if (OnError) OnError(e.what());
        }
        return false;
    }
};

// The machine configuration goes into the sandbox's settings folder, so the
// simulator writes its window places into the copy, never into the file.
QStringList SeedSettings(const TScenario &s)
{
    // Without a settings file the simulator starts with no parameter and its own settings.
    if (s.Settings.empty()) return {};
    const char *home = std::getenv("PANELSIM_HOME");
    const fs::path folder = home ? home : ".";
    // A file named like the program's settings file (case aside) replaces it in the folder and is
    // passed as no parameter. Any other file is copied as its stem plus the configuration
    // extension, and its path is passed to the simulator.
    const bool programSettings =
        QString::fromStdString(s.Settings.filename().string()).compare(ini_keys::SettingsFile, Qt::CaseInsensitive) == 0;
    const fs::path copy =
        folder / (programSettings ? fs::path(ini_keys::SettingsFile)
                                  : fs::path(s.Settings.stem().string() + ini_keys::ConfigExtension));
    // A failed copy throws; RunChild reports it as an invalid scenario.
    fs::copy_file(s.Settings, copy, fs::copy_options::overwrite_existing);
    // Owner read and write are added, so the simulator can write into a copy of a read-only file.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    if (programSettings) return {};
    return {QString::fromStdString(copy.string())};
}

// The simulator's own warnings go to the report, not between the step
// lines, for as long as it lives.
class TSimulatorLog
{
  public:
    explicit TSimulatorLog(const fs::path &file)
    {
        // If the file cannot be opened, Out stays null and the messages are dropped. The handler
        // is process-wide, so Out is static and only one log can be active at a time.
        Out = std::fopen(file.c_str(), "w");
        qInstallMessageHandler(&TSimulatorLog::Write);
    }
    ~TSimulatorLog()
    {
        // The handler is removed before the file closes, so no message is written to a closed
        // file.
        qInstallMessageHandler(nullptr);
        if (Out) std::fclose(Out);
        Out = nullptr;
    }
    TSimulatorLog(const TSimulatorLog &) = delete;
    TSimulatorLog &operator=(const TSimulatorLog &) = delete;

  private:
    static void Write(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        if (!Out) return;
        std::fprintf(Out, "%s\n", text.toLocal8Bit().constData());
        // Flushing each line keeps the log whole even if the child is stopped.
        std::fflush(Out);
    }
    static inline FILE *Out = nullptr;
};

int RunChild(int argc, char **argv)
{
    // Expected arguments: program, child option, scenario file, report folder, result file, then
    // "kept" or any other word.
    if (argc != 6) {
        std::cerr << "panelsim: " << ScenarioChildOption << " is for panelsim's own use\n";
        return int(TScenarioStatus::Invalid);
    }
    const fs::path file = argv[2], report = argv[3], result = argv[4];
    const bool kept = std::strcmp(argv[5], "kept") == 0;
    TScenario scenario;
    QStringList params;
    try {
        // The child reads the file again for itself; the parent already checked it.
        scenario = ReadScenario(file, SimulatorFamilies());
        params = SeedSettings(scenario);
    } catch (const std::exception &e) {
        WriteChildResult(result, int(TScenarioStatus::Invalid), e.what(), {}, 0, 0);
        return int(TScenarioStatus::Invalid);
    }

    // The log starts before the QApplication, so Qt's messages from start-up go to it too.
    TSimulatorLog log(report / "simulator.log");
    int qtArgc = 1;
    // Qt sees only the program name, so the child's own arguments are never parsed as Qt options.
    // qtArgc must outlive app, which keeps a reference to it.
    char *qtArgv[] = {argv[0], nullptr};
    TScenarioApplication app(qtArgc, qtArgv);
    // The event loop ends only through Finished, not when windows close.
    app.setQuitOnLastWindowClosed(false);
    TSignalCloser closer;
    std::unique_ptr<TProgram> program;
    try {
        program = std::make_unique<TProgram>(params);
    } catch (const std::exception &e) {
        // A simulator that cannot start ends the scenario with the failed-step status, not the
        // invalid one.
        WriteChildResult(result, int(TScenarioStatus::StepFailed), std::string("the simulator did not start: ") + e.what(),
                         {}, 0, 0);
        return int(TScenarioStatus::StepFailed);
    }
    TMainWindow *form = program->MainWindow();
    form->show();

    TScenarioRun run(*form, std::move(scenario), report, kept, std::cout);
    app.OnError = [&run](const std::string &what) { run.Abort("the simulator reported an error: " + what); };
    QObject::connect(form, &TMainWindow::Closed, &run, [&run] { run.Abort("interrupted"); });
    // Queued, so the loop quits only after the code that emitted Finished has returned.
    QObject::connect(&run, &TScenarioRun::Finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    closer.SetWindow(form);
    // The run starts once app.exec() is processing events.
    QTimer::singleShot(0, &run, &TScenarioRun::Start);
    app.exec();

    const TScenarioResult &r = run.Result();
    // The result is written whether the run finished or was aborted.
    WriteChildResult(result, int(r.Status), r.Message, r.Details, r.StepsDone, r.StepsSeconds);
    return int(r.Status);
}

} // namespace

std::optional<TScenarioOptions> ParseScenarioOptions(const std::vector<std::string> &args)
{
    bool scenario = false;
    for (const std::string &a : args)
        scenario = scenario || a == "--scenario" || a.rfind("--scenario=", 0) == 0;
    // With no scenario option, the arguments belong to an ordinary simulator run.
    if (!scenario) return std::nullopt;

    TScenarioOptions o;
    bool files = false; // the words after --scenario are files
    const auto value = [&](size_t &i, const std::string &option) -> std::string {
        const std::string &a = args[i];
        // "--junit=r.xml" gives "r.xml". For "--junit r.xml" the next word is taken and i moves
        // past it. A missing next word, an empty one or one starting with '-' throws.
        if (a.size() > option.size() && a[option.size()] == '=') return a.substr(option.size() + 1);
        if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1][0] == '-')
            throw std::invalid_argument(option + " needs a value");
        return args[++i];
    };
    const auto is = [](const std::string &a, const std::string &option) {
        return a == option || a.rfind(option + "=", 0) == 0;
    };
    // Example: "--scenario a.yaml b.yaml --junit r.xml c.yaml" takes two files, then rejects
    // "c.yaml", because --junit ends the file list.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            o.Help = true;
        } else if (a == "--headless") {
            files = false;
        } else if (a == "--scenario") {
            files = true;
        } else if (is(a, "--scenario")) {
            o.Files.push_back(value(i, "--scenario"));
            files = true;
        } else if (is(a, "--junit")) {
            o.Junit = value(i, "--junit");
            files = false;
        } else if (is(a, "--report")) {
            o.ReportDir = value(i, "--report");
            files = false;
        } else if (!a.empty() && a[0] == '-') {
            throw std::invalid_argument("unknown option '" + a + "' for a scenario run (--headless, --scenario FILE..., "
                                        "--junit OUT.xml, --report DIR)");
        } else if (files) {
            o.Files.push_back(a);
        } else {
            throw std::invalid_argument("'" + a + "' is no option; scenario files follow --scenario");
        }
    }
    // --help alone needs no file.
    if (o.Files.empty() && !o.Help) throw std::invalid_argument("--scenario needs a scenario file");
    return o;
}

bool IsScenarioCommand(int argc, char **argv)
{
    // The child option counts only as the first argument.
    return (argc > 1 && std::strcmp(argv[1], ScenarioChildOption) == 0) || AsksForScenarios(argc, argv);
}

int RunScenarioCommand(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], ScenarioChildOption) == 0) return RunChild(argc, argv);
    try {
        // Option errors are invalid_argument and end the command with the invalid status, 2.
        const TScenarioOptions options = *ParseScenarioOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.Help) {
            std::cout << ScenarioUsage;
            return 0;
        }
        return RunScenarios(options);
    } catch (const std::invalid_argument &e) {
        std::cerr << "panelsim: " << e.what() << "\n";
        return int(TScenarioStatus::Invalid);
    }
}

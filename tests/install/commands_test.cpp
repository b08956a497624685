// The programs' command lines as a user meets them: panelsim's options and
// its display check, democtl giving up when no simulator comes, and
// `make run` (scripts/run.sh) ending both programs on INT, TERM and HUP
// without leaving a process or a store behind.
#include <gtest/gtest.h>

#include "installenv.h"
#include "testenv.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Path of the panelsim program in the build tree; every panelsim test runs this build, not an
// installed copy.
std::string Panelsim()
{
    return (BuildDir() / "panelsim/panelsim").string();
}

std::string Sigpost()
{
    return (BuildDir() / "tools/sigpost").string();
}

// Counts newline characters, so a message ending in its one newline counts as 1 and a message with
// no newline counts as 0; the tests use it to require exactly one line on stderr.
int Lines(const std::string &s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

TEST(PanelsimCommandLine, HelpVersionAndBadOptions)
{
    const Ran help = RunProgram({Panelsim(), "--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with start position 0 only matches at the very start, so this checks that the help
    // text begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: panelsim", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--headless"), std::string::npos);
    // The short option must print the same help text, byte for byte.
    EXPECT_EQ(RunProgram({Panelsim(), "-h"}).out, help.out);

    const Ran version = RunProgram({Panelsim(), "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "panelsim " + ProjectVersion() + "\n");

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each case adds its arguments after the program path and expects status 2, a single stderr
    // line and the given text; the "-x machine.cfg" case shows an unknown option is reported even
    // when an argument follows it.
    for (const Case &c : std::vector<Case>{{{"--bogus"}, "unknown option '--bogus'"},
                                           {{"-x", "machine.cfg"}, "unknown option '-x'"},
                                           {{"-platform"}, "-platform needs a value"}}) {
        // Immediately invoked lambda that builds the argument vector: the program path first, then
        // the case's arguments.
        const Ran r = RunProgram([&] {
            std::vector<std::string> argv{Panelsim()};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            return argv;
        }());
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(PanelsimCommandLine, NoDisplayIsOneLineAndStatusTwo)
{
    // A display number no X server can have here.
    std::string unused;
    // Tries displays :99 to :199 and keeps the first one with no X socket under /tmp/.X11-unix.
    for (int n = 99; n < 200 && unused.empty(); ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            unused = ":" + std::to_string(n);
    struct Case {
        EnvChanges env;
        std::string err;
    };
    // std::nullopt removes a variable from the child's environment, so the first case leaves
    // panelsim with no display at all and the second with only an X display that has no server.
    const std::vector<Case> cases = {
        {{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}},
         "no display"},
        {{{"DISPLAY", unused}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}},
         "no X server answers on display " + unused},
    };
    for (const auto &c : cases) {
        // The 30-second limit makes a hang show up as status -1 instead of blocking the suite.
        const Ran r = RunProgram({Panelsim()}, c.env, std::chrono::seconds(30));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Besides the reason, the message must name --headless as the way to run without a
        // display.
        EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    }
}

// Calls pred every 100 ms until it returns true or the timeout has passed. pred is always called
// at least once, so an already true condition returns at once without sleeping.
bool Eventually(const std::function<bool()> &pred, std::chrono::seconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(PanelsimCommandLine, HeadlessRunsWithoutADisplay)
{
    // SIGPOST_STORE must be set, because a std::string cannot be built from a null pointer; the
    // "-headless" suffix gives this test a store of its own.
    const std::string store = std::string(std::getenv("SIGPOST_STORE")) + "-headless";
    const EnvChanges env = {{"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"QT_QPA_PLATFORM", std::nullopt},
                            {"SIGPOST_STORE", store}};
    ChildProcess sim({Panelsim(), "--headless"}, env, false);
    // sigpost uses the same environment, so it looks in the same store; its success is taken as
    // the sign that the simulator has made its LCD.
    EXPECT_TRUE(Eventually([&] { return RunProgram({Sigpost(), "lcd"}, env).status == 0; }))
        << "the simulator made its LCD";
    // SIGTERM must lead to an ordinary exit with status 0.
    kill(sim.Pid(), SIGTERM);
    EXPECT_EQ(sim.Finish(std::chrono::seconds(30)).status, 0);
}

TEST(DemoController, GivesUpWhenNoSimulatorComes)
{
    const auto start = std::chrono::steady_clock::now();
    // --wait 0.5 gives democtl half a second to find a simulator, and none is started here.
    const Ran r = RunProgram({(BuildDir() / "examples/democtl").string(), "--wait", "0.5"});
    EXPECT_EQ(r.status, 3);
    // At least 450 ms must pass, which allows 50 ms of slack against the half second it was told
    // to wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_NE(r.err.find("the simulator is not there"), std::string::npos) << r.err;

    const Ran help = RunProgram({(BuildDir() / "examples/democtl").string(), "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *word : {"F1", "SOFT4", "MENU", "ENTER", "O33", "I51", "--wait", "E-stop"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    // A wait value that is not a number is a usage error, status 2, while a missing simulator
    // gives status 3.
    EXPECT_EQ(RunProgram({(BuildDir() / "examples/democtl").string(), "--wait", "soon"}).status, 2);
}

// `make run`: the demo machine comes up the same at every start, and each
// of INT, TERM and HUP ends both programs; the simulator stores its
// settings, and the store goes with the last program.
TEST(RunScript, ShowsTheDemoMachineAndStopsOnEverySignal)
{
    // Each signal gets its own home folder and store name, so anything left from one round cannot
    // satisfy the checks of the next.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path home = ScratchDir("run-" + std::to_string(sig));
        const std::string store = std::string(std::getenv("SIGPOST_STORE")) + "-run" + std::to_string(sig);
        const EnvChanges env = {{"PANELSIM_HOME", home.string()}, {"SIGPOST_STORE", store}};
        ChildProcess run({"bash", (SourceDir() / "scripts/run.sh").string(), BuildDir().string()}, env, false);
        // The demo answers on the simulator's LCD, and the machine's two racks
        // (J3 with outputs O33..O48 and the E-stop, J8 with inputs I51..I58)
        // took their 40 bits.
        EXPECT_TRUE(Eventually([&] {
            // Polls until the LCD text holds the demo's banner, which shows that both programs are
            // up and talking through the store.
            return RunProgram({Sigpost(), "lcd"}, env).out.find("CORVANE DEMO") != std::string::npos;
        }));
        const std::string info = RunProgram({Sigpost(), "--json", "info"}, env).out;
        // The JSON text must match exactly, including key order and spacing, so a change in how
        // info prints JSON also fails this check.
        EXPECT_NE(info.find("{\"family\":\"dig\",\"created\":true,\"size\":250,\"next_index\":40"), std::string::npos)
            << info;
        kill(run.Pid(), sig);
        // The script must exit with 128 plus the signal number; for example, INT (2) gives 130.
        EXPECT_EQ(run.Finish(std::chrono::seconds(30)).status, 128 + sig);
        // On Linux, POSIX shared memory objects appear under /dev/shm, so a leftover store would
        // show up as a file there.
        EXPECT_FALSE(fs::exists("/dev/shm/" + store)) << "the store went with both programs";
        std::string settings = testenv::read_file(home / "panelsim.ini");
        // Lowercased so that the section check does not depend on the case used for the section
        // name.
        std::transform(settings.begin(), settings.end(), settings.begin(), ::tolower);
        EXPECT_NE(settings.find("[mainform]"), std::string::npos)
            << "the simulator stored its settings";
        // The demo controller's configuration must be present in the home folder and hold a [J8]
        // section.
        EXPECT_NE(testenv::read_file(home / "democtl.cfg").find("[J8]"), std::string::npos);
    }
}

} // namespace

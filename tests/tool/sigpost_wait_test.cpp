// `sigpost wait` for every family, the LCD and the simulator's readiness,
// against a writer in another process.
#include <gtest/gtest.h>

#include "cli.h"
#include "sigpost.h"
#include "testenv.h"
#include "toolrun.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Joins the arguments with a space after each one, for failure messages.
std::string Joined(const std::vector<std::string> &args)
{
    std::string line;
    for (const auto &a : args)
        line += a + " ";
    return line;
}

TEST(SigpostWait, EveryFamilyAndTheLcdAgainstAWriter)
{
    // Creates the families, serial queues included, so wait ready can succeed at the end.
    MakeToolFamilies();
    // The writer moves every signal step by step, some time after the
    // waits began, and then holds the last values.
    testenv::Child writer([] {
        // The 300 ms delay lets the first wait start before any change arrives.
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i <= 100; ++i) {
            POSMSGSETVALUE(1, static_cast<TPosVal>(i * 30));
            ANAMSGSETVALUE(2, static_cast<TAnaVal>(-5 * i));
            ULTRAMSGSETVALUE(3, static_cast<TUltraVal>(7 * i));
            std::this_thread::sleep_for(2ms);
        }
        ULTRAMSGSETSTROBE(3, dvTrue);
        const char *text = "SET 12345           ";
        LCDMSGSETSTRING(4, 0, LCD_LINE_SHOWN, text);
        std::this_thread::sleep_for(60s);
        return 0;
    });
    const auto start = std::chrono::steady_clock::now();
    // Waits for pos 1 to reach 3000, its final value; at least 250 ms must pass, so the wait
    // really waited.
    ASSERT_EQ(RunSigpost({"wait", "pos", "1", "3000", "--timeout", "20"}).status, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << "the first wait had to wait for the writer";

    // Tolerance is a distance around the target: 2990 with 10 accepts 3000, 2990 without one never
    // matches, and 2980 with 19 reaches only 2999. A plain LCD target matches as a substring, but
    // "^SET$" fails because the line goes on after SET.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"wait", "pos", "1", "2990", "--tolerance", "10", "--timeout", "20"}, 0},
        {{"wait", "pos", "1", "2990", "--timeout", "0.2"}, sigpost_cli::ExitTimeout},
        {{"wait", "pos", "1", "2980", "--tolerance", "19", "--timeout", "0.2"}, sigpost_cli::ExitTimeout},
        {{"wait", "ana", "2", "-500", "--timeout", "20"}, 0},
        {{"wait", "ana", "2", "-490", "--tolerance", "10", "--timeout", "20"}, 0},
        {{"wait", "ultra", "3", "700", "--timeout", "20"}, 0},
        {{"wait", "strobe", "3", "1", "--timeout", "20"}, 0},
        {{"wait", "lcd", "4", "12345", "--timeout", "20"}, 0},
        {{"wait", "lcd", "4", "^SET [0-9]+ *$", "--regex", "--timeout", "20"}, 0},
        {{"wait", "lcd", "4", "^SET$", "--regex", "--timeout", "0.2"}, sigpost_cli::ExitTimeout},
        {{"wait", "lcd", "4", "NOT SHOWN", "--timeout", "0.2"}, sigpost_cli::ExitTimeout},
        {{"wait", "ready", "--timeout", "5"}, 0},
    };
    for (const auto &[args, status] : cases) {
        const ToolResult r = RunSigpost(args);
        EXPECT_EQ(r.status, status) << Joined(args) << r.err;
        // Every case must leave stderr empty, including the ones that time out.
        EXPECT_EQ(r.err, "") << Joined(args);
    }
}

TEST(SigpostWait, BadInputIsOneLineAndStatusTwo)
{
    MakeToolFamilies();
    // Each refusal must name its cause, for a bad regex, a range, or an option given to the wrong
    // kind of target.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"wait", "lcd", "4", "(", "--regex"}, "not a regular expression"},
        {{"wait", "lcd", "8", "x"}, "lcd index 8 is outside 0..7"},
        {{"wait", "lcd", "1", "x", "--tolerance", "3"}, "--tolerance is for a signal"},
        {{"wait", "pos", "1", "70000"}, "pos value 70000 is outside 0..65535"},
        {{"wait", "ana", "1", "-40000"}, "ana value -40000 is outside -32768..32767"},
        {{"wait", "pos", "1", "5", "--regex"}, "--regex is for an LCD line"},
        {{"wait", "pos", "1", "5", "--tolerance", "-1"}, "tolerance -1 is outside 0..65535"},
        {{"wait", "pos", "1", "5", "--tolerance"}, "--tolerance needs a value"},
        {{"wait", "ready", "now"}, "usage: sigpost wait ready"},
        {{"wait", "volt", "1", "5"}, "unknown family 'volt'"},
        {{"wait", "pos", "1"}, "usage: sigpost wait"},
    };
    for (const auto &[args, text] : cases) {
        const ToolResult r = RunSigpost(args);
        EXPECT_EQ(r.status, sigpost_cli::ExitUsage) << Joined(args);
        EXPECT_NE(r.err.find(text), std::string::npos) << Joined(args) << r.err;
        // Every refusal must exit with ExitUsage and print exactly one stderr line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << Joined(args) << r.err;
    }
}

TEST(SigpostWait, ReadyWaitsForTheSimulatorsFamilies)
{
    // With no families at all, wait ready times out.
    EXPECT_EQ(RunSigpost({"wait", "ready", "--timeout", "0.2"}).status, sigpost_cli::ExitTimeout);
    // std::async runs the long wait on another thread, so this thread can create the families
    // while the wait is pending.
    auto waiting = std::async(std::launch::async, [] { return RunSigpost({"wait", "ready", "--timeout", "20"}); });
    std::this_thread::sleep_for(300ms);
    // wait_for(0s) only polls: timeout means the tool is still waiting.
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "ready before the families exist";
    MakeToolFamilies(false);
    std::this_thread::sleep_for(300ms);
    // The families without the serial queues are not enough, so the wait must still be pending.
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "ready without the serial queues";
    COMMSGCREATE();
    // Creating the serial queues lets the pending wait end with status 0.
    EXPECT_EQ(waiting.get().status, 0);
}

} // namespace

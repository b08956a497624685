// The sigpost tool's contract with scripts: exit statuses that tell bad
// input (2) from a store that is not ready (3) and a timeout (1), JSON
// errors, checked key names, bits as 0/1, clean LCD text, timeouts of any
// size, and create keeping its families while it runs.
#include <gtest/gtest.h>

#include "cli.h"
#include "testenv.h"
#include "toolrun.h"

#include <sigpost/keys.h>
#include <sigpost/sigpost.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <regex>
#include <thread>

namespace {

using sigpost_cli::ExitNotReady;
using sigpost_cli::ExitTimeout;
using sigpost_cli::ExitUsage;

// Reads the store name from the SIGPOST_STORE environment variable; KeepsTheStoreWhileItHolds adds
// a suffix to it so its store is a different one from the one named there.
std::string OwnStore()
{
    return std::getenv("SIGPOST_STORE");
}

// Before each test, creates only dig (10 entries), lcd (8 lines) and the keyboard queue; pos and
// the serial queues stay uncreated, which the ExitNotReady case of JsonErrorsAreObjectsOnStderr
// relies on.
class SigpostStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        DIGMSGCREATE(10);
        LCDMSGCREATE(8);
        KBDMSGCREATE();
    }
};

// Runs without the fixture, so no family or queue exists; every case must exit with ExitNotReady
// and print its message as exactly one stderr line, whatever the command.
TEST(SigpostStatusBare, StoreOrFamilyNotThereIsThreeWithOneLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A store name the library refuses: nothing can be attached.
    const std::vector<Case> cases = {
        {{"--store", "a/b", "info"}, "store 'a/b' is not there"},
        {{"--store", "a/b", "create", "dig", "--hold", "0"}, "is not there"},
        {{"--store", "a/b", "set", "dig", "0", "1"}, "is not there"},
        {{"get", "dig", "0"}, "family dig is not created"},
        {{"lcd"}, "family lcd is not created"},
        {{"key", "ENTER"}, "keyboard queue is not created"},
        {{"serial", "send", "x"}, "serial queues are not created"},
        {{"watch", "pos", "1", "--timeout", "1"}, "family pos is not created"},
    };
    for (const auto &c : cases) {
        // The last argument labels a failing case in the trace.
        SCOPED_TRACE(c.args.back());
        const ToolResult r = RunSigpost(c.args);
        EXPECT_EQ(r.status, ExitNotReady) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Counting newlines checks that the error is one line, not several lines or a usage text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// With --json before or after the command, an error goes to stderr as one JSON object whose status
// field equals the exit status; stdout stays empty for usage errors and not-ready errors alike.
TEST_F(SigpostStatus, JsonErrorsAreObjectsOnStderr)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"--json", "get", "bits", "1"}, ExitUsage},
        {{"get", "dig", "99", "--json"}, ExitUsage},
        {{"--json", "get", "pos", "0"}, ExitNotReady},
    };
    for (const auto &c : cases) {
        const ToolResult r = RunSigpost(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // This is an ASSERT so the loop stops before parse is handed text that is not a single
        // line, because nlohmann::json::parse throws on input that is not one JSON value.
        ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        const auto j = nlohmann::json::parse(r.err);
        EXPECT_EQ(j.at("status"), c.status);
        EXPECT_FALSE(j.at("error").get<std::string>().empty());
    }
}

TEST_F(SigpostStatus, OptionsAndHelp)
{
    const ToolResult version = RunSigpost({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version must be three dot-separated numbers followed by one newline, with nothing else
    // on stdout.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("sigpost [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;

    const ToolResult help = RunSigpost({"help", "set"});
    EXPECT_EQ(help.status, 0);
    // Help for a command reached through "help set" must match "set --help" character for
    // character.
    EXPECT_EQ(help.out, RunSigpost({"set", "--help"}).out);
    EXPECT_EQ(RunSigpost({"help"}).out, RunSigpost({"--help"}).out);

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each refusal is a usage error that names the offending word: --count exists, but not for
    // get, and --text is refused by set.
    const std::vector<Case> bad = {
        {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
        {{"get", "dig", "1", "--frob"}, "unknown option '--frob'"},
        {{"get", "dig", "1", "--count", "3"}, "--count does not apply to get"},
        {{"set", "dig", "1", "1", "--text", "x"}, "unknown option '--text'"},
    };
    for (const auto &c : bad) {
        const ToolResult r = RunSigpost(c.args);
        EXPECT_EQ(r.status, ExitUsage) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// Walks every code from 0 to 255; each code that has a name must appear in "help key" and must
// come back as that one byte when ParseKeys reads the name.
TEST_F(SigpostStatus, EveryKeyNameIsInTheHelpAndSendsItsCode)
{
    const std::string help = RunSigpost({"help", "key"}).out;
    int names = 0;
    for (int code = 0; code < 256; ++code) {
        const char *name = sigpost_key_name(code);
        if (!name)
            continue;
        ++names;
        // The (^|\s) and (\s|$) anchors count a name only as a separate word, not when it appears
        // inside a longer word.
        EXPECT_TRUE(std::regex_search(help, std::regex(std::string("(^|\\s)") + name + "(\\s|$)")))
            << name << " missing from:\n" << help;
        const auto parsed = sigpost_cli::ParseKeys({name});
        EXPECT_EQ(parsed.bytes, std::string(1, static_cast<char>(code))) << name;
    }
    EXPECT_EQ(names, 10 + 3 + 6 + 9 + 9); // digits, . - ?, C E U D L R, F1..F8 MENU, SOFT1..SOFT9
    // KeyCode accepts names in any letter case, as "soft8" and "Menu" show.
    EXPECT_EQ(sigpost_cli::KeyCode("soft8"), SIGPOST_KEY_SOFT(8));
    EXPECT_EQ(sigpost_cli::KeyCode("Menu"), SIGPOST_KEY_MENU);

    // An unknown word is refused and nothing of the line is queued.
    const ToolResult r = RunSigpost({"key", "F1", "ENTRE"});
    EXPECT_EQ(r.status, ExitUsage);
    EXPECT_NE(r.err.find("unknown key name 'ENTRE'"), std::string::npos) << r.err;
    // KBDMSGTESTGETVALUE returns true when no key is waiting, as the drain loop below relies on.
    EXPECT_TRUE(KBDMSGTESTGETVALUE());

    // --text queues each character as its own byte and ENTER adds "E"; "-x" after --text counts as
    // text, not as an option, so the queue reads "12.5E-x".
    EXPECT_EQ(RunSigpost({"key", "--text", "12.5", "ENTER", "--text", "-x"}).status, 0);
    std::string keys;
    while (!KBDMSGTESTGETVALUE())
        keys += KBDMSGGETVALUE();
    EXPECT_EQ(keys, "12.5E-x");
}

// Each row acts on dig 4 in order and then reads it back, so a refused row leaves the value of the
// row before: refusing "2" keeps 1, and refusing "256 --raw" keeps 2.
TEST_F(SigpostStatus, DigitalBitsAreZeroOrOneUnlessRaw)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        int value; // dig 4 afterwards
    };
    const std::vector<Case> cases = {
        {{"set", "dig", "4", "1"}, 0, 1},
        {{"set", "dig", "4", "2"}, ExitUsage, 1},
        {{"set", "dig", "4", "0x80"}, ExitUsage, 1},
        {{"set", "dig", "4", "2", "--raw"}, 0, 2},
        {{"set", "dig", "4", "256", "--raw"}, ExitUsage, 2},
        {{"set", "dig", "4", "0"}, 0, 0},
    };
    for (const auto &c : cases) {
        const ToolResult r = RunSigpost(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[3] << r.err;
        EXPECT_EQ(DIGMSGGETVALUE(4), c.value) << c.args[3];
    }
    // Refusing a non-bit value without --raw must point the user to --raw.
    EXPECT_NE(RunSigpost({"set", "dig", "4", "2"}).err.find("need --raw"), std::string::npos);
}

TEST_F(SigpostStatus, LcdTextRefusesControlCharacters)
{
    LCDMSGSETSTRING(2, 0, 3, "abc");
    for (const std::string &text : {std::string("A\tB"), std::string("A\x01"), std::string("\x7f"), std::string("X\n")}) {
        const ToolResult r = RunSigpost({"lcd", "write", "2", "0", text});
        EXPECT_EQ(r.status, ExitUsage) << r.err;
        EXPECT_NE(r.err.find("control character"), std::string::npos) << r.err;
    }
    // The 'a' still at column 0 shows that refusal happens before anything is written.
    EXPECT_EQ(LCDMSGGETVALUE(2, 0), 'a');
    EXPECT_EQ(RunSigpost({"lcd", "write", "2", "0", "A-B"}).status, 0);
    // Plain punctuation is accepted, and the '-' of "A-B" lands at column 1.
    EXPECT_EQ(LCDMSGGETVALUE(2, 1), '-');
}

// Huge or infinite timeouts used to overflow the deadline and end at once.
TEST_F(SigpostStatus, HugeTimeoutsMeanNoTimeout)
{
    // Each value, including "inf" and "1e400" (which is past the range of double), must mean no
    // limit: the child sets dig 5 after 400 ms, and wait must return 0 no sooner than 300 ms.
    for (const char *timeout : {"1e20", "inf", "9300000000", "1e400"}) {
        SCOPED_TRACE(timeout);
        // Clearing dig 5 each round stops wait from succeeding on the previous round's value.
        DIGMSGSETVALUE(5, dvFalse);
        testenv::Child writer([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            DIGMSGSETVALUE(5, dvTrue);
            return 0;
        });
        const auto start = std::chrono::steady_clock::now();
        const ToolResult r = RunSigpost({"wait", "dig", "5", "1", "--timeout", timeout});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        EXPECT_EQ(writer.wait(), 0);
    }
    // NaN, a negative number, an empty string and a unit suffix are all refused as usage errors,
    // not taken as a timeout.
    for (const char *timeout : {"nan", "-1", "", "5s"}) {
        const ToolResult r = RunSigpost({"wait", "dig", "5", "1", "--timeout", timeout});
        EXPECT_EQ(r.status, ExitUsage) << timeout;
    }
    // watch with a short timeout and no change ends with ExitTimeout, not 0.
    EXPECT_EQ(RunSigpost({"watch", "dig", "5", "--timeout", "0.05"}).status, ExitTimeout);
}

// A store lives only while a program is attached: create keeps it for as
// long as it runs, and the families go with it.
TEST(SigpostCreate, KeepsTheStoreWhileItHolds)
{
    // The "-held" suffix makes create work on a store separate from the one SIGPOST_STORE names.
    const std::string store = OwnStore() + "-held";
    // The holder runs in the background with all families created and holds them for up to 30 s.
    SigpostProcess holder({"--store", store, "create", "all", "--hold", "30"});
    bool created = false;
    // Polls 100 times at 50 ms intervals, about 5 s in all, because reading dig 249 succeeds only
    // once the holder has created dig in that store.
    for (int i = 0; i < 100 && !created; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        created = RunSigpost({"--store", store, "get", "dig", "249"}).status == 0;
    }
    EXPECT_TRUE(created) << "a second program sees the families while create holds them";
    const ToolResult info = RunSigpost({"--store", store, "info"});
    // A new queue reports zero bytes waiting in info.
    EXPECT_NE(info.out.find("kbd queue: 0 bytes waiting"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("com-out queue: 0 bytes"), std::string::npos) << info.out;
    // Ctrl+C ends the hold cleanly.
    kill(holder.Pid(), SIGINT);
    // Finish collects the holder's exit status and stderr after SIGINT; it must exit 0 and have
    // reported the store it kept.
    const ToolResult held = holder.Finish();
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_NE(held.err.find("keeping store " + store), std::string::npos) << held.err;
    const ToolResult after = RunSigpost({"--store", store, "get", "dig", "0"});
    EXPECT_EQ(after.status, ExitNotReady) << "the store went with its last program";

    const auto start = std::chrono::steady_clock::now();
    // With --hold 0.3, create returns only after holding for about that long, so at least 250 ms
    // must pass.
    EXPECT_EQ(RunSigpost({"--store", store, "create", "lcd", "--hold", "0.3"}).status, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

} // namespace

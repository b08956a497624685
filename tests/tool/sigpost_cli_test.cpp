// The sigpost tool against a real store: each case runs the built program
// in a child process that shares this test's store.
#include <gtest/gtest.h>

#include "cli.h"
#include "sigpost.h"
#include "testenv.h"
#include "toolrun.h"

#include <algorithm>
#include <thread>

namespace {

// One row for Check: the arguments, the exit status, the exact stdout (or "*" to skip it) and a
// stderr substring, where an empty one requires stderr to be empty.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string out; // expected stdout (exact), or "*" for "not checked"
    std::string err; // expected substring of stderr, "" for none
};

// Before each test, creates every family the tool works on, serial queues included, through
// MakeToolFamilies.
class SigpostTool : public ::testing::Test {
protected:
    void SetUp() override { MakeToolFamilies(); }

    // Runs each row in its own child process, in order, against the same store, so a later row
    // sees what earlier rows wrote; rows expecting ExitUsage must also print exactly one stderr
    // line.
    static void Check(const std::vector<Case> &cases)
    {
        for (const auto &c : cases) {
            std::string line;
            // Builds the command line for SCOPED_TRACE so that a failure names the call that made
            // it.
            for (const auto &a : c.args)
                line += a + " ";
            SCOPED_TRACE("sigpost " + line);
            const ToolResult r = RunSigpost(c.args);
            EXPECT_EQ(r.status, c.status) << r.err;
            if (c.out != "*") {
                EXPECT_EQ(r.out, c.out);
            }
            if (c.err.empty()) {
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            }
            if (c.status == sigpost_cli::ExitUsage) {
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line on stderr";
            }
        }
    }
};

// Without the fixture: get is not ready, info still exits 0 and lists what is missing, key fails
// and sigpost_queue_length returns -1 for the missing kbd queue; then create dig 12 --hold 0 makes
// a family this process sees with size 12.
TEST(SigpostToolBare, FamiliesNotCreatedAreReportedNotTouched)
{
    const ToolResult r = RunSigpost({"get", "dig", "0"});
    EXPECT_EQ(r.status, sigpost_cli::ExitNotReady);
    EXPECT_NE(r.err.find("family dig is not created"), std::string::npos) << r.err;
    const ToolResult info = RunSigpost({"info"});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("dig    not created"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("kbd queue: not created"), std::string::npos) << info.out;
    EXPECT_EQ(RunSigpost({"key", "ENTER"}).status, sigpost_cli::ExitNotReady);
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_KBD), -1);
    // create makes a family for a store with no simulator (this test keeps the store)
    EXPECT_EQ(RunSigpost({"create", "dig", "12", "--hold", "0"}).status, 0);
    // Zero-initialized so that created and size start false and 0 before the call fills them.
    sigpost_family_info dig{};
    ASSERT_EQ(sigpost_family_get_info(SIGPOST_FAMILY_DIG, &dig), 0);
    EXPECT_TRUE(dig.created);
    EXPECT_EQ(dig.size, 12);
}

TEST_F(SigpostTool, ReadAndWriteCommands)
{
    // Rows depend on their order: get dig 3 reads the 1 set just before, and dump shows the name
    // given by the name rows; an entry with no name shows its index as its name, as pos 0 does.
    // The ultra dump adds a strobe column.
    Check({
        {{"set", "dig", "3", "1"}, 0, "", ""},
        {{"get", "dig", "3"}, 0, "1\n", ""},
        {{"get", "dig", "2", "3"}, 0, "2 0\n3 1\n", ""},
        {{"--json", "get", "dig", "3"}, 0, "{\"family\":\"dig\",\"index\":3,\"value\":1}\n", ""},
        {{"set", "ana", "1", "-5"}, 0, "", ""},
        {{"get", "ana", "1"}, 0, "-5\n", ""},
        {{"set", "pos", "2", "65535"}, 0, "", ""},
        {{"get", "pos", "2"}, 0, "65535\n", ""},
        {{"set", "ultra", "1", "1234"}, 0, "", ""},
        {{"set", "strobe", "1", "1"}, 0, "", ""},
        {{"get", "strobe", "1"}, 0, "1\n", ""},
        {{"name", "dig", "3", "PUMP ON"}, 0, "", ""},
        {{"name", "dig", "3"}, 0, "PUMP ON\n", ""},
        {{"--json", "name", "pos", "0"}, 0, "{\"family\":\"pos\",\"index\":0,\"name\":\"0\"}\n", ""},
        {{"dump", "dig", "2", "3"}, 0, "index  value  name\n2      0      2\n3      1      PUMP ON\n", ""},
        {{"dump", "ultra", "1", "1"}, 0, "index  value  strobe  name\n1      1234   1       1\n", ""},
    });
}

// Every row is refused with status 2 and its own message; afterwards dig 4 still holds the true
// set first, ana 0 is still 0 and no key was queued, so each refusal happens before any write to
// the store.
TEST_F(SigpostTool, BadInputExitsTwoAndChangesNothing)
{
    DIGMSGSETVALUE(4, dvTrue);
    Check({
        {{"get", "bits", "1"}, 2, "", "unknown family 'bits'"},
        {{"set", "dig", "10", "1"}, 2, "", "dig index 10 is outside 0..9"},
        {{"set", "dig", "4", "256"}, 2, "", "dig value 256 is outside 0..255"},
        {{"set", "dig", "4", "x"}, 2, "", "is not a number"},
        {{"set", "ana", "0", "40000"}, 2, "", "outside -32768..32767"},
        {{"set", "pos", "0", "-1"}, 2, "", "outside 0..65535"},
        {{"name", "ana", "0"}, 2, "", "unknown family 'ana'"},
        {{"set", "dig", "4"}, 2, "", "usage: sigpost set"},
        {{"frobnicate"}, 2, "", "unknown command"},
        {{"lcd", "write", "5", "18", "HELLO"}, 2, "", "runs past the line's end"},
        {{"lcd", "write", "8", "0", "X"}, 2, "", "lcd index 8 is outside 0..7"},
        {{"key", "--code", "300"}, 2, "", "outside 0..255"},
        {{"watch", "dig", "5-2"}, 2, "", "range 5-2 is empty"},
        {{"wait", "dig", "1", "1", "--timeout", "soon"}, 2, "", "not a number of seconds"},
    });
    EXPECT_EQ(DIGMSGGETVALUE(4), dvTrue);
    EXPECT_EQ(ANAMSGGETVALUE(0), 0);
    EXPECT_TRUE(KBDMSGTESTGETVALUE());
}

TEST_F(SigpostTool, HelpOnEveryCommand)
{
    // Each command's --help must exit 0 and show a usage line that names the command.
    for (const char *cmd : {"info", "get", "set", "name", "dump", "watch", "wait", "lcd", "key", "serial", "create",
                            "force", "unforce", "forces", "sim"}) {
        const ToolResult r = RunSigpost({cmd, "--help"});
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_NE(r.out.find(std::string("usage: sigpost ") + cmd), std::string::npos) << r.out;
    }
    EXPECT_EQ(RunSigpost({"--help"}).status, 0);
}

TEST_F(SigpostTool, LcdKeysAndSerialQueues)
{
    Check({{{"lcd", "write", "5", "0", "HELLO"}, 0, "", ""}});
    EXPECT_EQ(LCDMSGGETVALUE(5, 0), 'H');
    EXPECT_EQ(LCDMSGGETVALUE(5, 4), 'O');
    const ToolResult lcd = RunSigpost({"lcd"});
    EXPECT_EQ(lcd.status, 0);
    // Plain "lcd" output shows each line's text after a '|'.
    EXPECT_NE(lcd.out.find("|HELLO"), std::string::npos) << lcd.out;

    // Mixes a lowercase name, a raw --code value and the names F3 and SOFT2 in one call; the
    // drained queue must hold their bytes in argument order.
    Check({{{"key", "1", "2", "enter", "--code", "9", "F3", "SOFT2"}, 0, "", ""}});
    std::string keys;
    while (!KBDMSGTESTGETVALUE())
        keys += KBDMSGGETVALUE();
    EXPECT_EQ(keys, std::string("12E\x09\x03" "b"));

    // serial send feeds the com-in queue, which this process then drains with COMMSGGETINVALUE.
    Check({{{"serial", "send", "AB\r"}, 0, "", ""}});
    std::string in;
    while (!COMMSGTESTGETINVALUE())
        in += COMMSGGETINVALUE();
    EXPECT_EQ(in, "AB\r");
    // Bytes put into com-out with COMMSGSETOUTVALUE are what serial take prints; a second take
    // finds none, and its JSON reports length 0.
    for (char c : std::string("OK\r\n"))
        COMMSGSETOUTVALUE(c);
    Check({{{"serial", "take"}, 0, "OK\r\n", ""}, {{"--json", "serial", "take"}, 0, "{\"bytes\":\"\",\"length\":0}\n", ""}});
}

TEST_F(SigpostTool, AFullQueueTakesWhatFitsAndSaysSo)
{
    // Fills com-in with 4 MiB (4194304 bytes) minus 2; after the send the queue length must equal
    // the full filler size, so only 2 bytes of "ABCD" fit.
    const std::string filler(4u << 20, 'x');
    ASSERT_EQ(sigpost_queue_write(SIGPOST_QUEUE_COM_IN, filler.data(), filler.size() - 2), filler.size() - 2);
    const ToolResult r = RunSigpost({"serial", "send", "ABCD"});
    EXPECT_EQ(r.status, sigpost_cli::ExitNotReady);
    // A partial write exits with ExitNotReady and says how many bytes were taken.
    EXPECT_NE(r.err.find("took 2 of 4 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_COM_IN), int(filler.size()));
}

TEST_F(SigpostTool, WatchingDoesNotMoveTheAllocationCounter)
{
    // Sets the dig allocation counter to 7; watching dig 1-3 until its timeout must leave the
    // counter at 7.
    DIGMSGSETNEXTINX(7);
    const ToolResult r = RunSigpost({"watch", "dig", "1-3", "--timeout", "0.1"});
    EXPECT_EQ(r.status, sigpost_cli::ExitTimeout);
    EXPECT_EQ(DIGMSGRETURNNEXTINX(), 7);
}

TEST_F(SigpostTool, WaitAndWatchFollowAnotherWriter)
{
    // Already at the value: wait returns at once.
    DIGMSGSETVALUE(2, dvTrue);
    EXPECT_EQ(RunSigpost({"wait", "dig", "2", "1", "--timeout", "5"}).status, 0);
    // Nothing in this test has set dig 5 to 1, so this wait runs into its timeout.
    EXPECT_EQ(RunSigpost({"wait", "dig", "5", "1", "--timeout", "0.2"}).status, sigpost_cli::ExitTimeout);

    // A writer process keeps toggling until the tool has seen what it waits for.
    testenv::Child writer([] {
        // Toggles dig 5 and counts pos 1 up every 10 ms for 2000 steps, about 20 s, so the wait
        // and the watches below keep seeing changes.
        for (int i = 0; i < 2000; ++i) {
            DIGMSGSETVALUE(5, static_cast<TDigVal>(i & 1));
            POSMSGSETVALUE(1, static_cast<TPosVal>(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    });
    // The wait returns once an odd step sets dig 5 to 1.
    EXPECT_EQ(RunSigpost({"wait", "dig", "5", "1", "--timeout", "30"}).status, 0);
    // With --count 3, watch prints exactly three change lines, each in the form " pos 1 = value".
    const ToolResult w = RunSigpost({"watch", "pos", "1", "--count", "3", "--timeout", "30"});
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(std::count(w.out.begin(), w.out.end(), '\n'), 3) << w.out;
    EXPECT_NE(w.out.find(" pos 1 = "), std::string::npos) << w.out;
    // A JSON watch line carries the family, the index and the value.
    const ToolResult j = RunSigpost({"--json", "watch", "dig", "5", "--count", "1", "--timeout", "30"});
    EXPECT_EQ(j.status, 0);
    EXPECT_NE(j.out.find("\"family\":\"dig\",\"index\":5,\"value\":"), std::string::npos) << j.out;
}

// Checks ParseKeys alone, with no store: "123" is not a key name, although "1", "2" and "3" apart
// are; --text splits it into bytes; --code takes hex, so 0x41 gives "A"; a missing value or a
// negative code is an error, and for failing rows only the error is checked.
TEST(SigpostToolKeys, KeyNamesAndCodes)
{
    struct K {
        std::vector<std::string> args;
        std::string bytes;
        bool ok;
    };
    const std::vector<K> cases = {
        {{"ENTER"}, "E", true},    {{"clear"}, "C", true},      {{"MENU"}, "\x09", true},
        {{"F8"}, "\x08", true},    {{"up", "LEFT"}, "UL", true}, {{"PLUSMINUS"}, "-", true},
        {{"123"}, "", false},      {{"--text", "123"}, "123", true}, {{"1", "2", "3"}, "123", true},
        {{"--code", "0x41"}, "A", true}, {{"--code"}, "", false}, {{"--text"}, "", false},
        {{"--code", "-1"}, "", false},
    };
    for (const auto &c : cases) {
        const auto r = sigpost_cli::ParseKeys(c.args);
        EXPECT_EQ(r.error.empty(), c.ok) << c.args[0];
        if (c.ok) {
            EXPECT_EQ(r.bytes, c.bytes) << c.args[0];
        }
    }
}

} // namespace

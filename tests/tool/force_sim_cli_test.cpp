// The tool's force, unforce, forces and sim commands against a real store;
// for sim, this test program plays the simulator on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cli.h"
#include "sigpost.h"
#include "toolrun.h"

namespace {

using sigpost_cli::ExitNotReady;
using sigpost_cli::ExitOk;
using sigpost_cli::ExitTimeout;
using sigpost_cli::ExitUsage;

class SigpostForce : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 100 digital signals make index 100 the first out of range, the "0..99" case below.
        DIGMSGCREATE(100);
        POSMSGCREATE(4);
        ANAMSGCREATE(4);
        ULTRAMSGCREATE(4);
        LCDMSGCREATE(8);
        // Clears forces an earlier test may have left in the store.
        sigpost_unforce_all();
    }
};

TEST_F(SigpostForce, ForceHoldsAgainstSetUntilUnforced)
{
    DIGMSGSETNAME(83, "I83 ESTOP");
    // The tool process exits, yet the force stays in the store.
    ASSERT_EQ(RunSigpost({"force", "dig", "83", "1"}).status, ExitOk) << "a program that ends";
    EXPECT_EQ(DIGMSGGETVALUE(83), dvTrue) << "its force stays";
    // set succeeds but changes only the written value; get still shows the forced 1.
    EXPECT_EQ(RunSigpost({"set", "dig", "83", "0"}).status, ExitOk);
    EXPECT_EQ(RunSigpost({"get", "dig", "83"}).out, "1\n");
    ASSERT_EQ(RunSigpost({"force", "ana", "2", "-400"}).status, ExitOk);
    ANAMSGSETVALUE(2, 77);

    ToolResult r = RunSigpost({"forces"});
    EXPECT_EQ(r.status, ExitOk);
    // Each row shows both values: 83 forced to 1 over a written 0, and ana 2 forced to -400 over
    // the 77 this process wrote after forcing.
    EXPECT_EQ(r.out, "family  index  forced  written  name\n"
                     "dig     83     1       0        I83 ESTOP\n"
                     "ana     2      -400    77       \n");
    r = RunSigpost({"--json", "forces"});
    // In JSON an empty name is left out instead of printed empty.
    EXPECT_EQ(r.out, "{\"family\":\"dig\",\"index\":83,\"forced\":1,\"written\":0,\"name\":\"I83 ESTOP\"}\n"
                     "{\"family\":\"ana\",\"index\":2,\"forced\":-400,\"written\":77}\n");
    EXPECT_NE(RunSigpost({"info"}).out.find("2 forced signals"), std::string::npos);

    EXPECT_EQ(RunSigpost({"unforce", "dig", "83"}).status, ExitOk);
    // Unforcing reveals the written 0, not the forced 1.
    EXPECT_EQ(DIGMSGGETVALUE(83), dvFalse) << "the written value shows";
    EXPECT_EQ(RunSigpost({"unforce", "dig", "83"}).status, ExitOk) << "not forced: nothing to do";
    EXPECT_EQ(RunSigpost({"unforce", "--all"}).status, ExitOk);
    // --all removed the ana force, so the 77 written earlier shows.
    EXPECT_EQ(ANAMSGGETVALUE(2), 77);
    EXPECT_EQ(RunSigpost({"forces"}).out, "");
}

TEST_F(SigpostForce, BadForcesChangeNothing)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"force", "lcd", "1", "65"}, ExitUsage, "unknown family 'lcd'"},
        {{"force", "strobe", "1", "1"}, ExitUsage, "unknown family 'strobe'"},
        {{"force", "dig", "100", "1"}, ExitUsage, "dig index 100 is outside 0..99"},
        {{"force", "dig", "5", "2"}, ExitUsage, "outside 0..1 (other bytes need --raw)"},
        {{"force", "ana", "0", "40000"}, ExitUsage, "outside -32768..32767"},
        {{"force", "dig", "5"}, ExitUsage, "usage: sigpost force"},
        {{"unforce", "dig"}, ExitUsage, "usage: sigpost unforce"},
        {{"unforce", "dig", "5", "--all"}, ExitUsage, "usage: sigpost unforce --all"},
        {{"forces", "dig"}, ExitUsage, "usage: sigpost forces"},
        {{"force", "dig", "5", "1", "--all"}, ExitUsage, "--all does not apply to force"},
    };
    for (const auto &c : cases) {
        // The trace names each case by its command and last argument; each case checks the status
        // and a substring of stderr.
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const ToolResult r = RunSigpost(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // None of the rejected commands left a force behind.
    EXPECT_EQ(sigpost_force_list(nullptr, 0), 0);
    // --raw accepts a byte outside 0..1 and stores it as given.
    EXPECT_EQ(RunSigpost({"force", "dig", "5", "200", "--raw"}).status, ExitOk);
    EXPECT_EQ(DIGMSGGETVALUE(5), 200);
}

// A simulator for the tool to talk to: takes requests on its own thread,
// counts ticks as a simulator would run them, publishes.
class FakeSimulator {
public:
    FakeSimulator()
    {
        // The claim must succeed before the thread starts publishing as the simulator.
        EXPECT_EQ(sigpost_sim_claim(0), 0);
        FThread = std::thread([this] { Run(); });
    }
    ~FakeSimulator()
    {
        // The thread is stopped and joined before the claim is released, so nothing publishes
        // after the release.
        FStop = true;
        FThread.join();
        sigpost_sim_release();
    }
    // When false, requests go unanswered while the state is still published, which drives the
    // timeout case.
    std::atomic<bool> Answer{true};

private:
    void Run()
    {
        bool running = false;
        uint32_t speed = 1000;
        uint64_t ticks = 0;
        uint32_t done = 0;
        while (!FStop) {
            sigpost_sim_orders o{};
            // Steps add to the tick count, a nonzero state or speed replaces the current one, and
            // serial is echoed back as done so the tool can see its order was handled.
            if (Answer && sigpost_sim_take(&o) == 1) {
                ticks += o.steps;
                if (o.state) running = o.state == SIGPOST_SIM_RUN;
                if (o.speed) speed = o.speed;
                done = o.serial;
            }
            sigpost_sim_publish(running, speed, ticks, done);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

TEST(SigpostSim, CommandsWaitForTheSimulatorAndShowItsClock)
{
    // No simulator has claimed the store yet, so the tool reports not ready.
    EXPECT_EQ(RunSigpost({"sim", "status"}).status, ExitNotReady) << "no simulator yet";
    ToolResult r = RunSigpost({"sim", "pause"});
    EXPECT_EQ(r.status, ExitNotReady);
    EXPECT_NE(r.err.find("no simulator is attached to store"), std::string::npos) << r.err;

    FakeSimulator sim;
    const std::string me = std::to_string(getpid());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The cases share one simulator and run in order: step 20 gives 20 ticks shown as 1.00 s, and
    // a bare step adds one tick for 21 and 1.05 s, leaving it paused.
    const std::vector<Case> cases = {
        {{"sim", "status"}, ExitOk, "paused x1, 0 ticks (0.00 s simulated), simulator " + me + "\n"},
        {{"sim", "run"}, ExitOk, "running x1, 0 ticks (0.00 s simulated), simulator " + me + "\n"},
        {{"sim", "step", "20"}, ExitOk, "paused x1, 20 ticks (1.00 s simulated), simulator " + me + "\n"},
        {{"sim", "step"}, ExitOk, "paused x1, 21 ticks (1.05 s simulated), simulator " + me + "\n"},
        {{"sim", "speed", "x0.5"}, ExitOk, "paused x0.5, 21 ticks (1.05 s simulated), simulator " + me + "\n"},
        {{"sim", "speed", "10"}, ExitOk, "paused x10, 21 ticks (1.05 s simulated), simulator " + me + "\n"},
        {{"--json", "sim", "status"}, ExitOk,
         "{\"simulator\":" + me + ",\"state\":\"paused\",\"speed\":10.0,\"ticks\":21,\"seconds\":1.05}\n"},
        {{"sim", "step", "0"}, ExitUsage, ""},
        {{"sim", "step", "100001"}, ExitUsage, ""},
        {{"sim", "speed", "0.05"}, ExitUsage, ""},
        {{"sim", "speed", "fast"}, ExitUsage, ""},
        {{"sim", "rewind"}, ExitUsage, ""},
        {{"sim"}, ExitUsage, ""},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const auto &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const ToolResult res = RunSigpost(c.args);
        EXPECT_EQ(res.status, c.status) << res.err;
        EXPECT_EQ(res.out, c.out);
    }
    sim.Answer = false;
    // With answers off, the tool gives up after its 0.3 s timeout.
    r = RunSigpost({"sim", "run", "--timeout", "0.3"});
    EXPECT_EQ(r.status, ExitTimeout);
    EXPECT_NE(r.err.find("did not answer in time"), std::string::npos) << r.err;
}

} // namespace

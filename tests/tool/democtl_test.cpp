// The demo controller: its control cycle in this process, driven tick by
// tick, and the real program answering keys and serial lines through the
// store from another process.
#include <gtest/gtest.h>

#include "democtl.h"
#include "sigpost.h"
#include "testenv.h"
#include "toolrun.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace {

using democtl::TDemoController;

void MakeFamilies()
{
    DIGMSGCREATE(250);
    POSMSGCREATE(24);
    ANAMSGCREATE(24);
    LCDMSGCREATE(8);
    KBDMSGCREATE();
    COMMSGCREATE();
}

void Keys(const std::string &keys)
{
    // Each character is one keypad write, made in string order.
    for (char k : keys)
        KBDMSGSETVALUE(k);
}

std::string StoreLine(int line)
{
    std::string s;
    // Only the first LCD_LINE_SHOWN columns are read, so the expected lines are padded to 20 to
    // match.
    for (int c = 0; c < LCD_LINE_SHOWN; ++c)
        s += LCDMSGGETVALUE(static_cast<TObjInx>(line), static_cast<TLCDCol>(c));
    return s;
}

// Handles this process's store messages until pred() holds.
bool DispatchUntil(const std::function<bool()> &pred)
{
    // At most 1000 waits of 10 ms, about ten seconds, dispatching only when sigpost_wait reports a
    // message.
    for (int i = 0; i < 1000 && !pred(); ++i)
        if (sigpost_wait(10) == 1)
            sigpost_dispatch();
    // pred is checked once more, so a condition reached on the last dispatch still counts.
    return pred();
}

std::string TakeOut()
{
    std::string s;
    // Drains the outgoing serial queue until the test call returns true.
    while (!COMMSGTESTGETOUTVALUE())
        s += COMMSGGETOUTVALUE();
    return s;
}

TEST(DemoController, MenuPagesFollowTheKeypad)
{
    MakeFamilies();
    TDemoController ctl;
    EXPECT_EQ(StoreLine(0), "CORVANE DEMO        ");
    EXPECT_EQ(StoreLine(2), "F1 OUTPUTS F2 AXIS  ");
    EXPECT_EQ(StoreLine(3), "F3 INPUTS  F4 SERIAL"); // the whole menu fits the line
    struct Step {
        std::string keys;
        democtl::Page page;
        int line;
        std::string text;
    };
    // Each step's keys are fed before one 50 ms tick, and the checks come after it, so each step
    // starts from the page the previous one left.
    const std::vector<Step> steps = {
        {"\x01", democtl::Page::Outputs, 2, "OUTPUTS"},
        {"\x09", democtl::Page::Main, 2, "F1 OUTPUTS F2 AXIS"},
        {"b", democtl::Page::Axis, 5, "NEW SET: _"},   // soft key of the second line
        {"12", democtl::Page::Axis, 5, "NEW SET: 12_"},
        {"C", democtl::Page::Axis, 5, "NEW SET: _"},
        {"\x03", democtl::Page::Inputs, 2, "INPUTS"},
        {"d", democtl::Page::Serial, 2, "SERIAL ECHO"},
    };
    for (const auto &s : steps) {
        Keys(s.keys);
        ctl.Tick(50);
        EXPECT_EQ(ctl.CurrentPage(), s.page) << s.keys;
        std::string want = s.text;
        want.resize(20, ' ');
        EXPECT_EQ(StoreLine(s.line), want) << s.keys;
    }
}

TEST(DemoController, OutputsOnlyWhileTheEStopIsReleased)
{
    MakeFamilies();
    TDemoController ctl;
    // With digital 83 still false, the key on the outputs page must leave output 33 off.
    Keys("\x01" "1");
    ctl.Tick(50);
    EXPECT_EQ(DIGMSGGETVALUE(33), dvFalse) << "E-stop pushed: no output";
    DIGMSGSETVALUE(83, dvTrue);
    // EStopReleased changes only after this process dispatches the store message for 83, hence
    // DispatchUntil.
    ASSERT_TRUE(DispatchUntil([&] { return ctl.EStopReleased(); }));
    Keys("13");
    ctl.Tick(50);
    EXPECT_EQ(DIGMSGGETVALUE(33), dvTrue);
    EXPECT_EQ(DIGMSGGETVALUE(35), dvTrue);
    // Keys 1 and 3 lit outputs 33 and 35, the first and third characters of the bit field.
    EXPECT_EQ(StoreLine(3), "O33-O40 10100000    ");
    DIGMSGSETVALUE(83, dvFalse);
    ASSERT_TRUE(DispatchUntil([&] { return !ctl.EStopReleased(); }));
    EXPECT_EQ(DIGMSGGETVALUE(33), dvFalse) << "pushing the E-stop darkens every output at once";
    EXPECT_EQ(StoreLine(1), "E-STOP PUSHED       ");
}

// A hydraulic axis as the simulator steps it: drive smoothed by the valve,
// a first-order lag, position moving by gain per tick.
struct Plant {
    double gain;
    double valve = 0;
    double pos = 5000;
    void Step(TAnaVal drive)
    {
        // The valve moves 10% of the way toward drive each step: with drive 100 from rest it reads
        // 10, then 19.
        valve = valve * 0.9 + drive * 0.1;
        // Position is clamped to 0..65535 before it is stored as a position value.
        pos = std::clamp(pos + valve * gain, 0.0, 65535.0);
        POSMSGSETVALUE(1, static_cast<TPosVal>(pos));
    }
};

TEST(DemoController, AxisReachesTheSetPointWhicheverWayItCounts)
{
    // Both signs of gain are run, so the loop has to reach 9000 whichever way the axis counts.
    for (double gain : {0.05, -0.05}) {
        SCOPED_TRACE(gain);
        MakeFamilies();
        DIGMSGSETVALUE(83, dvTrue);
        Plant plant{gain};
        POSMSGSETVALUE(1, 5000);
        TDemoController ctl;
        Keys("\x02" "9000E");
        int settled = 0;
        // settled counts consecutive ticks within 30 of 9000 with zero drive and drops to 0 on any
        // miss, so 40 means a steady stop; 4000 ticks is the limit.
        for (int tick = 0; tick < 4000 && settled < 40; ++tick) {
            ctl.Tick(50);
            plant.Step(ANAMSGGETVALUE(1));
            settled = std::abs(POSMSGGETVALUE(1) - 9000) <= 30 && ANAMSGGETVALUE(1) == 0 ? settled + 1 : 0;
        }
        EXPECT_EQ(ctl.SetPoint(), 9000);
        EXPECT_GE(settled, 40) << "position " << POSMSGGETVALUE(1);
        // CLEAR on an empty entry stops the loop and the valve.
        Keys("C");
        ctl.Tick(50);
        EXPECT_EQ(ctl.SetPoint(), -1);
        EXPECT_EQ(ANAMSGGETVALUE(1), 0);
    }
}

TEST(DemoController, LoopDriveIsDampedAndLimited)
{
    struct C {
        long error, moved;
        int dir;
        TAnaVal drive;
    };
    // The cases show a dead band: error 20 with moved 2 gives 0 but moved 3 gives -20; large
    // errors clamp at ±4095, and dir flips the sign.
    for (const C &c : std::vector<C>{{0, 0, 1, 0},         {20, 2, 1, 0},          {-20, 0, -1, 0},
                                     {20, 3, 1, -20},      {100, 0, 1, 200},       {100, 0, -1, -200},
                                     {100, 10, 1, 0},      {10000, 0, 1, 4095},    {-10000, 0, 1, -4095},
                                     {10000, 0, -1, -4095}})
        EXPECT_EQ(TDemoController::LoopDrive(c.error, c.moved, c.dir), c.drive)
            << c.error << " " << c.moved << " " << c.dir;
}

// The real program, started before the simulator's families exist.
class DemoProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string program = BuiltProgram("examples/democtl");
        char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
        // environ hands this test's environment to the spawned program.
        ASSERT_EQ(posix_spawn(&FPid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    void TearDown() override
    {
        if (FPid > 0) {
            // Runs only when Interrupt has not already reaped the program; Interrupt sets FPid to
            // -1.
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    // Ends the program the way Ctrl+C does; its exit status.
    int Interrupt()
    {
        kill(FPid, SIGINT);
        int status = 0;
        waitpid(FPid, &status, 0);
        FPid = -1;
        // Gives -1 when the program was ended by a signal instead of exiting.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t FPid = -1;
};

bool WaitFor(const std::function<bool()> &pred)
{
    // Up to 3000 sleeps of 10 ms, about 30 seconds, while the other process works.
    for (int i = 0; i < 3000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

TEST_F(DemoProcess, AnswersKeysAndSerialLinesThroughTheStore)
{
    // The pause lets the program start before MakeFamilies runs, the order this fixture exists to
    // test.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    MakeFamilies();
    ASSERT_TRUE(WaitFor([] { return StoreLine(0) == "CORVANE DEMO        "; })) << StoreLine(0);

    Keys("\x02" "1234E"); // F2, digits, ENTER, as the keypad sends them
    ASSERT_TRUE(WaitFor([] { return StoreLine(4).rfind("SET  1234", 0) == 0; })) << StoreLine(4);

    for (char c : std::string("hello\r"))
        COMMSGSETINVALUE(c);
    std::string out;
    // TakeOut drains what is queued on each poll, so the output is gathered across polls until a
    // full line arrives.
    ASSERT_TRUE(WaitFor([&] { return (out += TakeOut()).find("\r\n") != std::string::npos; })) << out;
    EXPECT_EQ(out, "ECHO: hello\r\n");

    EXPECT_EQ(Interrupt(), 0);
    // The program leaves this line in the store when it handles SIGINT.
    EXPECT_EQ(StoreLine(1), "CONTROLLER OFFLINE  ");
}

} // namespace

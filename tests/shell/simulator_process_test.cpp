// The simulator as a program among programs: one per store (a second one
// refuses, or takes over when told to), and its clock driven by the sigpost
// tool from other processes, stepping alike however the steps are cut.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "sigpost.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace
{

// Full path, as a string, of a program under the build tree, e.g. "panelsim/panelsim" or
// "tools/sigpost".
std::string Built(const std::string &relative)
{
    return (fs::path(PANELSIM_TEST_BINARY_DIR) / relative).string();
}

// Each test gets its own home folder named after the test, its own copy of democtl.cfg and its own
// store. Env carries the store and the home, so the simulators and sigpost runs of one test all
// meet on that store and no other test's.
class SimulatorProcess : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!fs::exists(Built("panelsim/panelsim"))) GTEST_SKIP() << "panelsim not built";
        Home = testenv::panelsim_home() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(Home);
        fs::copy_file(fs::path(PANELSIM_TEST_SOURCE_DIR) / "examples/democtl/democtl.cfg", Home / "democtl.cfg",
                      fs::copy_options::overwrite_existing);
        // The store name ends with the test's folder name, e.g.
        // "-StepsCutAnyWayGiveTheSamePositions" after the library's store name.
        Store = std::string(sigpost_store_name()) + "-" + Home.filename().string();
        Env = {{"SIGPOST_STORE", Store}, {"PANELSIM_HOME", Home.string()}};
    }

    // Extra options go before the configuration path, which always stays the last argument.
    std::unique_ptr<ChildProcess> StartSimulator(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv{Built("panelsim/panelsim"), "--headless"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back((Home / "democtl.cfg").string());
        return std::make_unique<ChildProcess>(argv, Env, false);
    }

    // Runs the sigpost tool with the given arguments in the fixture's environment and returns its
    // outcome.
    Ran Tool(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{Built("tools/sigpost")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, Env);
    }

    // The simulator that answers, once one does.
    std::string WaitForSimulator()
    {
        std::string out;
        // Polls status until the tool exits 0. If none answers within 60 seconds, the last output
        // is returned anyway, so a caller's search in it then fails.
        testenv::pump_until(
            [&] {
                const Ran r = Tool({"--json", "sim", "status"});
                out = r.out;
                return r.status == 0;
            },
            std::chrono::seconds(60));
        return out;
    }

    // Ends the simulator the way Ctrl+C would and expects the clean exit code 0 within 30 seconds.
    static void Stop(std::unique_ptr<ChildProcess> &p)
    {
        kill(p->Pid(), SIGTERM);
        EXPECT_EQ(p->Finish(std::chrono::seconds(30)).status, 0);
    }

    fs::path Home;
    std::string Store;
    EnvChanges Env;
};

TEST_F(SimulatorProcess, ASecondSimulatorRefusesUnlessItTakesOver)
{
    auto first = StartSimulator();
    // The JSON status names the answering program as "simulator":<pid>, e.g. "simulator":4242.
    EXPECT_NE(WaitForSimulator().find("\"simulator\":" + std::to_string(first->Pid())), std::string::npos);

    // Started directly without --take-over, the second one must exit with status 2 and explain on
    // stderr.
    const Ran second = RunProgram({Built("panelsim/panelsim"), "--headless", (Home / "democtl.cfg").string()}, Env,
                                  std::chrono::seconds(60));
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, "panelsim: store " + Store + " already has a simulator (program " +
                              std::to_string(first->Pid()) + "); end it first, or start this one with --take-over\n");

    auto third = StartSimulator({"--take-over"});
    EXPECT_TRUE(testenv::pump_until(
        [&] {
            return Tool({"--json", "sim", "status"}).out.find("\"simulator\":" + std::to_string(third->Pid())) !=
                   std::string::npos;
        },
        std::chrono::seconds(60)));
    // Only the new one answers: a pause is carried out by it.
    const Ran paused = Tool({"sim", "pause"});
    EXPECT_EQ(paused.status, 0) << paused.err;
    EXPECT_NE(paused.out.find("paused"), std::string::npos);
    EXPECT_NE(paused.out.find("simulator " + std::to_string(third->Pid())), std::string::npos);
    Stop(third);
    // With the taker gone, status exits 3: the first simulator is still running but no longer
    // answers the store. It is stopped last and must still exit 0.
    EXPECT_EQ(Tool({"sim", "status"}).status, 3) << "the one that was taken over does not answer again";
    Stop(first);
}

// Pause, open a valve, step: 20 steps in one request and 20 requests of one
// step with wall time between them leave every axis at the same place.
TEST_F(SimulatorProcess, StepsCutAnyWayGiveTheSamePositions)
{
    // Index 0 holds the positions after one 20-step request, index 1 after 20 one-step requests.
    std::string positions[2];
    for (int run = 0; run < 2; ++run) {
        auto sim = StartSimulator();
        WaitForSimulator();
        // Pausing first means only steps advance the clock, so the wall time between requests adds
        // no ticks.
        ASSERT_EQ(Tool({"sim", "pause"}).status, 0);
        ASSERT_EQ(Tool({"set", "ana", "1", "3000"}).status, 0);
        ASSERT_EQ(Tool({"set", "ana", "3", "-2000"}).status, 0);
        const std::string before = Tool({"get", "pos", "1", "2", "3", "4"}).out;
        if (run == 0) {
            const Ran r = Tool({"sim", "step", "20"});
            ASSERT_EQ(r.status, 0) << r.err;
        } else {
            for (int n = 0; n < 20; ++n) {
                ASSERT_EQ(Tool({"sim", "step"}).status, 0);
                // A predicate that never holds turns pump_until into a plain 20 ms wait.
                testenv::pump_until([] { return false; }, std::chrono::milliseconds(20));
            }
        }
        positions[run] = Tool({"get", "pos", "1", "2", "3", "4"}).out;
        EXPECT_NE(positions[run], before) << "the open valves moved their axes";
        // Waiting 200 ms and reading again checks that nothing moves once the steps are used up.
        testenv::pump_until([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(Tool({"get", "pos", "1", "2", "3", "4"}).out, positions[run]) << "paused after the steps";
        Stop(sim);
    }
    EXPECT_EQ(positions[0], positions[1]);
}

} // namespace

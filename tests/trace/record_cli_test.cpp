// `sigpost record` as a process of its own: this test makes the changes and
// reads the file back with sigrok-cli, GTKWave and Python's csv module.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "readers.h"
#include "sigpost.h"
#include "testenv.h"

using namespace std::chrono_literals;

namespace
{

// The sigpost tool in the build tree.
const std::string Sigpost = std::string(PANELSIM_TEST_BINARY_DIR) + "/tools/sigpost";

// The recorder started in the background, its output in a file.
class RecordProcess
{
  public:
    // The lambda sends descriptors 1 and 2 into a freshly truncated record.out and execs sigpost
    // record with the given words. It returns 127 only when execv fails.
    explicit RecordProcess(const std::vector<std::string> &args)
        : FOutput(testenv::panelsim_home() / "record.out"), FChild([this, args] {
              const int fd = open(FOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
              dup2(fd, 1);
              dup2(fd, 2);
              // The argv pointers point into Sigpost and the lambda's own copy of args, and both
              // outlive the execv call.
              std::vector<char *> argv{const_cast<char *>(Sigpost.c_str()), const_cast<char *>("record")};
              for (const std::string &a : args)
                  argv.push_back(const_cast<char *>(a.c_str()));
              argv.push_back(nullptr);
              execv(Sigpost.c_str(), argv.data());
              return 127;
          })
    {
    }
    int Wait(std::chrono::milliseconds timeout = 20s) { return FChild.wait(timeout); }
    void Kill(int sig) { FChild.kill(sig); }
    std::string Output() const { return testenv::read_file(FOutput); }

  private:
    std::filesystem::path FOutput;
    testenv::Child FChild;
};

// Polls every 2 ms until the store reports a subscriber on f/i, so that no change is made before
// the recorder listens. It returns false once the timeout has passed.
bool SubscribedWithin(sigpost_family f, TObjInx i, std::chrono::milliseconds timeout = 10s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (sigpost_family_subscribers(f, i) < 1)
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(2ms);
    return true;
}

// Only the values, in order. A name the reader did not report gives an empty list.
std::vector<double> Values(const Waves &w, const std::string &name)
{
    std::vector<double> v;
    if (w.count(name))
        for (const auto &[t, x] : w.at(name))
            v.push_back(x);
    return v;
}

} // namespace

TEST(SigpostRecord, CountOfChangesToVcdReadBySigrokAndGtkwave)
{
    DIGMSGCREATE(64);
    POSMSGCREATE(8);
    const std::string path = testenv::panelsim_home() / "trace.vcd";
    // Records dig 30, dig 31 and pos 2, and stops by itself after 300 changes.
    RecordProcess rec({"dig", "30-31", "pos", "2", "--vcd", path, "--count", "300"});
    ASSERT_TRUE(SubscribedWithin(SIGPOST_FAMILY_POS, 2)) << rec.Output();
    // Each expected lane begins with the initial value 0.
    std::vector<double> d30{0}, d31{0}, p2{0};
    // 100 rounds of three changes, a little apart, as a controller makes them.
    for (int i = 1; i <= 100; ++i) {
        DIGMSGSETVALUE(30, TDigVal(i % 2));
        DIGMSGSETVALUE(31, TDigVal((i / 2) % 2));
        POSMSGSETVALUE(2, TPosVal(i * 600));
        d30.push_back(i % 2);
        // (i / 2) % 2 gives 0 for i = 1, 1 for i = 2 and 3, and 0 for i = 4 and 5, so dig31
        // changes only every second round.
        if ((i / 2) % 2 != d31.back()) d31.push_back((i / 2) % 2);
        p2.push_back(TPosVal(i * 600));
        std::this_thread::sleep_for(200us);
    }
    // 100 + 50 + 100 changes so far; 50 more end the recording.
    for (int i = 101; i <= 150; ++i) {
        POSMSGSETVALUE(2, TPosVal(i * 600));
        p2.push_back(TPosVal(i * 600));
        std::this_thread::sleep_for(200us);
    }
    POSMSGSETVALUE(2, 7); // after the count: not in the file
    ASSERT_EQ(rec.Wait(), 0) << rec.Output();
    EXPECT_NE(rec.Output().find("recorded 300 changes of 3 signals"), std::string::npos) << rec.Output();

    std::string log;
    const Waves all = ReadVcdWithGtkwave(path, &log);
    EXPECT_EQ(Values(all, "dig30"), d30) << log;
    EXPECT_EQ(Values(all, "dig31"), d31) << log;
    EXPECT_EQ(Values(all, "pos2"), p2) << log;
    // No changes were lost, so the gap lane holds only its initial 0.
    EXPECT_EQ(Values(all, "gap"), std::vector<double>{0}) << log;
    // sigrok samples once a microsecond: changes that arrived within one
    // (the recorder fell behind for a moment) show as the last of them.
    const Waves logic = ReadVcdWithSigrok(path, &log);
    // Only the one-bit lanes are compared here, because sigrok writes logic channels only.
    for (const char *lane : {"dig30", "dig31", "gap"})
        EXPECT_EQ(logic.at(lane), LastPerMicrosecond(all.at(lane))) << lane << "\n" << log;
}

TEST(SigpostRecord, CtrlCClosesACsvFileThatPythonReads)
{
    ANAMSGCREATE(8);
    const std::string path = testenv::panelsim_home() / "trace.csv";
    // With neither --count nor --duration, the recorder runs until it is signalled.
    RecordProcess rec({"ana", "1,3", "--csv", path});
    ASSERT_TRUE(SubscribedWithin(SIGPOST_FAMILY_ANA, 3));
    for (int i = 1; i <= 50; ++i) {
        ANAMSGSETVALUE(1, TAnaVal(-i * 100));
        ANAMSGSETVALUE(3, TAnaVal(i));
        std::this_thread::sleep_for(300us);
    }
    // The pause lets the recorder take the last changes before SIGINT, which should close the file
    // and give exit status 0.
    std::this_thread::sleep_for(200ms);
    rec.Kill(SIGINT);
    ASSERT_EQ(rec.Wait(), 0) << rec.Output();
    std::string log;
    const auto rows = ReadCsvWithPython(path, &log);
    ASSERT_FALSE(rows.empty()) << log;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time_s", "ana1", "ana3", "lost"}));
    // Each row holds both values as they were at that instant: the pairs
    // the test made, in order (a row may hold both changes of one round).
    std::vector<std::pair<int, int>> seen;
    // Row times must strictly increase, so no instant appears twice.
    double lastTime = -1;
    for (size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 4u);
        const double t = std::stod(rows[r][0]);
        EXPECT_GT(t, lastTime);
        lastTime = t;
        seen.push_back({std::stoi(rows[r][1]), std::stoi(rows[r][2])});
        // The lost column stays 0, since nothing was dropped.
        EXPECT_EQ(rows[r][3], "0");
    }
    // The first row holds the initial values; the last holds round 50, -5000 and 50.
    ASSERT_EQ(seen.front(), std::make_pair(0, 0));
    ASSERT_EQ(seen.back(), std::make_pair(-5000, 50));
    for (size_t k = 1; k < seen.size(); ++k) {
        const auto [a, b] = seen[k];
        // ana1 = -100 * round, ana3 = round or round - 1.
        EXPECT_TRUE(b == -a / 100 || b == -a / 100 - 1) << a << "," << b;
    }
}

TEST(SigpostRecord, DurationEndsTheRecordingAndBadInputWritesNothing)
{
    DIGMSGCREATE(16);
    const std::string path = testenv::panelsim_home() / "quiet.vcd";
    const auto t0 = std::chrono::steady_clock::now();
    // No changes are made, so the file should hold only dig3's initial 0 once the half second is
    // over.
    RecordProcess rec({"dig", "3", "--vcd", path, "--duration", "0.5"});
    ASSERT_EQ(rec.Wait(), 0) << rec.Output();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(Values(ReadVcdWithSigrok(path), "dig3"), std::vector<double>{0});

    const std::string bad = testenv::panelsim_home() / "bad.vcd";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        // 2 is the usage error. Case pos 0 expects 3, because the pos family was never created in
        // the store.
        int status = 2;
    };
    const Case cases[] = {
        {{"dig", "3"}, "give one of --csv FILE and --vcd FILE"},
        {{"dig", "3", "--vcd", bad, "--csv", bad}, "give one of --csv FILE and --vcd FILE"},
        {{"dig", "16", "--vcd", bad}, "dig 16: outside 0..15"},
        {{"pos", "0", "--vcd", bad}, "pos 0: the family does not exist", 3},
        {{"bits", "3", "--vcd", bad}, "'bits' is not a family"},
        {{"dig", "3", "--vcd", bad, "--duration", "0"}, "--duration must be a positive number"},
        {{"dig", "3", "--vcd", bad, "--count", "x"}, "count 'x' is not a number"},
    };
    for (const Case &c : cases) {
        RecordProcess r(c.args);
        EXPECT_EQ(r.Wait(), c.status) << ::testing::PrintToString(c.args);
        EXPECT_NE(r.Output().find(c.message), std::string::npos) << r.Output();
        // No failing command line may create the file.
        EXPECT_FALSE(std::filesystem::exists(bad)) << ::testing::PrintToString(c.args);
    }
    // Every recorder started here has exited, so none of them is still subscribed to dig 3.
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 3), 0);
}

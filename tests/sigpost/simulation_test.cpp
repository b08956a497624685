// The simulation's control block: one simulator per store, requests that
// wait for it and merge in order, and what it publishes.
#include <gtest/gtest.h>

#include <csignal>

#include "child_process.h"
#include "sigpost.h"
#include "testenv.h"

using namespace sptest;

namespace
{

// Fetches the status; a nonzero return only records a failed expectation, and the zero-initialised
// struct is returned anyway.
sigpost_sim_status Status()
{
    sigpost_sim_status s{};
    EXPECT_EQ(sigpost_sim_get(&s), 0);
    return s;
}

// With no simulator (pid 0), a request returns serial 0, meaning refused. Take and publish fail
// because the caller holds no place, and release succeeds with nothing to release.
TEST(Simulation, WithoutASimulatorRequestsAreRefused)
{
    EXPECT_EQ(Status().pid, 0);
    EXPECT_EQ(sigpost_sim_request(SIGPOST_SIM_PAUSE, 0), 0u);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_ENOSIM);
    EXPECT_NE(std::string(sigpost_last_error_message()).find("no simulator is attached to store"), std::string::npos);
    sigpost_sim_orders orders;
    // Take reports EBUSY, not ENOSIM: the caller is not the simulator, whatever the store holds.
    EXPECT_EQ(sigpost_sim_take(&orders), -1);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EBUSY);
    EXPECT_EQ(sigpost_sim_publish(1, 1000, 5, 0), -1);
    EXPECT_EQ(sigpost_sim_release(), 0) << "nothing to release";
}

TEST(Simulation, RequestsMergeInOrderAndAreTakenOnce)
{
    ASSERT_EQ(sigpost_sim_claim(0), 0);
    // A second claim by the same process succeeds and leaves the status as it was.
    ASSERT_EQ(sigpost_sim_claim(0), 0) << "claiming again changes nothing";
    const sigpost_sim_status fresh = Status();
    EXPECT_EQ(fresh.pid, getpid());
    EXPECT_EQ(fresh.running, 0);
    EXPECT_EQ(fresh.speed, 1000u);

    struct Bad {
        sigpost_sim_command cmd;
        uint32_t arg;
    };
    // Refused arguments: STEP of 0 or above SIGPOST_SIM_STEP_MAX, SPEED 99 or 10001, and command
    // values 0 and 9. The rows below accept SPEED 100 and 10000, so the range is 100..10000
    // inclusive.
    for (const Bad &b : {Bad{SIGPOST_SIM_STEP, 0}, Bad{SIGPOST_SIM_STEP, SIGPOST_SIM_STEP_MAX + 1},
                         Bad{SIGPOST_SIM_SPEED, 99}, Bad{SIGPOST_SIM_SPEED, 10001}, Bad{sigpost_sim_command(0), 0},
                         Bad{sigpost_sim_command(9), 0}}) {
        EXPECT_EQ(sigpost_sim_request(b.cmd, b.arg), 0u) << b.cmd << " " << b.arg;
        EXPECT_EQ(sigpost_last_error(), SIGPOST_EINVAL);
    }
    sigpost_sim_orders o{};
    EXPECT_EQ(sigpost_sim_take(&o), 0) << "refused requests leave nothing";

    // Each table row: the requests, then what the simulator takes.
    struct Row {
        std::vector<std::pair<sigpost_sim_command, uint32_t>> asked;
        sigpost_sim_orders taken;
    };
    // Traced merges: STEP after RUN leaves the state PAUSE with 5 steps. STEP 5, RUN, STEP 2 adds
    // up to 7 steps and ends paused. STEP 3 then RUN keeps the 3 steps and runs. Two SPEEDs keep
    // the last one, 2500, with state 0 because no state was asked for.
    const Row rows[] = {
        {{{SIGPOST_SIM_RUN, 0}}, {SIGPOST_SIM_RUN, 0, 0, 0}},
        {{{SIGPOST_SIM_RUN, 0}, {SIGPOST_SIM_STEP, 5}}, {SIGPOST_SIM_PAUSE, 5, 0, 0}},
        {{{SIGPOST_SIM_STEP, 5}, {SIGPOST_SIM_RUN, 0}, {SIGPOST_SIM_STEP, 2}}, {SIGPOST_SIM_PAUSE, 7, 0, 0}},
        {{{SIGPOST_SIM_STEP, 3}, {SIGPOST_SIM_RUN, 0}}, {SIGPOST_SIM_RUN, 3, 0, 0}},
        {{{SIGPOST_SIM_SPEED, 100}, {SIGPOST_SIM_SPEED, 2500}}, {0, 0, 2500, 0}},
        {{{SIGPOST_SIM_PAUSE, 0}, {SIGPOST_SIM_SPEED, 10000}}, {SIGPOST_SIM_PAUSE, 0, 10000, 0}},
    };
    // Each row runs after the previous row's publish, so take must see only requests made since
    // the last take.
    for (const Row &row : rows) {
        uint32_t last = 0;
        for (const auto &[cmd, arg] : row.asked) {
            const uint32_t serial = sigpost_sim_request(cmd, arg);
            ASSERT_NE(serial, 0u) << sigpost_last_error_message();
            // Subtracting in uint32_t, then casting to int32_t, orders serials even across
            // wraparound. The first serial of a row is compared with 0.
            EXPECT_GT(int32_t(serial - last), 0) << "serials go up";
            last = serial;
        }
        ASSERT_EQ(sigpost_sim_take(&o), 1);
        EXPECT_EQ(o.state, row.taken.state);
        EXPECT_EQ(o.steps, row.taken.steps);
        EXPECT_EQ(o.speed, row.taken.speed);
        // The merged orders carry the serial of the row's last request.
        EXPECT_EQ(o.serial, last);
        EXPECT_EQ(sigpost_sim_take(&o), 0) << "taken once";
        EXPECT_GT(int32_t(last - Status().done), 0) << "not done before it is published";
        // The arguments become running, speed, ticks and done, as the checks below show. requested
        // already equals last.
        ASSERT_EQ(sigpost_sim_publish(1, 2500, 123, last), 0);
        const sigpost_sim_status s = Status();
        EXPECT_EQ(s.done, last);
        EXPECT_EQ(s.requested, last);
        EXPECT_EQ(s.running, 1);
        EXPECT_EQ(s.speed, 2500u);
        EXPECT_EQ(s.ticks, 123u);
    }
    EXPECT_EQ(sigpost_sim_release(), 0);
    EXPECT_EQ(Status().pid, 0);
}

// One simulator per store: a second program is refused and told which one
// holds it, unless it takes over; a simulator that ends frees its place.
TEST(Simulation, OneSimulatorPerStore)
{
    // claimed tells the parent the child holds the place. go keeps the child waiting until the
    // parent has taken over.
    Pipe claimed, go;
    testenv::Child first([&] {
        if (sigpost_sim_claim(0) != 0) return 1;
        claimed.put(1);
        go.get(); // until the parent has looked
        sigpost_sim_orders o;
        return sigpost_sim_take(&o) == -1 && sigpost_last_error() == SIGPOST_EBUSY ? 0 : 2;
    });
    ASSERT_EQ(claimed.get(), 1u);
    EXPECT_EQ(Status().pid, first.pid());
    EXPECT_EQ(sigpost_sim_claim(0), -1);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EBUSY);
    EXPECT_NE(std::string(sigpost_last_error_message()).find("already has a simulator: program " +
                                                             std::to_string(first.pid())),
              std::string::npos)
        << sigpost_last_error_message();
    // Requests are still accepted while another program is the simulator.
    EXPECT_NE(sigpost_sim_request(SIGPOST_SIM_STEP, 4), 0u) << "left for the first one";

    ASSERT_EQ(sigpost_sim_claim(1), 0) << "taking over";
    EXPECT_EQ(Status().pid, getpid());
    sigpost_sim_orders o;
    // The takeover drops the STEP 4 queued for the first simulator.
    EXPECT_EQ(sigpost_sim_take(&o), 0) << "requests to the one before are not the new one's";
    go.put(1);
    EXPECT_EQ(first.wait(), 0) << "the first one knows it lost its place";
    ASSERT_EQ(sigpost_sim_release(), 0);

    // This child holds the place and is killed without releasing it.
    testenv::Child killed([&] {
        sigpost_sim_claim(0);
        claimed.put(2);
        pause();
        return 0;
    });
    ASSERT_EQ(claimed.get(), 2u);
    EXPECT_EQ(sigpost_sim_claim(0), -1);
    killed.kill(SIGKILL);
    killed.wait();
    // The status reports pid 0 once the holder has died, and a new claim then succeeds.
    EXPECT_EQ(Status().pid, 0) << "a simulator that died is none";
    EXPECT_EQ(sigpost_sim_claim(0), 0);
    sigpost_sim_release();
}

} // namespace

// The simulation clock's arithmetic: wall time into ticks at a speed, late
// wakes, steps.
#include <gtest/gtest.h>

#include <vector>

#include "devices/simulation_clock.h"

namespace
{

constexpr int64_t Ms = 1000000;

TEST(SimulationClock, WallTimeBecomesTicksAtTheSpeed)
{
    struct Row {
        uint32_t speed;
        std::vector<int64_t> wall; // ns passed before each look
        std::vector<uint32_t> due;
        int interval;
    };
    const Row rows[] = {
        {1000, {50 * Ms, 50 * Ms, 49 * Ms, 51 * Ms}, {1, 1, 0, 2}, 50},
        {10000, {5 * Ms, 5 * Ms, 4 * Ms, 6 * Ms}, {1, 1, 0, 2}, 5},
        {100, {250 * Ms, 250 * Ms, 500 * Ms}, {0, 1, 1}, 500},
        {2500, {20 * Ms, 20 * Ms, 40 * Ms}, {1, 1, 2}, 20},
        // A wake far too late runs a few ticks and drops the rest.
        {1000, {3000 * Ms, 50 * Ms}, {TSimulationClock::MaxCatchUp, 1}, 50},
        {1000, {0, -5 * Ms}, {0, 0}, 50},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.speed);
        TSimulationClock clock;
        ASSERT_TRUE(clock.SetSpeed(r.speed));
        EXPECT_EQ(clock.IntervalMs(), r.interval);
        clock.Run();
        for (size_t i = 0; i < r.wall.size(); ++i)
            EXPECT_EQ(clock.Due(r.wall[i]), r.due[i]) << "look " << i;
    }
}

TEST(SimulationClock, PausedOnlyStepsMakeTicks)
{
    TSimulationClock clock;
    EXPECT_FALSE(clock.Running());
    EXPECT_EQ(clock.Due(500 * Ms), 0u);
    clock.Run();
    EXPECT_EQ(clock.Due(40 * Ms), 0u);
    clock.Step(3); // pauses; the 40 ms owed while running are gone
    EXPECT_FALSE(clock.Running());
    EXPECT_EQ(clock.Due(500 * Ms), 0u);
    int steps = 0;
    while (clock.TakeStep()) {
        clock.Ticked();
        ++steps;
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(clock.Ticks(), 3u);
    EXPECT_EQ(clock.SimulatedMs(), 150u);
    clock.Step(5);
    clock.Run(); // running drops the steps left
    EXPECT_EQ(clock.StepsLeft(), 0u);
    EXPECT_EQ(clock.Due(10 * Ms), 0u) << "what was owed before the steps is gone";
    EXPECT_EQ(clock.Due(40 * Ms), 1u);
}

TEST(SimulationClock, SpeedStaysWithinItsRange)
{
    TSimulationClock clock;
    for (uint32_t bad : {0u, 99u, 10001u}) {
        EXPECT_FALSE(clock.SetSpeed(bad)) << bad;
        EXPECT_EQ(clock.Speed(), TSimulationClock::RealTime);
    }
    EXPECT_TRUE(clock.SetSpeed(TSimulationClock::MinSpeed));
    EXPECT_TRUE(clock.SetSpeed(TSimulationClock::MaxSpeed));
}

} // namespace

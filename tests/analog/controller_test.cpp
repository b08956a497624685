// A controller program in its own process drives an axis's valve through the
// store and reads the position feedback and the proximity switch that the
// simulator writes, while the simulator steps the rack tick by tick.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "analog_support.h"
#include "controls/hydraulic_axis.h"
#include "devices/bar_gauge.h"
#include "racks/analog_rack.h"
#include "testenv.h"

using namespace analogtest;
using namespace std::chrono_literals;

namespace {

constexpr TObjInx ProxBit = 70;
constexpr TObjInx EnableBit = 71;
constexpr uint16_t ProxLow = 40000;
constexpr uint16_t ProxHigh = 50000;

using ControllerTest = StoreTest;

TEST_F(ControllerTest, ValveDriveMovesThePositionAndFlipsTheSwitch)
{
    testenv::write_file("panelsim.ini", "[AnaRack]\nMaxX=0\n"
                                        "[Axis1]\nFeedBack=akRotary\nValve=vkServo\nEnableinx=71\n"
                                        "Prox1inx=70\nProx1Low=40000\nProx1High=-15536\n");
    TAnalogRack rack;
    ASSERT_EQ(rack.AxisList().size(), 1u);
    THydraulicAxis *axis = rack.AxisList().front();
    ASSERT_EQ(axis->Prox1high, ProxHigh);
    Dispatch();
    const TPosVal start = POSMSGGETVALUE(1);
    ASSERT_EQ(start, 29490);

    // The controller: enable the valve, drive it forward (the rotary gain is
    // negative), then wait until it sees the position move and the switch on.
    testenv::Child controller([start] {
        DIGMSGSETVALUE(EnableBit, dvTrue);
        ANAMSGSETVALUE(1, -4095);
        bool moved = false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const TPosVal p = POSMSGGETVALUE(1);
            moved = moved || p != start;
            if (DIGMSGGETVALUE(ProxBit) == dvTrue)
                return moved && p >= ProxLow && p <= ProxHigh ? 0 : 2;
            std::this_thread::sleep_for(1ms);
        }
        return moved ? 3 : 4;
    });

    ASSERT_TRUE(testenv::pump_until([&] { return axis->Valve().Drive == -4095; }, 30s));
    ASSERT_EQ(DIGMSGGETVALUE(EnableBit), dvTrue);

    // Tick by tick: the position climbs and the switch turns on exactly at
    // the tick whose position enters its range.
    TPosVal previous = start;
    int ticks = 0;
    bool on = false;
    while (!on && ticks < 1000) {
        rack.StepAxes(50);
        ++ticks;
        Dispatch(); // the axis shows the position and writes the switch
        const TPosVal p = POSMSGGETVALUE(1);
        on = DIGMSGGETVALUE(ProxBit) == dvTrue;
        EXPECT_EQ(on, p >= ProxLow && p <= ProxHigh) << "tick " << ticks << " at " << p;
        if (ticks > 1) {
            EXPECT_GE(p, previous) << "tick " << ticks;
        }
        EXPECT_EQ(axis->PosGauge()->Progress(), p) << "tick " << ticks;
        previous = p;
    }
    ASSERT_TRUE(on);
    EXPECT_LT(ticks, 100); // about 0.41 % of the turn per tick at full drive
    EXPECT_EQ(controller.wait(60s), 0);

    // The controller lets go: the valve closes, the axis coasts to a stop.
    ANAMSGSETVALUE(1, 0);
    ASSERT_TRUE(testenv::pump_until([&] { return axis->Valve().Drive == 0; }));
    for (int i = 0; i < 200; ++i)
        rack.StepAxes(50);
    const TPosVal rest = POSMSGGETVALUE(1);
    rack.StepAxes(50);
    EXPECT_EQ(POSMSGGETVALUE(1), rest);
}

} // namespace

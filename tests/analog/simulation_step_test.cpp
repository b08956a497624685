// Simulation time in the main window: paused, the plant stands still while
// the windows and the store go on; asked through the store (as
// `sigpost sim` does), N steps move every axis exactly as N ticks of 50 ms
// do, whatever the wall time.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QThread>
#include <QTimer>

#include <memory>

#include "analog_support.h"
#include "controls/analog_value.h"
#include "devices/bar_gauge.h"
#include "controls/hydraulic_axis.h"
#include "racks/analog_rack.h"
#include "racks/analog_value_rack.h"
#include "shell/main_window.h"
#include "shell/simulation_control.h"

using namespace analogtest;

namespace
{

// The axis arithmetic, on a copy of an axis's state.
struct AxisModel {
    uint8_t kind;
    double posSim, valveSim, gain;
    TValve valve;
    int32_t min, max;

    explicit AxisModel(const THydraulicAxis &a)
        : kind(a.AxisKind()), posSim(a.PosSim()), valveSim(a.ValveSim()), gain(a.ValveGain()), valve(a.Valve()),
          min(a.AxisMin()), max(a.AxisMax())
    {
    }
    TPosVal Tick()
    {
        valve.Compute();
        valveSim = NextValveSim(valveSim, valve.Output);
        posSim = NextPosSim(kind, posSim, valveSim, TSimulationClock::TickMs, gain);
        return TPosVal(PercentToRange(posSim, min, max));
    }
};

class SimulationTime : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ClearSettings();
        Form = std::make_unique<TMainWindow>();
        Form->MakeOpto1Click(); // starts the timer: running
        ResetValues();
    }
    void TearDown() override
    {
        Form.reset();
        Dispatch();
    }

    // Leaves a request in the store, as another program would, and runs the
    // event loop until the simulator has carried it out.
    sigpost_sim_status Ask(sigpost_sim_command command, uint32_t arg = 0)
    {
        const uint32_t serial = sigpost_sim_request(command, arg);
        EXPECT_NE(serial, 0u) << sigpost_last_error_message();
        sigpost_sim_status s{};
        EXPECT_TRUE(testenv::pump_until([&] {
            sigpost_sim_get(&s);
            return int32_t(s.done - serial) >= 0;
        }));
        return s;
    }

    std::unique_ptr<TMainWindow> Form;
};

TEST_F(SimulationTime, StepsAreExactTicksWhateverTheWallTime)
{
    ASSERT_TRUE(Form->Simulation->Answering());
    EXPECT_TRUE(Form->Simulation->Running());
    sigpost_sim_status s = Ask(SIGPOST_SIM_PAUSE);
    EXPECT_EQ(s.running, 0);
    EXPECT_FALSE(Checked(Form->StartTimer1)) << "\"Timer Run\" is the run state";
    EXPECT_FALSE(Form->Timer1->isActive());
    const uint64_t ticks = s.ticks;

    THydraulicAxis *axes[] = {Form->AnalogRack()->AxisList()[0], Form->AnalogRack()->AxisList()[1]};
    axes[0]->SetValveKind(vkServo);
    axes[1]->SetValveKind(vkServo);
    // A controller in another program opens both valves, one each way.
    testenv::Child controller([] {
        ANAMSGSETVALUE(1, 3000);
        ANAMSGSETVALUE(2, -2500);
        return 0;
    });
    ASSERT_EQ(controller.wait(), 0);
    ASSERT_TRUE(testenv::pump_until([&] { return axes[0]->Valve().Drive == 3000 && axes[1]->Valve().Drive == -2500; }));
    const TPosVal before = POSMSGGETVALUE(1);
    QThread::msleep(300); // wall time passes, the plant does not
    testenv::pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(POSMSGGETVALUE(1), before) << "paused";

    AxisModel model[] = {AxisModel(*axes[0]), AxisModel(*axes[1])};
    TPosVal expected[2] = {};
    // 20 ticks as one request of 20, then 5 as five requests of 1 with
    // wall time between them.
    s = Ask(SIGPOST_SIM_STEP, 20);
    for (int t = 0; t < 20; ++t)
        for (int a = 0; a < 2; ++a)
            expected[a] = model[a].Tick();
    EXPECT_EQ(s.ticks, ticks + 20);
    EXPECT_EQ(s.running, 0);
    EXPECT_NE(expected[0], before) << "the valve moved the axis";
    for (int a = 0; a < 2; ++a) {
        EXPECT_EQ(POSMSGGETVALUE(TObjInx(a + 1)), expected[a]) << "axis " << a + 1;
        EXPECT_EQ(axes[a]->PosSim(), model[a].posSim);
    }
    for (int n = 0; n < 5; ++n) {
        QThread::msleep(60);
        s = Ask(SIGPOST_SIM_STEP, 1);
        for (int a = 0; a < 2; ++a)
            expected[a] = model[a].Tick();
    }
    EXPECT_EQ(s.ticks, ticks + 25);
    for (int a = 0; a < 2; ++a)
        EXPECT_EQ(POSMSGGETVALUE(TObjInx(a + 1)), expected[a]) << "axis " << a + 1;

    s = Ask(SIGPOST_SIM_RUN);
    EXPECT_EQ(s.running, 1);
    EXPECT_TRUE(Checked(Form->StartTimer1));
    EXPECT_TRUE(testenv::pump_until([&] { return POSMSGGETVALUE(1) != expected[0]; })) << "running again";
}

TEST_F(SimulationTime, PausedTheWindowsAndTheStoreGoOn)
{
    Ask(SIGPOST_SIM_PAUSE);
    const int32_t elapsed = Form->ElapsedTime;
    TAnalogValue *j21 = Form->AnalogValueRack()->Control(3); // analog 4
    testenv::Child writer([] {
        ANAMSGSETVALUE(4, 1234);
        return 0;
    });
    ASSERT_EQ(writer.wait(), 0);
    EXPECT_TRUE(testenv::pump_until([&] { return j21->Gauge()->Progress() == 1234; }))
        << "a control still follows the store";
    EXPECT_EQ(Form->ElapsedTime, elapsed) << "no tick ran";
    EXPECT_NE(Form->SimStatus->text().indexOf("Paused x1"), -1) << Form->SimStatus->text().toStdString();
}

TEST_F(SimulationTime, SpeedSetsTheTickTimerAndTheMenuFollows)
{
    struct Row {
        uint32_t speed;
        int interval;
        const char *item;
    };
    for (const Row &r : {Row{10000, 5, "x10"}, Row{100, 500, "x0.1"}, Row{2500, 20, nullptr}, Row{1000, 50, "x1"}}) {
        const sigpost_sim_status s = Ask(SIGPOST_SIM_SPEED, r.speed);
        EXPECT_EQ(s.speed, r.speed);
        EXPECT_EQ(Form->Timer1->interval(), r.interval) << r.speed;
        QString checked;
        for (QAction *a : Form->SimSpeed1->actions())
            if (a->isChecked()) checked = a->text();
        EXPECT_EQ(checked, r.item ? QString(r.item) : QString()) << r.speed;
    }
    // The menu asks the same clock.
    Form->SimPause1->trigger();
    EXPECT_FALSE(Form->Simulation->Running());
    const uint64_t ticks = Form->Simulation->Clock().Ticks();
    Form->SimStep1->trigger();
    EXPECT_TRUE(testenv::pump_until([&] { return !Form->Simulation->Stepping(); }));
    EXPECT_EQ(Form->Simulation->Clock().Ticks(), ticks + 1);
    Form->SimRun1->trigger();
    EXPECT_TRUE(Checked(Form->SimRun1));
    EXPECT_TRUE(Form->Timer1->isActive());
}

} // namespace

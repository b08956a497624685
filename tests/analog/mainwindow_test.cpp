// The main window's analog side: the J21, J11 and analog racks made at
// start-up side by side, the timer stepping the axes, and the ultrasonic
// test commands of the serial menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <memory>

#include "analog_support.h"
#include "controls/analog_value.h"
#include "controls/hydraulic_axis.h"
#include "controls/ultrasonic_value.h"
#include "devices/bar_gauge.h"
#include "racks/analog_rack.h"
#include "racks/axis_editor.h"
#include "racks/ultrasonic_rack.h"
#include "racks/analog_value_rack.h"
#include "shell/main_window.h"

using namespace analogtest;

namespace
{

class MainWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ClearSettings();
        Form = std::make_unique<TMainWindow>();
        Form->MakeOpto1Click();
        if (Checked(Form->StartTimer1)) Form->StartTimer1Click(); // ticks are driven by hand
        Form->CreateAxisEditor();
        ResetValues();
    }
    void TearDown() override
    {
        Form.reset();
        Dispatch();
    }
    std::unique_ptr<TMainWindow> Form;
};

TEST_F(MainWindowTest, RacksStandSideBySide)
{
    ASSERT_TRUE(Form->AnalogValueRack());
    ASSERT_TRUE(Form->UltrasonicRack());
    ASSERT_TRUE(Form->AnalogRack());
    ASSERT_TRUE(Form->AxisEditor());
    EXPECT_FALSE(Form->AxisEditor()->isVisible());
    QWidget *j21 = Form->AnalogValueRack()->Frame();
    QWidget *j11 = Form->UltrasonicRack()->Frame();
    QWidget *ana = Form->AnalogRack()->Frame();
    EXPECT_NE(j21, Form->AnalogValueRack()); // MDI children
    EXPECT_EQ(Form->AnalogValueRack()->SubWindow()->mdiArea(), Form->MdiArea());
    EXPECT_EQ(j21->pos(), QPoint(1, 1));
    EXPECT_EQ(j11->pos(), QPoint(1 + j21->width() + 1, 1));
    EXPECT_EQ(ana->pos(), QPoint(j11->x() + j11->width() + 1, 1));
    EXPECT_FALSE(ana->isHidden());
    EXPECT_EQ(Form->AnalogRack()->size(), QSize(369, 36));
    // Each frame shows its whole client area.
    EXPECT_EQ(Form->AnalogRack()->FrameClientSize(), Form->AnalogRack()->size());
    EXPECT_EQ(Form->AnalogValueRack()->FrameClientSize(), QSize(87, 280));
    EXPECT_EQ(Form->UltrasonicRack()->FrameClientSize(), QSize(87, 140));
    // The analog rack took position indexes from 1: the counter was reset.
    EXPECT_EQ(Form->AnalogRack()->AxisList().front()->Tag(), 1);
}

TEST_F(MainWindowTest, TimerTickStepsTheAxes)
{
    THydraulicAxis *axis = Form->AnalogRack()->AxisList().front(); // akTempoII
    axis->SetValveKind(vkServo);
    ANAMSGSETVALUE(1, 4095);
    Dispatch();
    const TPosVal positions[] = {9620, 9632, 9667, 9736};
    for (TPosVal p : positions) {
        Form->Timer1Timer();
        EXPECT_EQ(POSMSGGETVALUE(1), p);
    }
    EXPECT_FALSE(Form->Timer1->isActive()); // "Timer Run" is off
}

TEST_F(MainWindowTest, UltrasonicTestCommands)
{
    TUltrasonicValue *first = Form->UltrasonicRack()->Control(0);
    Form->AddUltravalue1Click();
    EXPECT_EQ(ULTRAMSGGETVALUE(1), 1000);
    EXPECT_EQ(first->Gauge()->Progress(), 1000);
    ULTRAMSGSETVALUE(1, 65000);
    Form->AddUltravalue1Click(); // wraps at 65536
    EXPECT_EQ(ULTRAMSGGETVALUE(1), 464);

    Form->TestUltra[0]->trigger(); // "Inv Ultra strobe 1"
    EXPECT_EQ(ULTRAMSGGETSTROBE(1), dvTrue);
    EXPECT_TRUE(first->J11State());
    Form->TestUltra[7]->trigger(); // "Inv Ultra Strobe 8": the J12 lamp of the same control
    EXPECT_TRUE(first->J12State());
    Form->TestUltra1Click(Form->TestUltra[2]);
    Form->TestUltra1Click(Form->TestUltra[2]);
    EXPECT_EQ(ULTRAMSGGETSTROBE(3), dvFalse);
    EXPECT_EQ(Form->TestUltra[2]->text(), "Inv Ultra Strobe 3");
}

TEST_F(MainWindowTest, J21ShowsAnalogOneToEight)
{
    ANAMSGSETVALUE(8, 2000);
    Dispatch();
    EXPECT_EQ(Form->AnalogValueRack()->Control(7)->Gauge()->Progress(), 2000);
}

} // namespace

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
#include "controls/anaaxis.h"
#include "controls/ulaxis.h"
#include "devices/bargauge.h"
#include "racks/analrck.h"
#include "racks/editaxis.h"
#include "racks/j11rack.h"
#include "racks/j21rack.h"
#include "shell/forms.h"
#include "shell/mdiform1.h"

using namespace analogtest;

namespace
{

class MainWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ClearSettings();
        Form = std::make_unique<TForm1>();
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
    std::unique_ptr<TForm1> Form;
};

TEST_F(MainWindowTest, RacksStandSideBySide)
{
    ASSERT_TRUE(FormJ21);
    ASSERT_TRUE(FormJ11);
    ASSERT_TRUE(FormAnaRack);
    ASSERT_TRUE(DlgEditAxis);
    EXPECT_FALSE(DlgEditAxis->isVisible());
    QWidget *j21 = FormJ21->Frame();
    QWidget *j11 = FormJ11->Frame();
    QWidget *ana = FormAnaRack->Frame();
    EXPECT_NE(j21, FormJ21); // MDI children
    EXPECT_EQ(FormJ21->SubWindow()->mdiArea(), Form->MdiArea());
    EXPECT_EQ(j21->pos(), QPoint(1, 1));
    EXPECT_EQ(j11->pos(), QPoint(1 + j21->width() + 1, 1));
    EXPECT_EQ(ana->pos(), QPoint(j11->x() + j11->width() + 1, 1));
    EXPECT_FALSE(ana->isHidden());
    EXPECT_EQ(FormAnaRack->size(), QSize(369, 36));
    // Each frame shows its whole client area.
    EXPECT_EQ(FormAnaRack->FrameClientSize(), FormAnaRack->size());
    EXPECT_EQ(FormJ21->FrameClientSize(), QSize(87, 280));
    EXPECT_EQ(FormJ11->FrameClientSize(), QSize(87, 140));
    // The analog rack took position indexes from 1: the counter was reset.
    EXPECT_EQ(FormAnaRack->AxisList().front()->Tag(), 1);
}

TEST_F(MainWindowTest, TimerTickStepsTheAxes)
{
    TMsgAnaAxis *axis = FormAnaRack->AxisList().front(); // akTempoII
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
    TMsgUltraVal *first = FormJ11->Control(0);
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
    EXPECT_EQ(FormJ21->Control(7)->Gauge()->Progress(), 2000);
}

} // namespace

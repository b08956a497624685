// Forcing from the analog controls and the "Forces" window: the axis's
// position and valve, analog and ultrasonic values, a forced position that
// the axis simulation keeps writing to, and the window's rows and buttons.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <memory>

#include "analog_support.h"
#include "controls/analog_value.h"
#include "controls/force_mark.h"
#include "controls/hydraulic_axis.h"
#include "controls/ultrasonic_value.h"
#include "devices/bar_gauge.h"
#include "racks/analog_rack.h"
#include "racks/analog_value_rack.h"
#include "racks/forces_window.h"
#include "racks/ultrasonic_rack.h"
#include "shell/main_window.h"

using namespace analogtest;

namespace
{

// Sends a mouse context-menu event at (2, 2) straight to the widget and returns the last visible
// QMenu that is a direct child of it. It returns nullptr when no such menu is open after the
// event.
QMenu *OpenMenu(QWidget *w)
{
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(w, &e);
    QMenu *menu = nullptr;
    for (QMenu *m : w->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        if (m->isVisible()) menu = m;
    return menu;
}

// Matches the item by its exact text. When nothing matches it records a non-fatal failure naming
// the text and returns nullptr, so the test goes on with its other checks.
QAction *Item(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text) return a;
    ADD_FAILURE() << "no item " << text.toStdString();
    return nullptr;
}

// Answers the value dialog with the given value.
struct Answer {
    // Replaces the dialog hook with a lambda that records the title, the current value and the
    // allowed range, then returns v; std::nullopt plays a cancelled dialog. The destructor puts
    // the saved hook back, so the lambda, which holds this, is not left installed once the object
    // is gone.
    explicit Answer(std::optional<int32_t> v)
    {
        saved = TForceMark::Ask;
        TForceMark::Ask = [v, this](QWidget *, const QString &title, int32_t now, int32_t lo, int32_t hi) {
            asked = title;
            shown = now;
            range = {lo, hi};
            return v;
        };
    }
    ~Answer() { TForceMark::Ask = saved; }
    TForceMark::AskFn saved;
    QString asked;
    int32_t shown = 0;
    // Lower and upper bound passed by the control: 0..65535 for a position question, -32768..32767
    // for a valve question.
    std::pair<int32_t, int32_t> range;
};

class AnalogForces : public ::testing::Test
{
  protected:
    // Every force is dropped before the window is built, so no test starts with a value pinned by
    // an earlier one. The timer is switched off when start-up left it checked, so only explicit
    // Timer1Timer calls step the axes.
    void SetUp() override
    {
        ClearSettings();
        sigpost_unforce_all();
        Form = std::make_unique<TMainWindow>();
        Form->MakeOpto1Click();
        if (Checked(Form->StartTimer1)) Form->StartTimer1Click(); // ticks are driven by hand
        Form->show();
        ResetValues();
    }
    // Forces are dropped while the window still exists; then the window goes, and Dispatch drains
    // messages still posted to its handles.
    void TearDown() override
    {
        sigpost_unforce_all();
        Form.reset();
        Dispatch();
    }
    std::unique_ptr<TMainWindow> Form;
};

TEST_F(AnalogForces, AxisPositionForcedWhileTheSimulationWritesOn)
{
    // The first axis is on position and analog index 1, which is why the store calls below use 1.
    THydraulicAxis *axis = Form->AnalogRack()->AxisList().front();
    axis->SetValveKind(vkServo);
    QMenu *menu = OpenMenu(axis);
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, QStringList({"Force position...", "Unforce position", "Force valve...", "Unforce valve", "-",
                                  "Edit axis..."}));
    // The item asks for the editor as a right click used to (the rack's
    // answer, the editor itself, is not this test's).
    QObject::disconnect(axis, &THydraulicAxis::EditRequested, nullptr, nullptr);
    QSignalSpy edit(axis, &THydraulicAxis::EditRequested);
    Item(menu, "Edit axis...")->trigger();
    EXPECT_EQ(edit.count(), 1);
    // A third of the range above the minimum, inside the gauge; for a 620..18620 axis this is 620
    // + 6000 = 6620.
    const auto forced = TPosVal(axis->AxisMin() + (axis->AxisMax() - axis->AxisMin()) / 3); // on the gauge
    {
        Answer answer(forced);
        Item(menu, "Force position...")->trigger();
        EXPECT_EQ(answer.asked, "Force pos 1 (position)");
        // The position question offers the full 16-bit range, not the axis's own limits.
        EXPECT_EQ(answer.range, std::make_pair(0, 65535));
    }
    menu->close();
    EXPECT_EQ(POSMSGGETVALUE(1), forced);
    EXPECT_TRUE(axis->PosForceMark()->isVisible());
    EXPECT_FALSE(axis->ValveForceMark()->isVisible());

    // The simulation goes on writing the position; readers keep the forced one.
    ANAMSGSETVALUE(1, 4095);
    Dispatch();
    for (int t = 0; t < 10; ++t)
        Form->Timer1Timer();
    Dispatch();
    EXPECT_EQ(POSMSGGETVALUE(1), forced);
    EXPECT_EQ(axis->PosGauge()->Progress(), forced);
    // sigpost_force_get returns 1 for a forced signal and fills info; its written field keeps what
    // writers stored while readers saw the forced value.
    sigpost_force_info info{};
    ASSERT_EQ(sigpost_force_get(SIGPOST_FAMILY_POS, 1, &info), 1);
    const TPosVal simulated = TPosVal(PercentToRange(axis->PosSim(), axis->AxisMin(), axis->AxisMax()));
    EXPECT_EQ(info.written, simulated) << "the last position the simulation wrote";
    // Without this, a simulation that happened to write the forced value would make the checks
    // above prove nothing.
    EXPECT_NE(info.written, forced);

    // The first menu was closed, so it is opened again to reach the unforce item.
    menu = OpenMenu(axis);
    ASSERT_NE(menu, nullptr);
    Item(menu, "Unforce position")->trigger();
    menu->close();
    Dispatch();
    // Once unforced, readers get the last written value at once, without another tick.
    EXPECT_EQ(POSMSGGETVALUE(1), simulated);
    EXPECT_EQ(axis->PosGauge()->Progress(), simulated);
}

TEST_F(AnalogForces, AForcedValveDrivesTheAxis)
{
    THydraulicAxis *axis = Form->AnalogRack()->AxisList()[1];
    axis->SetValveKind(vkServo);
    {
        Answer answer(-3000);
        // Asks the valve mark's question directly instead of going through the menu.
        axis->ValveForceMark()->ForceAsked();
        // The valve question spans the whole int16 range, wider than the ±4095 a drive from the
        // store is clamped to.
        EXPECT_EQ(answer.range, std::make_pair(-32768, 32767));
    }
    Dispatch();
    EXPECT_EQ(axis->Valve().Drive, -3000) << "the axis reads the forced drive";
    EXPECT_EQ(axis->ValveGauge()->Progress(), -3000);
    ANAMSGSETVALUE(2, 0); // the controller closes the valve: held open
    Dispatch();
    EXPECT_EQ(axis->Valve().Drive, -3000);
    // Ten ticks under the forced drive must move the position even though the controller asked for
    // a closed valve.
    const TPosVal before = POSMSGGETVALUE(2);
    for (int t = 0; t < 10; ++t)
        Form->Timer1Timer();
    EXPECT_NE(POSMSGGETVALUE(2), before);
    {
        // A nullopt answer is a cancelled dialog; the force set above must stay as it was.
        Answer cancelled(std::nullopt);
        axis->ValveForceMark()->ForceAsked();
    }
    EXPECT_EQ(ANAMSGGETVALUE(2), -3000) << "a cancelled question changes nothing";
}

TEST_F(AnalogForces, AnalogAndUltrasonicValues)
{
    TAnalogValue *j21 = Form->AnalogValueRack()->Control(0); // analog 1
    {
        Answer answer(1500);
        QMenu *menu = OpenMenu(j21);
        ASSERT_NE(menu, nullptr);
        Item(menu, "Force...")->trigger();
        menu->close();
    }
    Dispatch();
    EXPECT_EQ(j21->Gauge()->Progress(), 1500);
    EXPECT_TRUE(j21->ForceMark()->isVisible());

    TUltrasonicValue *ultra = Form->UltrasonicRack()->Control(0); // channels 1 and 8
    // Channel 8 is this control's J12; the dialog should open showing its current value, 10.
    ULTRAMSGSETVALUE(8, 10);
    {
        Answer answer(4242);
        QMenu *menu = OpenMenu(ultra);
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << a->text();
        EXPECT_EQ(texts, QStringList({"Force J11...", "Unforce J11", "Force J12...", "Unforce J12"}));
        Item(menu, "Force J12...")->trigger();
        EXPECT_EQ(answer.shown, 10) << "the dialog starts at the value now";
        menu->close();
    }
    // J12's channel is 9 minus the control's tag: tag 1 gives channel 8, the one set to 10 above.
    EXPECT_EQ(ULTRAMSGGETVALUE(TObjInx(9 - ultra->Tag())), 4242);
    EXPECT_TRUE(ultra->J12ForceMark()->isVisible());
    EXPECT_FALSE(ultra->J11ForceMark()->isVisible());
    EXPECT_EQ(ultra->Gauge()->Progress(), 4242);
}

TEST_F(AnalogForces, TheForcesWindowListsAndUnforces)
{
    Form->SimForces1->trigger();
    TForcesWindow *w = Form->ForcesWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(Checked(Form->SimForces1));
    // No forces yet, so the table is empty and the unforce-all button is disabled.
    EXPECT_EQ(w->Table()->rowCount(), 0);
    EXPECT_FALSE(w->UnforceAllButton()->isEnabled());

    DIGMSGSETNAME(83, "I83 ESTOP");
    // Another process forces three signals and exits with the OR of the three results, so 0 means
    // every call returned 0.
    testenv::Child other([] {
        return sigpost_force(SIGPOST_FAMILY_DIG, 83, 1) | sigpost_force(SIGPOST_FAMILY_ANA, 3, -77) |
               sigpost_force(SIGPOST_FAMILY_POS, 2, 500);
    });
    ASSERT_EQ(other.wait(), 0);
    // The window only learns of forces made in another process by looking again, so the event loop
    // is pumped until three rows appear.
    ASSERT_TRUE(testenv::pump_until([&] { return w->Table()->rowCount() == 3; }));
    const auto cell = [&](int row, int col) { return w->Table()->item(row, col)->text(); };
    // Rows do not follow the order the forces were made in: dig 83 comes first, pos 2 second, and
    // the analog force last.
    EXPECT_EQ(cell(0, TForcesWindow::ColSignal), "dig 83");
    EXPECT_EQ(cell(0, TForcesWindow::ColName), "I83 ESTOP");
    EXPECT_EQ(cell(0, TForcesWindow::ColForced), "1");
    // Written shows what writers stored under the force; nothing has written the bit yet, so it
    // reads 0.
    EXPECT_EQ(cell(0, TForcesWindow::ColWritten), "0");
    EXPECT_EQ(cell(1, TForcesWindow::ColSignal), "pos 2");
    EXPECT_EQ(cell(2, TForcesWindow::ColForced), "-77");

    // Written values change without telling anybody: the window looks again.
    DIGMSGSETVALUE(83, 0);
    ANAMSGSETVALUE(3, 12);
    EXPECT_TRUE(testenv::pump_until([&] { return cell(2, TForcesWindow::ColWritten) == "12"; }));

    // Row 1 is pos 2; unforcing it removes just that row.
    w->UnforceButton(1)->click();
    sigpost_force_info info{};
    EXPECT_EQ(sigpost_force_get(SIGPOST_FAMILY_POS, 2, &info), 0);
    EXPECT_EQ(w->Table()->rowCount(), 2);
    w->UnforceAllButton()->click();
    // With a null buffer and size 0, the call still returns how many forces exist.
    EXPECT_EQ(sigpost_force_list(nullptr, 0), 0);
    EXPECT_EQ(w->Table()->rowCount(), 0);
    // Unforced, the analog reads back the 12 written under the force, not the forced -77.
    EXPECT_EQ(ANAMSGGETVALUE(3), 12);

    // The same action toggles the window, so a second trigger hides it and unchecks the item.
    Form->SimForces1->trigger();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(Checked(Form->SimForces1));
}

} // namespace

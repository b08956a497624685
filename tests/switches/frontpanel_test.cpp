/*
 * Drives the main window's Front Panel action and its delayed set-up timer against a switch
 * configuration written by the fixture. It checks that the panel opens as an MDI child and that
 * closing it releases the sub-window and stores the font size and placement. It also checks that
 * the second timer tick rebuilds an open panel from the file, and that the main menu's New Switch
 * opens the panel before the editor.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include "controls/digital_bit.h"
#include "panels/switch_editor.h"
#include "panels/switch_panel.h"
#include "shell/main_window.h"
#include "switchenv.h"

using namespace switchtest;

namespace
{

// Mode has two poles, and only the first is wired, to signal 12. Speed has one unwired pole.
const std::string TwoSwitches = "[Switch0]\nCaption=Mode\nPoles=2\nBitInx0=12\n"
                                "[Switch1]\nCaption=Speed\nPoles=1\n";

} // namespace

TEST_F(SwitchTest, FrontPanelOpensAnMdiChildAndReleasesIt)
{
    WriteConfig(TwoSwitches);
    TMainWindow main(QStringList{"machine"});
    ASSERT_FALSE(Checked(main.FrontPanel1));

    main.FrontPanel1->trigger();
    EXPECT_TRUE(Checked(main.FrontPanel1));
    ASSERT_NE(main.SwitchPanel(), nullptr);
    EXPECT_EQ(main.SwitchPanel()->Switches().size(), 2u);
    QMdiSubWindow *sub = main.SwitchPanel()->SubWindow();
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(main.MdiArea()->subWindowList().contains(sub));
    EXPECT_EQ(main.SwitchPanel()->windowTitle(), "Operator Panel Switches");

    // "Edit" sets the edit mode; "Move" ends it.
    main.SwitchPanel()->Edit1->trigger();
    EXPECT_TRUE(DigBitEditMode());
    main.SwitchPanel()->Edit1->trigger();
    EXPECT_FALSE(DigBitEditMode());
    main.SwitchPanel()->Edit1->trigger();
    main.SwitchPanel()->Move1->trigger();
    EXPECT_FALSE(DigBitEditMode());

    // Bigger raises the size from the default 10 to 11; that value is checked after the panel is
    // closed.
    main.SwitchPanel()->Bigger1->trigger();
    main.FrontPanel1->trigger();
    EXPECT_FALSE(Checked(main.FrontPanel1));
    EXPECT_EQ(main.SwitchPanel(), nullptr);
    // Released like the program's loop does it: deferred deletes run there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(main.MdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(ConfigValue("PanelSwitches", "FontSize"), "11");
    EXPECT_FALSE(ConfigValue("PanelSwitches", "Form").isEmpty());

    // Opened again, it comes back with the stored font size.
    main.FrontPanel1->trigger();
    ASSERT_NE(main.SwitchPanel(), nullptr);
    EXPECT_EQ(main.SwitchPanel()->FontSize(), 11);
}

TEST_F(SwitchTest, DelayedSetUpRebuildsTheOpenPanelOnce)
{
    WriteConfig(TwoSwitches);
    TMainWindow main(QStringList{"machine"});
    main.FrontPanel1->trigger();
    ASSERT_NE(main.SwitchPanel(), nullptr);
    TOperatorSwitch *first = main.SwitchPanel()->Switches().at(0);

    // A switch added to the file meanwhile appears with the delayed set-up.
    testenv::write_file("machine.cfg", TwoSwitches + "[Switch2]\nCaption=Feed\n");
    // With ElapsedTime at 1000, the first tick leaves the set-up pending and the panel unchanged,
    // and the second tick completes it.
    main.ElapsedTime = 1000;
    main.Timer1Timer();
    EXPECT_FALSE(main.DelayedSetupDone);
    EXPECT_EQ(main.SwitchPanel()->Switches().size(), 2u);
    main.Timer1Timer();
    EXPECT_TRUE(main.DelayedSetupDone);
    ASSERT_EQ(main.SwitchPanel()->Switches().size(), 3u);
    // The rebuild makes new switch objects, so the first switch's pointer differs.
    EXPECT_NE(main.SwitchPanel()->Switches().at(0), first);
}

// "New Switch" of the main menu opens the panel when it is closed, then the
// editor for the first free switch.
TEST_F(SwitchTest, NewSwitchFromTheMainMenu)
{
    // In an empty file no switch exists, so 0 is the first free number.
    WriteConfig("");
    TMainWindow main(QStringList{"machine"});
    ASSERT_FALSE(Checked(main.FrontPanel1));
    WhenModal([](TSwitchEditor &dlg) {
        EXPECT_EQ(dlg.SwitchNo, 0);
        // Row 1 is the caption. Save (Button3) writes it before OK closes the dialog, and the
        // panel shows it upper-cased.
        dlg.SetCell(1, 1, "Gear");
        dlg.Button3->click();
        dlg.OKBtn->click();
    });
    main.NewSwitch1->trigger();
    EXPECT_TRUE(Checked(main.FrontPanel1));
    ASSERT_NE(main.SwitchPanel(), nullptr);
    ASSERT_EQ(main.SwitchPanel()->Switches().size(), 1u);
    EXPECT_EQ(main.SwitchPanel()->Switches()[0]->title(), "GEAR");
}

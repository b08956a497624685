#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "panels/pnlsw.h"
#include "shell/forms.h"
#include "shell/mdiform1.h"
#include "switchenv.h"

using namespace switchtest;

namespace
{

const std::string TwoSwitches = "[Switch0]\nCaption=Mode\nPoles=2\nBitInx0=12\n"
                                "[Switch1]\nCaption=Speed\nPoles=1\n";

} // namespace

TEST_F(SwitchTest, FrontPanelOpensAnMdiChildAndReleasesIt)
{
    WriteConfig(TwoSwitches);
    TForm1 main(QStringList{"machine"});
    ASSERT_FALSE(Checked(main.FrontPanel1));

    main.FrontPanel1->trigger();
    EXPECT_TRUE(Checked(main.FrontPanel1));
    ASSERT_NE(FormPanelSwitch, nullptr);
    EXPECT_EQ(FormPanelSwitch->Switches().size(), 2u);
    QMdiSubWindow *sub = FormPanelSwitch->SubWindow();
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(main.MdiArea()->subWindowList().contains(sub));
    EXPECT_EQ(FormPanelSwitch->windowTitle(), "Operator Panel Switches");

    // "Edit" sets the main window's edit mode; "Move" ends it.
    FormPanelSwitch->Edit1->trigger();
    EXPECT_TRUE(main.EditMode);
    FormPanelSwitch->Edit1->trigger();
    EXPECT_FALSE(main.EditMode);
    FormPanelSwitch->Edit1->trigger();
    FormPanelSwitch->Move1->trigger();
    EXPECT_FALSE(main.EditMode);

    FormPanelSwitch->Bigger1->trigger();
    main.FrontPanel1->trigger();
    EXPECT_FALSE(Checked(main.FrontPanel1));
    EXPECT_EQ(FormPanelSwitch, nullptr);
    // Released like the program's loop does it: deferred deletes run there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(main.MdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(ConfigValue("PanelSwitches", "FontSize"), "11");
    EXPECT_FALSE(ConfigValue("PanelSwitches", "Form").isEmpty());

    // Opened again, it comes back with the stored font size.
    main.FrontPanel1->trigger();
    ASSERT_NE(FormPanelSwitch, nullptr);
    EXPECT_EQ(FormPanelSwitch->FontSize(), 11);
}

TEST_F(SwitchTest, DelayedSetUpRebuildsTheOpenPanelOnce)
{
    WriteConfig(TwoSwitches);
    TForm1 main(QStringList{"machine"});
    main.FrontPanel1->trigger();
    ASSERT_NE(FormPanelSwitch, nullptr);
    TPanelSwitch *first = FormPanelSwitch->Switches().at(0);

    // A switch added to the file meanwhile appears with the delayed set-up.
    testenv::write_file("machine.cfg", TwoSwitches + "[Switch2]\nCaption=Feed\n");
    main.ElapsedTime = 1000;
    main.Timer1Timer();
    EXPECT_FALSE(main.DelayedSetupDone);
    EXPECT_EQ(FormPanelSwitch->Switches().size(), 2u);
    main.Timer1Timer();
    EXPECT_TRUE(main.DelayedSetupDone);
    ASSERT_EQ(FormPanelSwitch->Switches().size(), 3u);
    EXPECT_NE(FormPanelSwitch->Switches().at(0), first);
}

// The main window's "JoyStick" command, its delayed configuration of the
// joystick window and the window's "Edit" item.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include "controls/digital_bit.h"
#include "panels/joystick_panel.h"
#include "shell/main_window.h"
#include "testenv.h"

namespace
{

// Each test builds a main window over a panelsim.ini whose section sets Sw1 to 5 and Active to 0.
class JoystickMenu : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Started without parameters: panelsim.ini is the configuration file too.
        testenv::write_file("panelsim.ini", "[JoyStick]\nSw1=5\nActive=0\n");
        main = std::make_unique<TMainWindow>();
    }
    void TearDown() override { main.reset(); }

    std::unique_ptr<TMainWindow> main;
};

TEST_F(JoystickMenu, OpenedAfterStartUpIsConfiguredAtOnceAndReleasedAgain)
{
    // Start-up set-up is marked as done, so opening the window configures it at once and Sw1 gets
    // signal 5.
    main->DelayedSetupDone = true;
    main->JoyStick1->trigger();
    ASSERT_NE(main->JoystickPanel(), nullptr);
    EXPECT_TRUE(Checked(main->JoyStick1));
    EXPECT_EQ(main->JoystickPanel()->CheckBoxSw1->Tag, 5);
    ASSERT_NE(main->JoystickPanel()->SubWindow(), nullptr);
    EXPECT_EQ(main->JoystickPanel()->SubWindow()->mdiArea(), main->MdiArea());

    // Guarded pointers turn null when their objects are deleted, which is how the test sees the
    // release.
    QPointer<TJoystickPanel> form = main->JoystickPanel();
    QPointer<QMdiSubWindow> frame = main->JoystickPanel()->SubWindow();
    // The second trigger unticks the command and closes the window.
    main->JoyStick1->trigger();
    EXPECT_FALSE(Checked(main->JoyStick1));
    // Released later, as the program's event loop would: deferred deletes
    // posted outside a running loop are run by hand here.
    ASSERT_TRUE(testenv::pump_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form.isNull() && frame.isNull();
    }));
    EXPECT_EQ(main->JoystickPanel(), nullptr);
    EXPECT_TRUE(main->MdiArea()->subWindowList().isEmpty());
    // Closing wrote the section back to panelsim.ini, including the window geometry and Sw1's
    // signal.
    const std::string ini = testenv::read_file(testenv::panelsim_home() / "panelsim.ini");
    EXPECT_NE(ini.find("FORM="), std::string::npos) << ini;
    EXPECT_NE(ini.find("SW1=5"), std::string::npos) << ini;
}

TEST_F(JoystickMenu, OpenedAtStartUpWaitsForTheTimersDelayedSetUp)
{
    // Before the delayed set-up the window opens unconfigured, so Sw1 still has signal 0.
    main->JoyStick1->trigger();
    ASSERT_NE(main->JoystickPanel(), nullptr);
    EXPECT_EQ(main->JoystickPanel()->CheckBoxSw1->Tag, 0);
    // An elapsed time of 1050 and one timer call run the delayed set-up, which also configures the
    // window already open.
    main->ElapsedTime = 1050;
    main->Timer1Timer();
    EXPECT_TRUE(main->DelayedSetupDone);
    EXPECT_EQ(main->JoystickPanel()->CheckBoxSw1->Tag, 5);
}

TEST_F(JoystickMenu, EditItemSetsTheEditMode)
{
    main->JoyStick1->trigger();
    ASSERT_NE(main->JoystickPanel(), nullptr);
    // The checkable Edit item switches the global digital bit edit mode on and off with each
    // trigger.
    main->JoystickPanel()->Edit1->trigger();
    EXPECT_TRUE(main->JoystickPanel()->Edit1->isChecked());
    EXPECT_TRUE(DigBitEditMode());
    main->JoystickPanel()->Edit1->trigger();
    EXPECT_FALSE(DigBitEditMode());
}

} // namespace

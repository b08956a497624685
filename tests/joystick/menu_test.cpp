// The main window's "JoyStick" command, its delayed configuration of the
// joystick window and the window's "Edit" item.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include "panels/unitj18.h"
#include "shell/forms.h"
#include "shell/mdiform1.h"
#include "testenv.h"

namespace
{

class JoystickMenu : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Started without parameters: panelsim.ini is the configuration file too.
        testenv::write_file("panelsim.ini", "[JoyStick]\nSw1=5\nActive=0\n");
        main = std::make_unique<TForm1>();
    }
    void TearDown() override { main.reset(); }

    std::unique_ptr<TForm1> main;
};

TEST_F(JoystickMenu, OpenedAfterStartUpIsConfiguredAtOnceAndReleasedAgain)
{
    main->DelayedSetupDone = true;
    main->JoyStick1->trigger();
    ASSERT_NE(FormJoystick, nullptr);
    EXPECT_TRUE(Checked(main->JoyStick1));
    EXPECT_EQ(FormJoystick->CheckBoxSw1->Tag, 5);
    ASSERT_NE(FormJoystick->SubWindow(), nullptr);
    EXPECT_EQ(FormJoystick->SubWindow()->mdiArea(), main->MdiArea());

    QPointer<TFormJoystick> form = FormJoystick;
    QPointer<QMdiSubWindow> frame = FormJoystick->SubWindow();
    main->JoyStick1->trigger();
    EXPECT_FALSE(Checked(main->JoyStick1));
    // Released later, as the program's event loop would: deferred deletes
    // posted outside a running loop are run by hand here.
    ASSERT_TRUE(testenv::pump_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form.isNull() && frame.isNull();
    }));
    EXPECT_EQ(FormJoystick, nullptr);
    EXPECT_TRUE(main->MdiArea()->subWindowList().isEmpty());
    const std::string ini = testenv::read_file(testenv::panelsim_home() / "panelsim.ini");
    EXPECT_NE(ini.find("FORM="), std::string::npos) << ini;
    EXPECT_NE(ini.find("SW1=5"), std::string::npos) << ini;
}

TEST_F(JoystickMenu, OpenedAtStartUpWaitsForTheTimersDelayedSetUp)
{
    main->JoyStick1->trigger();
    ASSERT_NE(FormJoystick, nullptr);
    EXPECT_EQ(FormJoystick->CheckBoxSw1->Tag, 0);
    main->ElapsedTime = 1050;
    main->Timer1Timer();
    EXPECT_TRUE(main->DelayedSetupDone);
    EXPECT_EQ(FormJoystick->CheckBoxSw1->Tag, 5);
}

TEST_F(JoystickMenu, EditItemSetsTheMainWindowsEditMode)
{
    main->JoyStick1->trigger();
    ASSERT_NE(FormJoystick, nullptr);
    FormJoystick->Edit1->trigger();
    EXPECT_TRUE(FormJoystick->Edit1->isChecked());
    EXPECT_TRUE(main->EditMode);
    FormJoystick->Edit1->trigger();
    EXPECT_FALSE(main->EditMode);
}

} // namespace

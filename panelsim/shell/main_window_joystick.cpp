// The main window's side of the J18 joystick window: "JoyStick" and the
// delayed configuration.
#include "main_window.h"

#include <QMdiSubWindow>

#include "panels/joystick_panel.h"
#include "settings/bag.h"


void TMainWindow::JoyStick1Click()
{
    if (!Checked(JoyStick1)) {
        auto *form = new TJoystickPanel(this);
        FJoystick = form;
        if (BagOpto && !BagOpto->IniFile().isEmpty()) form->SetConfigFile(BagOpto->IniFile());
        SetChecked(JoyStick1, true);
        // Opened after the start-up's delayed set-up: nobody else will
        // configure it.
        if (DelayedSetupDone) form->ConfigureJoystick();
        form->BringToFront();
        return;
    }
    SetChecked(JoyStick1, false);
    if (!FJoystick) return;
    // Released once its pending events are handled; the form goes before its
    // frame, so it stores its placement from a whole frame.
    if (QMdiSubWindow *sub = FJoystick->SubWindow())
        connect(FJoystick, &QObject::destroyed, sub, &QObject::deleteLater);
    FJoystick->deleteLater();
}

void TMainWindow::ConfigureJoystick()
{
    if (FJoystick) FJoystick->ConfigureJoystick();
}

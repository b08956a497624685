// The main window's side of the J18 joystick window: "JoyStick" and the
// delayed configuration.
#include "mdiform1.h"

#include <QMdiSubWindow>

#include "forms.h"
#include "panels/unitj18.h"

void TForm1::JoyStick1Click()
{
    if (!Checked(JoyStick1)) {
        auto *form = new TFormJoystick(this);
        SetChecked(JoyStick1, true);
        // Opened after the start-up's delayed set-up: nobody else will
        // configure it.
        if (DelayedSetupDone) form->ConfigureJoystick();
        form->BringToFront();
        return;
    }
    SetChecked(JoyStick1, false);
    if (!FormJoystick) return;
    // Released once its pending events are handled; the form goes before its
    // frame, so it stores its placement from a whole frame.
    if (QMdiSubWindow *sub = FormJoystick->SubWindow())
        connect(FormJoystick, &QObject::destroyed, sub, &QObject::deleteLater);
    FormJoystick->deleteLater();
}

void TForm1::ConfigureJoystick()
{
    if (FormJoystick) FormJoystick->ConfigureJoystick();
}

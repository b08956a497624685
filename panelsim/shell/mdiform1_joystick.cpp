// The main window's side of the J18 joystick window: "JoyStick" and the
// delayed configuration.
#include "mdiform1.h"

void TForm1::JoyStick1Click() {}

void TForm1::ConfigureJoystick() {}

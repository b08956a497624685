// The simulator's windows and controls by the names scenarios give them
// ("LCD", "keys", "J3 50 ribbon", a switch's caption), for the steps that
// click in them or take their picture.
#pragma once

#include <string>
#include <vector>

#include "mesdefs.h"

class QWidget;
class TMainWindow;
class TDigitalBit;
class TOperatorSwitch;

// Every window name, as documented; case does not matter.
std::vector<std::string> WindowNames();
bool IsWindowName(const std::string &name);

// The window of that name in the running simulator, or null when it is not
// open (a rack the machine configuration leaves inactive, the front panel
// while it is closed).
QWidget *FindWindow(const TMainWindow &main, const std::string &name);

// The first visible bit control that shows the digital signal, or null.
TDigitalBit *FindBitControl(TObjInx index);

// The front-panel switch with that caption (case does not matter), or null.
TOperatorSwitch *FindSwitch(const TMainWindow &main, const std::string &caption);
// The pole of a switch with that text (case does not matter), or -1.
int FindPole(const TOperatorSwitch &sw, const std::string &text);

// The main window's analog side: the J21, J11 and analog racks, the axis
// simulation step of each timer tick, the axis editor and the ultrasonic
// test commands of the "Com&Port" menu.
#include "mdiform1.h"

void TForm1::MakeJRacks(int &) {}

void TForm1::MakeAnaRack(int) {}

void TForm1::StepAxes(int) {}

void TForm1::CreateAxisEditor() {}

void TForm1::AddUltravalue1Click() {}

void TForm1::TestUltra1Click(QAction *) {}

// The main window's side of the operator panel switches: "Front Panel", the
// delayed rebuild and the switch editor dialog.
#include "mdiform1.h"

void TForm1::FrontPanel1Click() {}

void TForm1::RebuildFrontPanel() {}

void TForm1::CreateSwitchEditor() {}

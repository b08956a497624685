// The main window's connector ribbons: the connector items of "&Show Hide",
// the opto racks of the active connectors, opening and closing a rack, and
// lining the racks up.
#include "mdiform1.h"

void TForm1::BuildRibbonItems() {}

void TForm1::MakeOptoRacks(int &) {}

void TForm1::ShowJxxClick(QAction *) {}

void TForm1::Arrange1Click() {}

void TForm1::StoreRibbonMarks() {}

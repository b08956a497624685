// The main window's serial link: the serial port component, the "Com&Port"
// menu, the transmit step of each timer tick, the Tx data window and the port
// settings dialog.
#include "mdiform1.h"

void TForm1::CreateMSComm1() {}

void TForm1::LoadComSettings() {}

void TForm1::PollComOut() {}

void TForm1::CloseComPort() {}

void TForm1::CreateTxdataWindow() {}

void TForm1::CreateSerialSettingsDialog() {}

void TForm1::Open1Click() {}

void TForm1::Close1Click() {}

void TForm1::Config1Click() {}

void TForm1::Testmessage1Click() {}

void TForm1::MSComm1Receive(QObject *, int) {}

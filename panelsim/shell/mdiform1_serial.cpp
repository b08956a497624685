// The main window's serial link: the serial port component, the "Com&Port"
// menu, the transmit step of each timer tick, the Tx data window and the port
// settings dialog.  The routines themselves live in TComLink.
#include "mdiform1.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>

#include "serial/comlink.h"
#include "serial/config.h"
#include "serial/mscomm.h"
#include "serial/txdata.h"

void TForm1::CreateMSComm1()
{
    MSComm1 = new TMSComm(this);
    ComLink = new TComLink(*MSComm1, Open1, Close1, *BagComPort, this);
    MSComm1->OnReceive = [this](TMSComm *sender, uint16_t count) { MSComm1Receive(sender, count); };
    // Where the port opened (the peer end of a pseudo-terminal), or why not.
    connect(ComLink, &TComLink::Status, this,
            [this](const QString &text) { statusBar()->showMessage(text); });
}

void TForm1::LoadComSettings()
{
    ComLink->LoadComSettings();
}

void TForm1::PollComOut()
{
    ComLink->PollComOut();
}

void TForm1::CloseComPort()
{
    MSComm1->Close();
}

void TForm1::CreateTxdataWindow()
{
    auto *form = new TFormTxdata;
    QMdiSubWindow *sub = MdiArea()->addSubWindow(form);
    sub->resize(435, 300);
    sub->show();
}

void TForm1::CreateSerialSettingsDialog()
{
    auto *dialog = new TfrmSettings(this);
    dialog->hide();
}

void TForm1::Open1Click()
{
    ComLink->Open1Click();
}

void TForm1::Close1Click()
{
    ComLink->Close1Click();
}

void TForm1::Config1Click()
{
    ComLink->Config1Click();
}

void TForm1::Testmessage1Click()
{
    ComLink->Testmessage1Click();
}

void TForm1::MSComm1Receive(QObject *Sender, int Count)
{
    auto *comm = qobject_cast<TMSComm *>(Sender);
    ComLink->MSComm1Receive(comm ? comm : MSComm1, static_cast<uint16_t>(Count));
}

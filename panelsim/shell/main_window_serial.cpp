// The main window's serial link: the serial port component, the "Com&Port"
// menu, the transmit step of each timer tick, the Tx data window and the port
// settings dialog.  The routines themselves live in TSerialLink.
#include "main_window.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>

#include "serial/serial_link.h"
#include "serial/port_settings_dialog.h"
#include "serial/serial_port.h"
#include "serial/tx_data_window.h"

void TMainWindow::CreateSerialPort()
{
    SerialPort = new TSerialPort(this);
    SerialLink = new TSerialLink(*SerialPort, Open1, Close1, *BagComPort, this);
    SerialPort->OnReceive = [this](TSerialPort *sender, uint16_t count) { SerialPortReceive(sender, count); };
    // Where the port opened (the peer end of a pseudo-terminal), or why not.
    connect(SerialLink, &TSerialLink::Status, this,
            [this](const QString &text) { statusBar()->showMessage(text); });
}

void TMainWindow::LoadComSettings()
{
    SerialLink->LoadComSettings();
}

void TMainWindow::PollComOut()
{
    SerialLink->PollComOut();
}

void TMainWindow::CloseComPort()
{
    SerialPort->Close();
}

void TMainWindow::CreateTxdataWindow()
{
    auto *form = new TTxDataWindow;
    FTxData = form;
    SerialLink->SetTxDataWindow(form);
    QMdiSubWindow *sub = MdiArea()->addSubWindow(form);
    sub->resize(435, 300);
    sub->show();
}

void TMainWindow::CreateSerialSettingsDialog()
{
    auto *dialog = new TPortSettingsDialog(this);
    FPortSettings = dialog;
    SerialLink->SetSettingsDialog(dialog);

    dialog->hide();
}

void TMainWindow::Open1Click()
{
    SerialLink->Open1Click();
}

void TMainWindow::Close1Click()
{
    SerialLink->Close1Click();
}

void TMainWindow::Config1Click()
{
    SerialLink->Config1Click();
}

void TMainWindow::Testmessage1Click()
{
    SerialLink->Testmessage1Click();
}

void TMainWindow::SerialPortReceive(QObject *Sender, int Count)
{
    auto *comm = qobject_cast<TSerialPort *>(Sender);
    SerialLink->SerialPortReceive(comm ? comm : SerialPort, static_cast<uint16_t>(Count));
}

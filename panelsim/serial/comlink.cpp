/*
 * Links the serial port component to the program's byte queues. PollComOut drains the out-queue
 * into the port while it is open, or into the transmit-data form while it is not, and
 * MSComm1Receive pushes every received byte into the in-queue. Whether the port counts as open is
 * kept in the enabled state of the Open and Close actions. The settings bag stores that flag with
 * the line settings, and each menu handler saves at once.
 */
#include "comlink.h"

#include <QAction>
#include <QComboBox>
#include <QPointer>

#include "config.h"
#include "mscomm.h"
#include "settings/inikeys.h"
#include "settings/ubag.h"
#include "shell/forms.h"
#include "sigpost.h"
#include "txdata.h"

namespace keys = inikeys::Comport;

TComLink::TComLink(TMSComm &comm, QAction *open1, QAction *close1, TBag &bagComPort, QObject *parent)
    : QObject(parent), MSComm1(comm), Open1(open1), Close1(close1), BagComPort(bagComPort)
{
    // The component may outlive the link (both are children of the main window).
    MSComm1.OnReceive = [self = QPointer<TComLink>(this)](TMSComm *sender, uint16_t count) {
        if (self) self->MSComm1Receive(sender, count);
    };
}

// The Close action is enabled while the user has chosen the port open, whether or not the device
// actually opened, so this reports the choice and not the device state.
bool TComLink::PortRecordedOpen() const
{
    return Close1->isEnabled();
}

// The outcome goes out through Status; a failed open on port 0, the dialog's "(none)" entry,
// reports nothing.
void TComLink::OpenPort()
{
    const uint8_t port = MSComm1.Port();
    if (MSComm1.Open()) {
        const QString where = MSComm1.DevicePath();
        emit Status(QStringLiteral("COM%1 open on %2").arg(port).arg(where));
    } else if (port != 0) {
        emit Status(QStringLiteral("COM%1: %2").arg(port).arg(MSComm1.Error));
    }
}

// Closing first puts the stored port and line settings in place before any reopen; each key falls
// back to the component's current value, so a missing key changes nothing.
void TComLink::LoadComSettings()
{
    MSComm1.Close();
    MSComm1.SetPort(static_cast<uint8_t>(BagComPort.ReadInteger(keys::Port, MSComm1.Port())));
    // Any stored ordinal reaches the component unchanged.
    MSComm1.SetBaudRate(static_cast<TBaudRate>(BagComPort.ReadInteger(keys::BaudRate, MSComm1.BaudRate())));
    MSComm1.SetParityBits(
        static_cast<TParityBits>(BagComPort.ReadInteger(keys::ParityBits, MSComm1.ParityBits())));
    MSComm1.SetDataBits(static_cast<TDataBits>(BagComPort.ReadInteger(keys::DataBits, MSComm1.DataBits())));
    MSComm1.SetStopBits(static_cast<TStopBits>(BagComPort.ReadInteger(keys::StopBits, MSComm1.StopBits())));
    MSComm1.SetFlowControl(
        static_cast<TFlowControl>(BagComPort.ReadInteger(keys::FlowControl, MSComm1.FlowControl())));
    // The stored flag sets both actions before OpenPort runs, so an open that fails still leaves
    // the port marked open, and the next load tries again.
    const bool open = BagComPort.ReadBool(keys::Open, Close1->isEnabled());
    Close1->setEnabled(open);
    Open1->setEnabled(!open);
    if (open) OpenPort();
}

void TComLink::SaveComSettings()
{
    BagComPort.WriteBool(keys::Open, Close1->isEnabled());
    BagComPort.WriteInteger(keys::Port, MSComm1.Port());
    BagComPort.WriteInteger(keys::BaudRate, MSComm1.BaudRate());
    BagComPort.WriteInteger(keys::ParityBits, MSComm1.ParityBits());
    BagComPort.WriteInteger(keys::DataBits, MSComm1.DataBits());
    BagComPort.WriteInteger(keys::StopBits, MSComm1.StopBits());
    BagComPort.WriteInteger(keys::FlowControl, MSComm1.FlowControl());
    BagComPort.Save();
}

void TComLink::PollComOut()
{
    const bool open = !Open1->isEnabled();
    // While earlier bytes still wait for the port, later ones stay in the
    // out-queue: the link never takes more than the port carries.
    if (open && MSComm1.TxWaiting() > 0) return;
    uint8_t buffer[PollChunk];
    int n = 0;
    // At most PollChunk values are taken per call, stopping early when COMMSGTESTGETOUTVALUE
    // reports true.
    while (n < PollChunk && !COMMSGTESTGETOUTVALUE())
        buffer[n++] = static_cast<uint8_t>(COMMSGGETOUTVALUE());
    if (n == 0) return;
    // Values already taken from the out-queue are dropped when the port is closed and no
    // transmit-data form exists.
    if (open)
        MSComm1.Write(buffer, static_cast<uint16_t>(n));
    else if (FormTxdata)
        FormTxdata->AddText(buffer, n);
}

void TComLink::MSComm1Receive(TMSComm *Sender, uint16_t Count)
{
    uint8_t buffer[ReceiveBuffer];
    const uint16_t n = Sender->Read(buffer, std::min<uint16_t>(Count, ReceiveBuffer));
    for (uint16_t i = 0; i < n; ++i)
        COMMSGSETINVALUE(static_cast<TLCDData>(buffer[i]));
}

void TComLink::Open1Click()
{
    OpenPort();
    // The actions switch whatever OpenPort achieved, and the choice is saved at once.
    Open1->setEnabled(false);
    Close1->setEnabled(true);
    SaveComSettings();
}

void TComLink::Close1Click()
{
    MSComm1.Close();
    Close1->setEnabled(false);
    Open1->setEnabled(true);
    SaveComSettings();
}

void TComLink::Config1Click()
{
    // Reloading closes and possibly reopens the port, so the lists show what was last saved.
    LoadComSettings();
    TfrmSettings *dlg = frmSettings;
    if (!dlg) return;
    dlg->cboPort->setEnabled(Open1->isEnabled());
    dlg->cboPort->setCurrentIndex(MSComm1.Port());
    dlg->cboBaud->setCurrentIndex(MSComm1.BaudRate());
    dlg->cboData->setCurrentIndex(MSComm1.DataBits());
    dlg->cboParity->setCurrentIndex(MSComm1.ParityBits());
    dlg->cboStop->setCurrentIndex(MSComm1.StopBits());
    dlg->cboFlow->setCurrentIndex(MSComm1.FlowControl());
    dlg->ShowDevice(MSComm1.DevicePath());
    dlg->exec();

    // A list without a selection (a stored value outside its range) leaves
    // its property as it was.
    if (dlg->cboPort->currentIndex() >= 0)
        MSComm1.SetPort(static_cast<uint8_t>(dlg->cboPort->currentIndex()));
    // Returns the list's index when it lies between 0 and the highest enumerator given, else -1 so
    // that the setting stays as it was; the index is used directly as the enum ordinal.
    const auto pick = [](const QComboBox *box, int max) {
        const int i = box->currentIndex();
        return i >= 0 && i <= max ? i : -1;
    };
    if (const int i = pick(dlg->cboBaud, br256000); i >= 0) MSComm1.SetBaudRate(static_cast<TBaudRate>(i));
    if (const int i = pick(dlg->cboParity, pbSpace); i >= 0)
        MSComm1.SetParityBits(static_cast<TParityBits>(i));
    if (const int i = pick(dlg->cboData, dbEight); i >= 0) MSComm1.SetDataBits(static_cast<TDataBits>(i));
    if (const int i = pick(dlg->cboStop, sbTwo); i >= 0) MSComm1.SetStopBits(static_cast<TStopBits>(i));
    if (const int i = pick(dlg->cboFlow, fcXONXOFF); i >= 0)
        MSComm1.SetFlowControl(static_cast<TFlowControl>(i));
    // The lists are read and saved whether the dialog was accepted or closed.
    SaveComSettings();
}

void TComLink::Testmessage1Click()
{
    static constexpr uint8_t Message[] = {'M', 'e', 's', 's', 'a', 'g', 'e'};
    // This value goes through the out-queue and reaches the port only on a later PollComOut, while
    // the message bytes are written straight to the component.
    COMMSGSETOUTVALUE(97);
    MSComm1.Write(Message, 6);
    for (const char c : {98, 10, 99, 10})
        COMMSGSETOUTVALUE(c);
}

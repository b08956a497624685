/*
 * Moves bytes between the controller program's serial queues and the port component. PollComOut
 * drains the out-queue, either to the port or, while the menu records the port closed, to the Tx
 * data window. SerialPortReceive feeds received bytes into the in-queue through Deliver. Bytes
 * that a full in-queue refuses are kept in FHeld, and the FRetry timer calls Retry every RetryMs
 * until nothing is held or waiting, which ends the "behind" status. LoadComSettings and
 * SaveComSettings move the port properties and the open flag between the port and the bag, and
 * each menu handler saves after it changes something.
 */
#include "serial_link.h"

#include <QAction>
#include <QComboBox>
#include <QPointer>
#include <QTimer>

#include "port_settings_dialog.h"
#include "serial_port.h"
#include "settings/ini_keys.h"
#include "settings/bag.h"
#include "sigpost.h"
#include "tx_data_window.h"

namespace keys = ini_keys::Comport;

TSerialLink::TSerialLink(TSerialPort &comm, QAction *open1, QAction *close1, TBag &bagComPort, QObject *parent)
    : QObject(parent), SerialPort(comm), Open1(open1), Close1(close1), BagComPort(bagComPort),
      FRetry(new QTimer(this))
{
    // Only Deliver starts this timer and only Retry stops it, so it runs exactly while received
    // bytes are held or the in-queue still has bytes in it.
    FRetry->setInterval(RetryMs);
    connect(FRetry, &QTimer::timeout, this, &TSerialLink::Retry);
    // The component may outlive the link (both are children of the main window).
    SerialPort.OnReceive = [self = QPointer<TSerialLink>(this)](TSerialPort *sender, uint16_t count) {
        // The QPointer becomes null once the link is destroyed, so a later receive notification
        // does nothing.
        if (self) self->SerialPortReceive(sender, count);
    };
}

bool TSerialLink::PortRecordedOpen() const
{
    // This reads the menu state, not the component: Close stays enabled after Open1Click even when
    // the open itself failed.
    return Close1->isEnabled();
}

QString TSerialLink::OpenText() const
{
    // For port 3 the text is "COM3 open on " followed by the device path.
    return QStringLiteral("COM%1 open on %2").arg(SerialPort.Port()).arg(SerialPort.DevicePath());
}

void TSerialLink::OpenPort()
{
    // Port 0 makes Open return false without setting Error, so no status is sent for it; any other
    // failure reports the driver's text.
    const uint8_t port = SerialPort.Port();
    if (SerialPort.Open()) {
        emit Status(OpenText());
    } else if (port != 0) {
        emit Status(QStringLiteral("COM%1: %2").arg(port).arg(SerialPort.Error));
    }
}

void TSerialLink::LoadComSettings()
{
    // While the port is closed the setters below only store their values, and OpenPort then
    // applies all of them together.
    SerialPort.Close();
    // Each key falls back to the component's current value, so a missing entry leaves that
    // property unchanged.
    SerialPort.SetPort(static_cast<uint8_t>(BagComPort.ReadInteger(keys::Port, SerialPort.Port())));
    // Any stored ordinal reaches the component unchanged.
    SerialPort.SetBaudRate(static_cast<TBaudRate>(BagComPort.ReadInteger(keys::BaudRate, SerialPort.BaudRate())));
    SerialPort.SetParityBits(
        static_cast<TParityBits>(BagComPort.ReadInteger(keys::ParityBits, SerialPort.ParityBits())));
    SerialPort.SetDataBits(static_cast<TDataBits>(BagComPort.ReadInteger(keys::DataBits, SerialPort.DataBits())));
    SerialPort.SetStopBits(static_cast<TStopBits>(BagComPort.ReadInteger(keys::StopBits, SerialPort.StopBits())));
    SerialPort.SetFlowControl(
        static_cast<TFlowControl>(BagComPort.ReadInteger(keys::FlowControl, SerialPort.FlowControl())));
    // The open flag defaults to the menu's current record; the two setEnabled calls then leave
    // exactly one of Open and Close enabled.
    const bool open = BagComPort.ReadBool(keys::Open, Close1->isEnabled());
    Close1->setEnabled(open);
    Open1->setEnabled(!open);
    if (open) OpenPort();
}

void TSerialLink::SaveComSettings()
{
    // The menu's record is what gets saved, so a port that failed to open is saved as open and is
    // tried again at the next load.
    BagComPort.WriteBool(keys::Open, Close1->isEnabled());
    BagComPort.WriteInteger(keys::Port, SerialPort.Port());
    BagComPort.WriteInteger(keys::BaudRate, SerialPort.BaudRate());
    BagComPort.WriteInteger(keys::ParityBits, SerialPort.ParityBits());
    BagComPort.WriteInteger(keys::DataBits, SerialPort.DataBits());
    BagComPort.WriteInteger(keys::StopBits, SerialPort.StopBits());
    BagComPort.WriteInteger(keys::FlowControl, SerialPort.FlowControl());
    BagComPort.Store();
}

void TSerialLink::PollComOut()
{
    const bool open = !Open1->isEnabled();
    // While earlier bytes still wait for the port, later ones stay in the
    // out-queue: the link never takes more than the port carries.
    if (open && SerialPort.TxWaiting() > 0) return;
    // At most PollChunk (100) bytes move per tick, and an empty out-queue emits nothing.
    uint8_t buffer[PollChunk];
    const int n = int(sigpost_queue_read(SIGPOST_QUEUE_COM_OUT, buffer, PollChunk));
    if (n == 0) return;
    if (open)
        SerialPort.Write(buffer, static_cast<uint16_t>(n));
    else if (FTxData)
        FTxData->AddText(buffer, n);
    // This is emitted for both destinations, and also while the port is closed and no Tx data
    // window is set.
    emit Transmitted(QByteArray(reinterpret_cast<const char *>(buffer), n));
}

void TSerialLink::SerialPortReceive(TSerialPort *Sender, uint16_t Count)
{
    // Taking nothing ends the port's round; Retry goes on once there is room.
    if (!DeliverHeld()) return;
    uint8_t buffer[ReceiveBuffer];
    // If 3000 bytes are waiting, 1024 are read; the port raises OnReceive again for as long as its
    // queue keeps shrinking.
    const uint16_t n = Sender->Read(buffer, std::min<uint16_t>(Count, ReceiveBuffer));
    Deliver(buffer, n);
}

bool TSerialLink::Deliver(const uint8_t *bytes, size_t count)
{
    // sigpost_queue_write returns how many bytes it took. The rest is held only when the short
    // write comes with SIGPOST_EFULL; with any other error code the call still returns true.
    const size_t taken = sigpost_queue_write(SIGPOST_QUEUE_COM_IN, bytes, count);
    if (taken < count) {
        if (sigpost_last_error() == SIGPOST_EFULL) {
            // The rest is appended after any earlier held bytes, which keeps arrival order: if 100
            // bytes are offered and 40 taken, bytes 40..99 go to the end of FHeld.
            FHeld.insert(FHeld.end(), bytes + taken, bytes + count);
            // The status text goes out once per behind period; only Retry clears FBehind.
            if (!FBehind) {
                FBehind = true;
                emit Status(QStringLiteral("COM%1: the controller is not keeping up; "
                                           "the line waits until it takes the received bytes")
                                .arg(SerialPort.Port()));
            }
            FRetry->start();
            return false;
        }
    }
    return true;
}

bool TSerialLink::DeliverHeld()
{
    if (FHeld.empty()) return true;
    std::vector<uint8_t> held;
    // FHeld is swapped into a local first because Deliver appends whatever still does not fit to
    // FHeld, which would otherwise be the vector being read.
    held.swap(FHeld);
    return Deliver(held.data(), held.size());
}

void TSerialLink::Retry()
{
    // Bytes are read from the port only after every held byte has gone in, which keeps the order.
    // The loop stops at the first block that is refused, and that block is then held.
    if (DeliverHeld() && SerialPort.IsOpen()) {
        uint8_t buffer[ReceiveBuffer];
        while (const uint16_t n = SerialPort.Read(buffer, ReceiveBuffer))
            if (!Deliver(buffer, n)) break;
    }
    // "Behind" lasts until the controller has taken everything, so that a
    // controller that keeps falling behind does not make the line flicker.
    if (!FHeld.empty() || sigpost_queue_length(SIGPOST_QUEUE_COM_IN) > 0) return;
    // The timer stops and the status returns to the open text only when nothing is held and the
    // in-queue is empty.
    FRetry->stop();
    FBehind = false;
    if (SerialPort.IsOpen()) emit Status(OpenText());
}

void TSerialLink::Open1Click()
{
    // The menu records the port as open even if OpenPort failed; the status line shows why.
    OpenPort();
    Open1->setEnabled(false);
    Close1->setEnabled(true);
    SaveComSettings();
}

void TSerialLink::Close1Click()
{
    SerialPort.Close();
    Close1->setEnabled(false);
    Open1->setEnabled(true);
    SaveComSettings();
}

void TSerialLink::Config1Click()
{
    // Reloading first makes the dialog start from the stored settings; this also closes the port
    // and reopens it if the bag says it is open.
    LoadComSettings();
    TPortSettingsDialog *dlg = FSettings;

    if (!dlg) return;
    // The port number can be changed only while the port is recorded closed.
    dlg->cboPort->setEnabled(Open1->isEnabled());
    // Each list's index is the property's ordinal; for example, br9600 preselects index 6.
    dlg->cboPort->setCurrentIndex(SerialPort.Port());
    dlg->cboBaud->setCurrentIndex(SerialPort.BaudRate());
    dlg->cboData->setCurrentIndex(SerialPort.DataBits());
    dlg->cboParity->setCurrentIndex(SerialPort.ParityBits());
    dlg->cboStop->setCurrentIndex(SerialPort.StopBits());
    dlg->cboFlow->setCurrentIndex(SerialPort.FlowControl());
    dlg->ShowDevice(SerialPort.DevicePath());
    // The result of exec is not checked, so the selections are taken whether the dialog was
    // accepted or cancelled.
    dlg->exec();

    // A list without a selection (a stored value outside its range) leaves
    // its property as it was.
    if (dlg->cboPort->currentIndex() >= 0)
        SerialPort.SetPort(static_cast<uint8_t>(dlg->cboPort->currentIndex()));
    // pick returns the index only within 0..max, where max is the property's last enumerator, and
    // -1 otherwise. A baud index of 13 is past br256000 (12), so the baud rate stays as it was.
    const auto pick = [](const QComboBox *box, int max) {
        const int i = box->currentIndex();
        return i >= 0 && i <= max ? i : -1;
    };
    if (const int i = pick(dlg->cboBaud, br256000); i >= 0) SerialPort.SetBaudRate(static_cast<TBaudRate>(i));
    if (const int i = pick(dlg->cboParity, pbSpace); i >= 0)
        SerialPort.SetParityBits(static_cast<TParityBits>(i));
    if (const int i = pick(dlg->cboData, dbEight); i >= 0) SerialPort.SetDataBits(static_cast<TDataBits>(i));
    if (const int i = pick(dlg->cboStop, sbTwo); i >= 0) SerialPort.SetStopBits(static_cast<TStopBits>(i));
    if (const int i = pick(dlg->cboFlow, fcXONXOFF); i >= 0)
        SerialPort.SetFlowControl(static_cast<TFlowControl>(i));
    SaveComSettings();
}

void TSerialLink::Testmessage1Click()
{
    static constexpr uint8_t Message[] = {'M', 'e', 's', 's', 'a', 'g', 'e'};
    // The value 97 goes through COMMSGSETOUTVALUE and Message is written straight to the port,
    // skipping the out-queue; then 98, 10, 99 and 10 follow through the macro.
    COMMSGSETOUTVALUE(97);
    SerialPort.Write(Message, 6);
    for (const char c : {98, 10, 99, 10})
        COMMSGSETOUTVALUE(c);
}

void TSerialLink::SetTxDataWindow(TTxDataWindow *window)
{
    // Held as a QPointer, so this becomes null if the window is destroyed and PollComOut then
    // skips it.
    FTxData = window;
}

void TSerialLink::SetSettingsDialog(TPortSettingsDialog *dialog)
{
    // Held as a QPointer, so Config1Click returns after reloading the settings once the dialog is
    // gone.
    FSettings = dialog;
}

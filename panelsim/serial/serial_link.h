// The serial link of the main window: it connects the controller program's
// serial queues of the signal store to the port component SerialPort, or to the
// Tx data window while no port is open, and keeps the port settings in
// section "Comport" of the configuration file.  The main window owns one and
// runs its routines from the "Com&Port" menu, its timer and the port's
// receive event.
//
// Whether the port is open is recorded, as the menu shows it, by which of
// "&Open" and "&Close" is enabled; that record, not the component, decides
// where transmitted bytes go.
//
// Received bytes are never dropped: when the in-queue is full, the link stops
// taking bytes from the port until the controller program has made room, so
// the port's queue fills and the line's own flow control holds the sender
// back; the status line says so while it lasts.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <QString>

#include <cstdint>
#include <vector>

class QAction;
class QTimer;
class TBag;
class TPortSettingsDialog;
class TSerialPort;
class TTxDataWindow;

class TSerialLink : public QObject
{
    Q_OBJECT
  public:
    // Bytes moved from the out-queue per timer tick, and the receive buffer.
    static constexpr int PollChunk = 100;
    static constexpr int ReceiveBuffer = 1024;
    // How often held bytes try the in-queue again.
    static constexpr int RetryMs = 10;

    TSerialLink(TSerialPort &comm, QAction *open1, QAction *close1, TBag &bagComPort, QObject *parent = nullptr);

    // Applies the settings held in the bag to the port, opening it if they
    // say it was open.
    void LoadComSettings();
    void SaveComSettings();
    // One timer tick of the transmit path.
    void PollComOut();
    void SerialPortReceive(TSerialPort *Sender, uint16_t Count);

    void Open1Click();
    void Close1Click();
    void Config1Click();
    void Testmessage1Click();

    bool PortRecordedOpen() const;

    // Where the out-queue goes while the port is closed, and the dialog
    // "Con&fig" shows (neither owned; either may be missing).
    void SetTxDataWindow(TTxDataWindow *window);
    void SetSettingsDialog(TPortSettingsDialog *dialog);

    // Received bytes waiting for room in the in-queue.
    size_t HeldBytes() const { return FHeld.size(); }

  signals:
    // Where the port was opened (a pseudo-terminal's peer end), why it did
    // not open, or that the controller is not keeping up with the line; for
    // the main window's status line.
    void Status(const QString &text);
    // Bytes the controller sent, as they were taken from the out-queue
    // (to the port or to the Tx data window).
    void Transmitted(const QByteArray &bytes);

  private:
    void OpenPort();
    QString OpenText() const;
    // Puts bytes into the in-queue in order; what does not fit is held.
    // Returns false when the in-queue is full.
    bool Deliver(const uint8_t *bytes, size_t count);
    bool DeliverHeld();
    // While behind: moves the held bytes, then what waits in the port.
    void Retry();

    TSerialPort &SerialPort;
    QAction *Open1;
    QAction *Close1;
    TBag &BagComPort;
    QPointer<TTxDataWindow> FTxData;
    QPointer<TPortSettingsDialog> FSettings;
    std::vector<uint8_t> FHeld;
    QTimer *FRetry;
    bool FBehind = false; // the status line says the controller is behind
};

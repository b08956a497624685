// TSerialPort: the serial port component.  It opens port COM<Port> through the
// communications driver, applies the line settings, writes and reads blocks
// of bytes, turns the driver's notifications into events and the driver's
// error codes into texts.  It never raises: failures end up in Error and,
// while the port is open, in OnError.
//
// Write never blocks the program.  Bytes that do not fit into the driver's
// transmit queue wait inside the component, in order, and go out as room
// appears; a block still waiting after TxTimeout seconds is handed to the
// driver anyway, which drops what it cannot queue and reports "Transmit
// buffer overflow." through the error check.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "comm_device.h"

class QTimer;

enum TBaudRate : uint8_t {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br128000,
    br256000
};
enum TParityBits : uint8_t { pbNone, pbOdd, pbEven, pbMark, pbSpace };
enum TDataBits : uint8_t { dbFour, dbFive, dbSix, dbSeven, dbEight };
enum TStopBits : uint8_t { sbOne, sbOnePointFive, sbTwo };
enum TFlowControl : uint8_t { fcNone, fcRTSCTS, fcXONXOFF };
enum TCommEvent : uint8_t {
    ceRxChar,
    ceRxFlag,
    ceTxEmpty,
    ceCts,
    ceDsr,
    cdRlsd,
    ceBreak,
    ceErr,
    ceRing,
    cePErr,
    ceCtss,
    ceDummy,
    ceRlsds
};
// A set of TCommEvent, member n in bit n: the driver's event mask as is.
using TCommEvents = uint16_t;

class TSerialPort;
using TNotifyCommEventEvent = std::function<void(TSerialPort *Sender, TCommEvents CommEvent)>;
using TNotifyReceiveEvent = std::function<void(TSerialPort *Sender, uint16_t Count)>;
using TNotifyTransmitLowEvent = std::function<void(TSerialPort *Sender, uint16_t Count)>;
using TNotifyErrorEvent = std::function<void(TSerialPort *Sender, uint16_t CommErr, const QString &ErrStr)>;

// Texts of the driver's open-error codes and communication-error words.
QString OpenErrorText(int code);
QString CommErrorText(uint16_t word);

class TSerialPort : public QObject
{
    Q_OBJECT
  public:
    explicit TSerialPort(QObject *owner = nullptr);
    ~TSerialPort() override;

    float Version() const { return FVersion; }

    uint8_t Port() const { return FPort; }
    void SetPort(uint8_t port) { FPort = port; }
    TBaudRate BaudRate() const { return FBaudRate; }
    void SetBaudRate(TBaudRate value);
    TParityBits ParityBits() const { return FParityBits; }
    void SetParityBits(TParityBits value);
    TDataBits DataBits() const { return FDataBits; }
    void SetDataBits(TDataBits value);
    TStopBits StopBits() const { return FStopBits; }
    void SetStopBits(TStopBits value);
    TFlowControl FlowControl() const { return FFlowControl; }
    void SetFlowControl(TFlowControl value);
    uint16_t TxBufSize() const { return FTxBufSize; }
    void SetTxBufSize(uint16_t value) { FTxBufSize = value; }
    uint16_t RxBufSize() const { return FRxBufSize; }
    void SetRxBufSize(uint16_t value) { FRxBufSize = value; }
    uint16_t RxFullCount() const { return FRxFull; }
    void SetRxFullCount(uint16_t value);
    uint16_t TxLowCount() const { return FTxLow; }
    void SetTxLowCount(uint16_t value);
    uint16_t TxTimeout() const { return FTxTimeout; }
    void SetTxTimeout(uint16_t value) { FTxTimeout = value; }
    TCommEvents Events() const { return FEvents; }
    void SetEvents(TCommEvents value);

    TNotifyCommEventEvent OnCommEvent;
    TNotifyReceiveEvent OnReceive;
    TNotifyTransmitLowEvent OnTransmitLow;
    TNotifyErrorEvent OnError;

    // The last error text; only ever replaced.
    QString Error;

    int16_t CommId() const { return FCommId; }
    bool IsOpen() const { return FCommId >= 0; }
    // Where the open port lives; for a pseudo-terminal the end a peer opens.
    QString DevicePath() const;

    bool Open();
    void Close();
    void Write(const uint8_t *buffer, uint16_t count);
    // Reads up to count received bytes; returns how many it read.
    uint16_t Read(uint8_t *buffer, uint16_t count);

    // Bytes given to Write that still wait for room in the transmit queue.
    size_t TxWaiting() const;

    // The driver's notification (receive 0x0001, transmit 0x0002, event
    // 0x0004), handled in that order: event, receive, transmit.
    void CommNotify(uint16_t flags);

  private:
    QString CheckError();
    void Configure(const std::function<void(comm::TDCB &)> &change);
    void Arm();
    void Pump();

    float FVersion = 1.1f;
    uint8_t FPort = 2;
    TBaudRate FBaudRate = br9600;
    TParityBits FParityBits = pbNone;
    TDataBits FDataBits = dbEight;
    TStopBits FStopBits = sbOne;
    TFlowControl FFlowControl = fcNone;
    uint16_t FTxBufSize = 2048;
    uint16_t FRxBufSize = 4096;
    uint16_t FRxFull = 2048;
    uint16_t FTxLow = 512;
    uint16_t FTxTimeout = 30;
    TCommEvents FEvents = 0;
    int16_t FCommId = -1;
    comm::TComStat FStat;

    comm::TCommDevice *FDevice;

    // Blocks waiting for room, in order; the head's wait began at FHeadSince.
    std::deque<std::vector<uint8_t>> FTxWait;
    std::chrono::steady_clock::time_point FHeadSince;
    bool FHeadStarted = false;
    bool FPumping = false;
    QTimer *FTxTimer;
};

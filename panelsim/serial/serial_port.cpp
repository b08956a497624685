/*
 * Wraps the communications driver TCommDevice. Open applies every stored line setting through the
 * setters. Configure reads the device control block, lets one setter change it and writes it back.
 * Write queues blocks in FTxWait, and Pump hands them to the driver as room appears. CommNotify is
 * the driver's callback, installed by Arm: it passes on events, repeats OnReceive while the input
 * queue shrinks, and restarts Pump. CheckError refreshes FStat, whose queue counts Pump and
 * CommNotify read, and turns the driver's error words into texts.
 */
#include "serial_port.h"

#include <QTimer>

#include <algorithm>

using namespace comm;

// Maps the driver's negative open codes to texts; an unknown code such as -99 gives "Open error
// -99".
QString OpenErrorText(int code)
{
    switch (code) {
    case IE_BADID:
        return QStringLiteral("Device identifier is invalid or unsupported");
    case IE_OPEN:
        return QStringLiteral("Device is already open.");
    case IE_NOPEN:
        return QStringLiteral("Device is not open.");
    case IE_MEMORY:
        return QStringLiteral("Cannot allocate queues.");
    case IE_DEFAULT:
        return QStringLiteral("Default parameters are in error.");
    case IE_HARDWARE:
        return QStringLiteral("Hardware not available (locked by another device).");
    case IE_BYTESIZE:
        return QStringLiteral("Specified byte size is invalid.");
    case IE_BAUDRATE:
        return QStringLiteral("Device baud rate is unsupported.");
    default:
        return QStringLiteral("Open error %1").arg(code);
    }
}

// Only a whole error word is matched, so a word with two bits set, such as 0x0009, falls through
// to "General error 9".
QString CommErrorText(uint16_t word)
{
    switch (word) {
    case 0x0001:
        return QStringLiteral("Receive buffer overflow.");
    case 0x0002:
        return QStringLiteral("Character was overwritten before it could be retrieved.");
    case 0x0004:
        return QStringLiteral("Hardware detected a parity error.");
    case 0x0008:
        return QStringLiteral("Hardware detected a framing error.");
    case 0x0010:
        return QStringLiteral("Hardware detected a break condition.");
    case 0x0020:
        return QStringLiteral("CTS (clear-to-send) timeout.");
    case 0x0040:
        return QStringLiteral("DSR (data-set-ready) timeout.");
    case 0x0080:
        return QStringLiteral("RLSD (receive-line-signal-detect) timeout.");
    case 0x0100:
        return QStringLiteral("Transmit buffer overflow.");
    case 0x0200:
        return QStringLiteral("Timeout during communication with parallel device.");
    case 0x0400:
        return QStringLiteral("I/O error during communication with parallel device.");
    case 0x0800:
        return QStringLiteral("Parallel device was not selected.");
    case 0x1000:
        return QStringLiteral("Parallel device is out of paper.");
    case 0x8000:
        return QStringLiteral("Requested mode is not supported");
    default:
        return QStringLiteral("General error %1").arg(word);
    }
}

TSerialPort::TSerialPort(QObject *owner) : QObject(owner), FDevice(new TCommDevice(this)), FTxTimer(new QTimer(this))
{
    // The timer is single-shot because Pump arms it only for the time left on the head block.
    FTxTimer->setSingleShot(true);
    connect(FTxTimer, &QTimer::timeout, this, &TSerialPort::Pump);
}

TSerialPort::~TSerialPort()
{
    // Closing stops the timer and drops waiting blocks before the device is released.
    Close();
}

QString TSerialPort::DevicePath() const
{
    return IsOpen() ? FDevice->Path() : QString();
}

void TSerialPort::Configure(const std::function<void(TDCB &)> &change)
{
    // Does nothing while the port is closed; the setters still keep their values, which Open
    // applies later.
    if (!IsOpen()) return;
    TDCB dcb;
    FDevice->GetState(dcb);
    change(dcb);
    // A setting the device refuses keeps the old one; say why, at once.
    const int rc = FDevice->SetState(dcb);
    // If SetState refuses, Error gets the text for its code; otherwise Error gets CheckError's
    // result, which keeps the previous text when the driver reports no error.
    Error = rc < 0 ? OpenErrorText(rc) : CheckError();
}

void TSerialPort::SetBaudRate(TBaudRate value)
{
    static constexpr uint16_t Index[] = {CBR_110,   CBR_300,    CBR_600,   CBR_1200,  CBR_2400,
                                         CBR_4800,  CBR_9600,   CBR_14400, CBR_19200, CBR_38400,
                                         CBR_56000, CBR_128000, CBR_256000};
    FBaudRate = value;
    Configure([value](TDCB &dcb) {
        // The enumerator maps to the driver's rate constant by position. An ordinal past br256000,
        // such as 13 read from the bag, leaves the device's rate unchanged while FBaudRate keeps
        // 13.
        if (value < std::size(Index)) dcb.BaudRate = Index[value];
    });
}

void TSerialPort::SetParityBits(TParityBits value)
{
    FParityBits = value;
    // The parity ordinal goes into the block unchanged.
    Configure([value](TDCB &dcb) { dcb.Parity = value; });
}

void TSerialPort::SetDataBits(TDataBits value)
{
    FDataBits = value;
    // The driver's byte size is the ordinal plus 4: dbFour (0) gives 4 and dbEight (4) gives 8.
    Configure([value](TDCB &dcb) { dcb.ByteSize = static_cast<uint8_t>(value + 4); });
}

void TSerialPort::SetStopBits(TStopBits value)
{
    FStopBits = value;
    // The stop-bits ordinal goes into the block unchanged.
    Configure([value](TDCB &dcb) { dcb.StopBits = value; });
}

void TSerialPort::SetFlowControl(TFlowControl value)
{
    FFlowControl = value;
    Configure([value](TDCB &dcb) {
        // Binary mode is always set. All four flow flags are cleared first so that switching from
        // one kind to another leaves nothing of the old one; fcNone then sets none.
        dcb.Flags |= fBinary;
        dcb.Flags &= ~(fOutxCtsFlow | fOutX | fInX | fRtsflow);
        if (value == fcRTSCTS) dcb.Flags |= fOutxCtsFlow | fRtsflow;
        if (value == fcXONXOFF) dcb.Flags |= fOutX | fInX;
    });
}

void TSerialPort::SetRxFullCount(uint16_t value)
{
    FRxFull = value;
    // While the port is open, rearming installs the new threshold at once; a closed port picks it
    // up in Open.
    if (IsOpen()) Arm();
}

void TSerialPort::SetTxLowCount(uint16_t value)
{
    FTxLow = value;
    if (IsOpen()) Arm();
}

void TSerialPort::SetEvents(TCommEvents value)
{
    FEvents = value;
    if (IsOpen()) FDevice->SetEventMask(FEvents);
}

void TSerialPort::Arm()
{
    // The callback captures this, and the thresholds are the receive-full count and the
    // transmit-low mark.
    FDevice->EnableNotification([this](uint16_t flags) { CommNotify(flags); }, FRxFull, FTxLow);
}

bool TSerialPort::Open()
{
    // Port 0 is refused without touching Error and without closing a port that is already open.
    if (FPort == 0) return false;
    // Closing first drops any waiting blocks and the old device handle before reopening.
    Close();
    const int rc = FDevice->Open(FPort, FRxBufSize, FTxBufSize);
    if (rc < 0) {
        // The negative code is kept in FCommId, so IsOpen stays false.
        FCommId = static_cast<int16_t>(rc);
        Error = OpenErrorText(rc);
        return false;
    }
    // Port n gets id n-1, so COM2 gives 1. The id must be set before the setters below, because
    // Configure does nothing while IsOpen is false.
    FCommId = static_cast<int16_t>(FPort - 1);
    SetBaudRate(FBaudRate);
    SetParityBits(FParityBits);
    SetDataBits(FDataBits);
    SetStopBits(FStopBits);
    SetFlowControl(FFlowControl);
    FDevice->SetEventMask(FEvents);
    Arm();
    return true;
}

void TSerialPort::Close()
{
    // Waiting blocks are discarded even when the port is already closed.
    FTxWait.clear();
    FHeadStarted = false;
    FTxTimer->stop();
    if (!IsOpen()) return;
    FDevice->Close();
    FCommId = -1;
}

QString TSerialPort::CheckError()
{
    // GetError also fills FStat, whose queue counts Pump and CommNotify read.
    const uint16_t word = FDevice->GetError(&FStat);
    if (word == 0) return Error;
    const QString text = CommErrorText(word);
    // OnError fires only for a nonzero word and only while the port is open.
    if (IsOpen() && OnError) OnError(this, word, text);
    return text;
}

void TSerialPort::Write(const uint8_t *buffer, uint16_t count)
{
    if (!IsOpen()) return;
    // Blocks larger than the transmit queue go in halves; a queue of zero
    // bytes still takes one byte at a time.
    if (count > std::max<uint16_t>(FTxBufSize, 1)) {
        // With FTxBufSize 2048, 5000 bytes split into 2500 and 2500, and each of those again into
        // two of 1250, so every piece that is queued fits.
        const uint16_t half = count / 2;
        Write(buffer, half);
        Write(buffer + half, static_cast<uint16_t>(count - half));
        return;
    }
    if (count == 0) return;
    // The bytes are copied here, so the caller may reuse its buffer as soon as Write returns.
    FTxWait.emplace_back(buffer, buffer + count);
    Pump();
}

// Hands waiting blocks to the driver, oldest first, each once the transmit
// queue has room for all of it or once it has waited TxTimeout seconds.
void TSerialPort::Pump()
{
    // This guards against reentry: OnError, called from CheckError, may call Write, which calls
    // Pump.
    if (FPumping) return;
    FPumping = true;
    while (!FTxWait.empty() && IsOpen()) {
        const auto now = std::chrono::steady_clock::now();
        // The head block's wait starts when Pump first sees it at the front, not when Write queued
        // it.
        if (!FHeadStarted) {
            FHeadSince = now;
            FHeadStarted = true;
        }
        Error = CheckError();
        // OnError may have closed the port, which also empties the queue.
        if (!IsOpen() || FTxWait.empty()) break;
        // Room is the free part of the transmit queue: a size of 2048 with 1800 bytes queued
        // leaves 248.
        const size_t room = FTxBufSize > FStat.cbOutQue ? FTxBufSize - FStat.cbOutQue : 0;
        // The default TxTimeout of 30 seconds is 30000 ms; the timer is armed for whatever is left
        // of it.
        const auto timeout = std::chrono::milliseconds(uint32_t(FTxTimeout) * 1000);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - FHeadSince);
        if (room < FTxWait.front().size() && waited < timeout) {
            FTxTimer->start(static_cast<int>((timeout - waited).count()));
            break;
        }
        const std::vector<uint8_t> block = std::move(FTxWait.front());
        FTxWait.pop_front();
        // The next head block's wait starts on the next pass of the loop.
        FHeadStarted = false;
        const int written = FDevice->Write(block.data(), static_cast<uint16_t>(block.size()));
        if (written < static_cast<int>(block.size())) Error = CheckError();
        FDevice->GetEventMask(0xFFFF);
    }
    // With nothing left to send, a pending timeout would have nothing to do.
    if (FTxWait.empty()) FTxTimer->stop();
    FPumping = false;
}

size_t TSerialPort::TxWaiting() const
{
    // Counts bytes, not blocks.
    size_t n = 0;
    for (const auto &b : FTxWait)
        n += b.size();
    return n;
}

uint16_t TSerialPort::Read(uint8_t *buffer, uint16_t count)
{
    // A closed port reads nothing and returns 0.
    if (!IsOpen()) return 0;
    const int n = FDevice->Read(buffer, count);
    FDevice->GetEventMask(0xFFFF);
    return static_cast<uint16_t>(n);
}

void TSerialPort::CommNotify(uint16_t flags)
{
    if ((flags & CN_EVENT) && IsOpen() && OnCommEvent) {
        // The event handler receives the driver's events read back with FEvents as the mask.
        const TCommEvents ev = FDevice->GetEventMask(FEvents);
        OnCommEvent(this, ev);
    }
    if ((flags & CN_RECEIVE) && IsOpen() && OnReceive) {
        Error = CheckError();
        // Raised until the input queue is empty, at least once; a handler
        // that takes nothing ends the round (the driver notifies again when
        // more bytes come).
        for (;;) {
            const uint16_t before = FStat.cbInQue;
            OnReceive(this, before);
            if (!IsOpen()) break;
            Error = CheckError();
            // Suppose 300 bytes are waiting and the handler reads 100: 200 remain, fewer than
            // before, so OnReceive runs again with 200.
            if (FStat.cbInQue == 0 || FStat.cbInQue >= before) break;
        }
    }
    if ((flags & CN_TRANSMIT) && IsOpen() && OnTransmitLow) {
        Error = CheckError();
        OnTransmitLow(this, FStat.cbOutQue);
    }
    // Pump runs after every notification so that waiting blocks use freed transmit room without
    // waiting for the timer.
    if (!FTxWait.empty()) Pump();
}

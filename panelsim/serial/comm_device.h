// The communications driver: one serial port on POSIX termios, with the
// queues, device control block, error word, event mask and notifications
// that the serial port component expects of a port.
//
// COMn is the device named by key "COMn" of section "Ports" of panelsim.ini,
// else /dev/ttyS<n-1>.  The value "pty" makes the driver create a
// pseudo-terminal instead; its other end (Path()) is where a terminal program
// or a test connects.
//
// The driver keeps its own input and output queues of the sizes given at
// open.  A QSocketNotifier on the port moves bytes between them and the
// device; notifications are posted to the owner's callback (never called from
// inside a driver call), so a handler may use the driver freely.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace comm
{

// Open errors.
inline constexpr int IE_BADID = -1;
inline constexpr int IE_OPEN = -2;
inline constexpr int IE_NOPEN = -3;
inline constexpr int IE_MEMORY = -4;
inline constexpr int IE_DEFAULT = -5;
inline constexpr int IE_HARDWARE = -10;
inline constexpr int IE_BYTESIZE = -11;
inline constexpr int IE_BAUDRATE = -12;

// Bits of the communication error word.
inline constexpr uint16_t CE_RXOVER = 0x0001;
inline constexpr uint16_t CE_OVERRUN = 0x0002;
inline constexpr uint16_t CE_RXPARITY = 0x0004;
inline constexpr uint16_t CE_FRAME = 0x0008;
inline constexpr uint16_t CE_BREAK = 0x0010;
inline constexpr uint16_t CE_CTSTO = 0x0020;
inline constexpr uint16_t CE_DSRTO = 0x0040;
inline constexpr uint16_t CE_RLSDTO = 0x0080; // also: the line went away (peer hung up)
inline constexpr uint16_t CE_TXFULL = 0x0100;
inline constexpr uint16_t CE_MODE = 0x8000;

// Event mask bits.
inline constexpr uint16_t EV_RXCHAR = 0x0001;
inline constexpr uint16_t EV_RXFLAG = 0x0002;
inline constexpr uint16_t EV_TXEMPTY = 0x0004;
inline constexpr uint16_t EV_CTS = 0x0008;
inline constexpr uint16_t EV_DSR = 0x0010;
inline constexpr uint16_t EV_RLSD = 0x0020;
inline constexpr uint16_t EV_BREAK = 0x0040;
inline constexpr uint16_t EV_ERR = 0x0080;
inline constexpr uint16_t EV_RING = 0x0100;
inline constexpr uint16_t EV_PERR = 0x0200;
inline constexpr uint16_t EV_CTSS = 0x0400;
inline constexpr uint16_t EV_DSRS = 0x0800;
inline constexpr uint16_t EV_RLSDS = 0x1000;

// Notification flags.
inline constexpr uint16_t CN_RECEIVE = 0x0001;
inline constexpr uint16_t CN_TRANSMIT = 0x0002;
inline constexpr uint16_t CN_EVENT = 0x0004;
// The driver moved bytes of its output queue to the device (room appeared).
inline constexpr uint16_t CN_TXROOM = 0x0100;

// Baud-rate indexes of the device control block; smaller values are rates.
inline constexpr uint16_t CBR_110 = 0xFF10;
inline constexpr uint16_t CBR_300 = 0xFF11;
inline constexpr uint16_t CBR_600 = 0xFF12;
inline constexpr uint16_t CBR_1200 = 0xFF13;
inline constexpr uint16_t CBR_2400 = 0xFF14;
inline constexpr uint16_t CBR_4800 = 0xFF15;
inline constexpr uint16_t CBR_9600 = 0xFF16;
inline constexpr uint16_t CBR_14400 = 0xFF17;
inline constexpr uint16_t CBR_19200 = 0xFF18;
inline constexpr uint16_t CBR_38400 = 0xFF1B;
inline constexpr uint16_t CBR_56000 = 0xFF1F;
inline constexpr uint16_t CBR_128000 = 0xFF23;
inline constexpr uint16_t CBR_256000 = 0xFF27;

// Bits of the control block's flag word.
inline constexpr uint16_t fBinary = 0x0001;
inline constexpr uint16_t fOutxCtsFlow = 0x0008;
inline constexpr uint16_t fOutX = 0x0100;
inline constexpr uint16_t fInX = 0x0200;
inline constexpr uint16_t fRtsflow = 0x4000;

// The rate a baud field stands for; 0 for an unknown index.
uint32_t BaudOfIndex(uint16_t baudField);

// Device control block.
struct TDCB {
    uint16_t BaudRate = CBR_9600;
    uint8_t ByteSize = 8;
    uint8_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0; // 0 one, 1 one and a half, 2 two
    uint16_t Flags = fBinary;
    uint8_t XonChar = 0x11;
    uint8_t XoffChar = 0x13;
    uint8_t EvtChar = 0;
};

struct TComStat {
    uint16_t cbInQue = 0;
    uint16_t cbOutQue = 0;
};

// Where COM<port> lives: the path from "Ports", else /dev/ttyS<port-1>;
// "pty" (any case) for a pseudo-terminal.  Upper-cased paths from the
// settings file are matched to the file system case-insensitively.
QString DevicePathOf(int port);

class TCommDevice : public QObject
{
    Q_OBJECT
  public:
    using Notify = std::function<void(uint16_t flags)>;

    explicit TCommDevice(QObject *parent = nullptr);
    ~TCommDevice() override;

    // Opens COM<port> exclusively with queues of the given sizes, in raw
    // mode, 9600 baud, 8 data bits, no parity, one stop bit, no flow control.
    // 0 on success, else one of the IE_ codes.
    int Open(int port, uint16_t inQueue, uint16_t outQueue);
    // Hands what the device takes at once of the output queue to it, then
    // closes (a pseudo-terminal stays, for the next open of the same port).
    // Nothing is delivered after Close.
    void Close();
    bool IsOpen() const { return FFd >= 0; }
    // The device path; with a pseudo-terminal, the end that a peer opens.
    QString Path() const { return FPath; }
    bool IsPty() const { return FPty; }

    int GetState(TDCB &dcb) const;
    // 0 on success; IE_BYTESIZE, IE_BAUDRATE or IE_DEFAULT when the device
    // refuses (the old settings then stay).
    int SetState(const TDCB &dcb);

    // Bytes taken from the input queue (at most count).
    int Read(uint8_t *buf, uint16_t count);
    // Bytes put into the output queue; what does not fit is dropped and
    // raises CE_TXFULL.
    int Write(const uint8_t *buf, uint16_t count);
    // The error word since the last call (then cleared) and the queue counts.
    uint16_t GetError(TComStat *stat);

    void SetEventMask(uint16_t mask);
    // The events of the mask that occurred; those of `clear` are reset.
    uint16_t GetEventMask(uint16_t clear);

    // From now on, post notifications to `notify`.
    void EnableNotification(Notify notify, uint16_t rxFull, uint16_t txLow);

  private:
    void ReadReady();
    void WriteReady();
    int Flush();
    void LineLost();
    void CheckPeer();
    void SampleLineStatus();
    void PollModemLines();
    void UpdateNotifiers();
    void Post(uint16_t flags);
    void Event(uint16_t ev);

    int FFd = -1;
    int FPort = 0;
    bool FPty = false;
    bool FDead = false;     // hung up for good
    bool FPeerGone = false; // pseudo-terminal without a peer for now
    QString FPath;
    TDCB FDCB;
    uint16_t FInCap = 0;
    uint16_t FOutCap = 0;
    std::deque<uint8_t> FIn;
    std::deque<uint8_t> FOut;
    uint16_t FError = 0;
    uint16_t FEventMask = 0;
    uint16_t FEvents = 0;
    uint16_t FTxLow = 0;
    uint16_t FRxFull = 0;
    Notify FNotify;
    uint16_t FPending = 0;
    bool FPosted = false;

    bool FHaveICount = false;
    struct TCounts {
        int frame = 0, overrun = 0, parity = 0, brk = 0, buf_overrun = 0;
    } FCounts;
    bool FHaveModem = false;
    int FModem = 0;

    std::unique_ptr<QSocketNotifier> FReadNotifier;
    std::unique_ptr<QSocketNotifier> FWriteNotifier;
    QTimer *FPeerTimer = nullptr;
    QTimer *FModemTimer = nullptr;
};

} // namespace comm

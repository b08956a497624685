/*
 * Drives one serial device or pseudo-terminal through termios and keeps its own input and output
 * queues between the owner and the device. Open resolves COMn to a path, opens and locks it, and
 * applies the default line. QSocketNotifiers then call ReadReady and WriteReady, which move bytes
 * through FIn and FOut, while Event, SampleLineStatus and PollModemLines build up the error word
 * and the masked events. Every change the owner should hear of goes through Post, which gathers
 * flags into a single queued call. Pseudo-terminals live in a process-wide map keyed by port, so
 * their peer path survives Close and a later Open.
 */
#include "comm_device.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "termios_line.h"
#include "settings/ini_keys.h"
#include "settings/bag.h"

namespace comm
{

namespace
{

// A Ports value equal to this in any case asks for a pseudo-terminal; DevicePathOf returns it and
// Open tests for it.
constexpr const char *PtyValue = "pty";
constexpr int PeerPollMs = 250;
constexpr int ModemPollMs = 100;
constexpr size_t Chunk = 4096;

// A path read back from the settings file comes in upper case; find the
// file whose name matches it, one component at a time.
QString ResolvePath(const QString &path)
{
    // Example: an absent "/DEV/TTYUSB0" walks from "/", picks the entry equal to "DEV" ignoring
    // case, then the one equal to "TTYUSB0" inside it; if any part has no match, the path comes
    // back unchanged.
    if (QFileInfo::exists(path)) return path;
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    QString cur = path.startsWith('/') ? QStringLiteral("/") : QStringLiteral(".");
    for (const QString &part : parts) {
        QDir dir(cur);
        QString next = dir.filePath(part);
        if (!QFileInfo::exists(next)) {
            const QStringList names =
                dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
            const auto it = std::find_if(names.begin(), names.end(), [&](const QString &n) {
                return n.compare(part, Qt::CaseInsensitive) == 0;
            });
            if (it == names.end()) return path;
            next = dir.filePath(*it);
        }
        cur = next;
    }
    return cur;
}

// A pseudo-terminal, once made for a COM port, stays with the program, so
// that its peer keeps the same path while the port is closed and reopened
// (as the settings dialog does).
struct TPtyEntry {
    int fd = -1;
    QString path;
    bool inUse = false;
};

// Entries are never erased, and Close only clears inUse, so a master descriptor stays open for the
// life of the program.
std::map<int, TPtyEntry> &Ptys()
{
    static std::map<int, TPtyEntry> ptys;
    return ptys;
}

// Missing or non-terminal devices are a bad id, busy or already locked ones are in use, and any
// unlisted errno counts as a hardware error.
int OpenErrorOf(int err)
{
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case ENOTTY:
        return IE_BADID;
    case EBUSY:
    case EWOULDBLOCK:
        return IE_OPEN;
    case ENOMEM:
        return IE_MEMORY;
    default:
        return IE_HARDWARE;
    }
}

// A UART makes its rates from a divisor; a few percent off is what a line
// tolerates and not worth an error.
bool CloseRate(uint32_t got, uint32_t want)
{
    // Example: want 9600 and got 9800 give a diff of 200; 200*100 = 20000 is at most 9600*3 =
    // 28800, so the rates count as equal.
    const uint64_t diff = got > want ? got - want : want - got;
    return diff * 100 <= uint64_t(want) * 3;
}

termios_line::TLine LineOf(const TDCB &dcb)
{
    termios_line::TLine line;
    line.Baud = BaudOfIndex(dcb.BaudRate);
    line.DataBits = dcb.ByteSize;
    line.Parity = static_cast<termios_line::TParity>(dcb.Parity);
    // A UART sends one and a half stop bits for "two" on a five-bit line.
    line.TwoStopBits = dcb.StopBits != 0;
    // StopBits 1 and 2 both become two stop bits above; either the CTS output flag or the RTS flow
    // flag selects RtsCts.
    line.RtsCts = (dcb.Flags & (fOutxCtsFlow | fRtsflow)) != 0;
    line.OutX = (dcb.Flags & fOutX) != 0;
    line.InX = (dcb.Flags & fInX) != 0;
    line.XonChar = dcb.XonChar;
    line.XoffChar = dcb.XoffChar;
    return line;
}

} // namespace

uint32_t BaudOfIndex(uint16_t baudField)
{
    // Values below 0xFF00 are literal rates, so 9600 and CBR_9600 both give 9600; an unlisted
    // index such as 0xFF19 gives 0, which SetState reports as IE_BAUDRATE.
    if (baudField < 0xFF00) return baudField;
    switch (baudField) {
    case CBR_110:
        return 110;
    case CBR_300:
        return 300;
    case CBR_600:
        return 600;
    case CBR_1200:
        return 1200;
    case CBR_2400:
        return 2400;
    case CBR_4800:
        return 4800;
    case CBR_9600:
        return 9600;
    case CBR_14400:
        return 14400;
    case CBR_19200:
        return 19200;
    case CBR_38400:
        return 38400;
    case CBR_56000:
        return 56000;
    case CBR_128000:
        return 128000;
    case CBR_256000:
        return 256000;
    default:
        return 0;
    }
}

QString DevicePathOf(int port)
{
    // The settings file is read afresh on every call, so a changed Ports entry applies at the next
    // Open; with no entry, COM1 maps to /dev/ttyS0.
    TBag ports(nullptr, ini_keys::SettingsFile, ini_keys::Ports::Section);
    ports.Load();
    const QString value = ports.ReadPath(ini_keys::Ports::ComPrefix + QString::number(port), {}).trimmed();
    if (value.isEmpty()) return QStringLiteral("/dev/ttyS%1").arg(port - 1);
    if (value.compare(PtyValue, Qt::CaseInsensitive) == 0) return PtyValue;
    return ResolvePath(value);
}

TCommDevice::TCommDevice(QObject *parent) : QObject(parent)
{
    // Neither timer runs until needed: LineLost starts the peer timer, and SetEventMask starts the
    // modem timer.
    FPeerTimer = new QTimer(this);
    FPeerTimer->setInterval(PeerPollMs);
    connect(FPeerTimer, &QTimer::timeout, this, &TCommDevice::CheckPeer);
    FModemTimer = new QTimer(this);
    FModemTimer->setInterval(ModemPollMs);
    connect(FModemTimer, &QTimer::timeout, this, &TCommDevice::PollModemLines);
}

TCommDevice::~TCommDevice()
{
    Close();
}

int TCommDevice::Open(int port, uint16_t inQueue, uint16_t outQueue)
{
    // Closing first lets Open be called on an open device; port 0 and empty queues are refused
    // before anything is touched.
    Close();
    if (port < 1) return IE_BADID;
    if (inQueue == 0 || outQueue == 0) return IE_MEMORY;

    QString path = DevicePathOf(port);
    int fd = -1;
    const bool pty = path == PtyValue;
    if (pty) {
        // The entry is created on first use; inUse keeps a second driver off a held
        // pseudo-terminal, and an existing fd is reused so the peer path stays the same.
        TPtyEntry &entry = Ptys()[port];
        if (entry.inUse) return IE_OPEN;
        if (entry.fd < 0) {
            fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return OpenErrorOf(errno);
            char name[256];
            if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
                const int err = errno;
                ::close(fd);
                return OpenErrorOf(err);
            }
            entry.fd = fd;
            entry.path = QString::fromLocal8Bit(name);
        }
        fd = entry.fd;
        path = entry.path;
    } else {
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return OpenErrorOf(errno);
        if (!isatty(fd)) {
            ::close(fd);
            return IE_BADID;
        }
        // TIOCEXCL keeps other users out but not a privileged program; the
        // lock is what two simulators (or any program that locks) agree on.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            return OpenErrorOf(err);
        }
        ioctl(fd, TIOCEXCL);
    }

    const TDCB defaults;
    // On failure a pseudo-terminal stays in the map, not marked in use.
    if (termios_line::Apply(fd, LineOf(defaults)) != 0) {
        if (!pty) {
            ioctl(fd, TIOCNXCL);
            ::close(fd);
        }
        return IE_DEFAULT;
    }
    // What waited while the port was closed is not for this session.
    tcflush(fd, TCIOFLUSH);
    if (pty) Ptys()[port].inUse = true;

    // FNotify stays empty until EnableNotification, so nothing of this session is delivered before
    // the owner asks.
    FFd = fd;
    FPty = pty;
    FPath = path;
    FDCB = defaults;
    FInCap = inQueue;
    FOutCap = outQueue;
    FPort = port;
    FDead = FPeerGone = false;
    FError = FEvents = FEventMask = 0;
    FPending = 0;

    serial_icounter_struct ic{};
    // These counters are the baseline, so only later changes become error bits in
    // SampleLineStatus.
    FHaveICount = ioctl(fd, TIOCGICOUNT, &ic) == 0;
    if (FHaveICount) FCounts = {ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    FHaveModem = ioctl(fd, TIOCMGET, &FModem) == 0;

    FReadNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(FReadNotifier.get(), &QSocketNotifier::activated, this, &TCommDevice::ReadReady);
    FWriteNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(FWriteNotifier.get(), &QSocketNotifier::activated, this, &TCommDevice::WriteReady);
    UpdateNotifiers();
    if (pty) {
        // A peer of an earlier session may have left meanwhile.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) {
            FPeerGone = true;
            FPeerTimer->start();
            UpdateNotifiers();
        }
    }
    return 0;
}

void TCommDevice::Close()
{
    if (FFd < 0) return;
    // Only what the device takes without blocking is sent; the rest of FOut is discarded below.
    if (!FDead && !FPeerGone) Flush();
    FReadNotifier.reset();
    FWriteNotifier.reset();
    FPeerTimer->stop();
    FModemTimer->stop();
    if (FPty) {
        Ptys()[FPort].inUse = false;
    } else {
        ioctl(FFd, TIOCNXCL);
        ::close(FFd);
    }
    FFd = -1;
    FPty = FDead = FPeerGone = false;
    FIn.clear();
    FOut.clear();
    FError = FEvents = FEventMask = 0;
    FPending = 0;
    // A call already queued by Post then finds FFd negative and returns.
    FNotify = nullptr;
}

int TCommDevice::GetState(TDCB &dcb) const
{
    if (FFd < 0) return IE_NOPEN;
    dcb = FDCB;
    return 0;
}

int TCommDevice::SetState(const TDCB &dcb)
{
    if (FFd < 0) return IE_NOPEN;
    // Checks run before the device is touched, so a refused block leaves the device and FDCB
    // unchanged.
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return IE_BYTESIZE;
    if (BaudOfIndex(dcb.BaudRate) == 0) return IE_BAUDRATE;
    if (dcb.Parity > 4 || dcb.StopBits > 2) return IE_DEFAULT;
    const termios_line::TLine want = LineOf(dcb);
    const int err = termios_line::Apply(FFd, want);
    if (err == EINVAL) return IE_BAUDRATE;
    if (err != 0) return IE_DEFAULT;
    FDCB = dcb;
    // Some devices quietly keep their own settings (a pseudo-terminal is
    // always eight bits without parity); say so through the error word.
    termios_line::TLine got;
    // Rates within three percent pass, and XON and XOFF characters are not compared; a mismatch
    // still returns 0.
    if (termios_line::Query(FFd, got) == 0 &&
        (!CloseRate(got.Baud, want.Baud) || got.DataBits != want.DataBits || got.Parity != want.Parity ||
         got.TwoStopBits != want.TwoStopBits || got.RtsCts != want.RtsCts || got.OutX != want.OutX ||
         got.InX != want.InX)) {
        FError |= CE_MODE;
        Event(EV_ERR);
    }
    return 0;
}

int TCommDevice::Read(uint8_t *buf, uint16_t count)
{
    if (FFd < 0) return 0;
    // Taking from the front can make room again, so the read notifier, switched off by a full
    // queue, is re-enabled.
    const size_t n = std::min<size_t>(count, FIn.size());
    std::copy_n(FIn.begin(), n, buf);
    FIn.erase(FIn.begin(), FIn.begin() + n);
    UpdateNotifiers();
    return static_cast<int>(n);
}

int TCommDevice::Write(const uint8_t *buf, uint16_t count)
{
    if (FFd < 0) return 0;
    if (FDead) {
        FError |= CE_RLSDTO;
        Event(EV_ERR);
        return 0;
    }
    // Without a peer on the pseudo-terminal the bytes go nowhere, as on a
    // line with nothing plugged in.
    if (FPeerGone) return count;
    // Example: FOutCap 10, FOut holding 8 and count 5 leave room for 2; two bytes are queued and
    // returned, and CE_TXFULL is raised for the other three.
    const size_t take = std::min<size_t>(count, FOutCap - std::min<size_t>(FOutCap, FOut.size()));
    FOut.insert(FOut.end(), buf, buf + take);
    if (take < count) {
        FError |= CE_TXFULL;
        Event(EV_ERR);
    }
    Flush();
    UpdateNotifiers();
    return static_cast<int>(take);
}

uint16_t TCommDevice::GetError(TComStat *stat)
{
    // Sampling first folds the errors counted since the last call into this word.
    if (FFd >= 0) SampleLineStatus();
    const uint16_t word = FError;
    FError = 0;
    if (stat) {
        stat->cbInQue = static_cast<uint16_t>(FIn.size());
        stat->cbOutQue = static_cast<uint16_t>(FOut.size());
    }
    return word;
}

void TCommDevice::SetEventMask(uint16_t mask)
{
    FEventMask = mask;
    FEvents = 0;
    const bool modem = FFd >= 0 && FHaveModem && (mask & (EV_CTS | EV_DSR | EV_RLSD | EV_RING));
    if (modem)
        FModemTimer->start();
    else
        FModemTimer->stop();
}

uint16_t TCommDevice::GetEventMask(uint16_t clear)
{
    // The result is taken before clearing, so the caller sees the events it resets; the CTSS, DSRS
    // and RLSDS bits give the last sampled line levels and are never stored, so clear does not
    // touch them.
    uint16_t ev = FEvents;
    FEvents &= ~clear;
    if (FHaveModem) {
        if (FModem & TIOCM_CTS) ev |= EV_CTSS & FEventMask;
        if (FModem & TIOCM_DSR) ev |= EV_DSRS & FEventMask;
        if (FModem & TIOCM_CAR) ev |= EV_RLSDS & FEventMask;
    }
    return ev;
}

void TCommDevice::EnableNotification(Notify notify, uint16_t rxFull, uint16_t txLow)
{
    FNotify = std::move(notify);
    FRxFull = rxFull;
    FTxLow = txLow;
    // Data queued before a callback existed would otherwise never be announced.
    if (!FIn.empty()) FPending |= CN_RECEIVE;
    Post(0);
}

void TCommDevice::ReadReady()
{
    if (FFd < 0) return;
    // With the input queue full nothing is read: the bytes wait in the device, and the notifier
    // stays off until Read makes room.
    const size_t room = FInCap - std::min<size_t>(FInCap, FIn.size());
    if (room == 0) {
        UpdateNotifiers();
        return;
    }
    uint8_t buf[Chunk];
    const ssize_t n = ::read(FFd, buf, std::min(room, sizeof buf));
    if (n > 0) {
        FIn.insert(FIn.end(), buf, buf + n);
        Event(EV_RXCHAR);
        if (FDCB.EvtChar && std::find(buf, buf + n, FDCB.EvtChar) != buf + n) Event(EV_RXFLAG);
        SampleLineStatus();
        Post(CN_RECEIVE);
        UpdateNotifiers();
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of file or an I/O error: the other end of the line hung up.
        LineLost();
    }
}

void TCommDevice::WriteReady()
{
    Flush();
    UpdateNotifiers();
}

// The deque is not contiguous, so each pass copies up to Chunk bytes into buf and erases only what
// write took. EAGAIN or EINTR leave the rest queued; a zero return or any other error is a lost
// line.
int TCommDevice::Flush()
{
    if (FFd < 0 || FDead || FPeerGone) return 0;
    const size_t before = FOut.size();
    size_t moved = 0;
    uint8_t buf[Chunk];
    while (!FOut.empty()) {
        const size_t n = std::min(FOut.size(), sizeof buf);
        std::copy_n(FOut.begin(), n, buf);
        const ssize_t w = ::write(FFd, buf, n);
        if (w > 0) {
            FOut.erase(FOut.begin(), FOut.begin() + w);
            moved += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) break;
        LineLost();
        return static_cast<int>(moved);
    }
    if (moved > 0) {
        uint16_t flags = CN_TXROOM;
        // With FTxLow 64, a queue of 100 before and 10 after sets CN_TRANSMIT, while one of 50
        // before does not.
        if (before >= FTxLow && FOut.size() < FTxLow) flags |= CN_TRANSMIT;
        if (FOut.empty()) Event(EV_TXEMPTY);
        Post(flags);
    }
    return static_cast<int>(moved);
}

// Queued output is thrown away. A pseudo-terminal waits for a new peer through CheckPeer, while a
// real device stays dead until reopened; CN_RECEIVE wakes the owner so it can read what remains
// and find CE_RLSDTO.
void TCommDevice::LineLost()
{
    FError |= CE_RLSDTO;
    Event(EV_ERR);
    if (FPty) {
        // The peer closed its end; another may open it later.
        FPeerGone = true;
        FOut.clear();
        FPeerTimer->start();
    } else {
        FDead = true;
        FOut.clear();
    }
    UpdateNotifiers();
    Post(CN_RECEIVE);
}

void TCommDevice::CheckPeer()
{
    if (FFd < 0 || !FPeerGone) {
        FPeerTimer->stop();
        return;
    }
    pollfd p{FFd, POLLIN, 0};
    // POLLHUP stays on the master while no process holds the other end, so its absence means a
    // peer is back.
    if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
        FPeerGone = false;
        FPeerTimer->stop();
        UpdateNotifiers();
    }
}

void TCommDevice::SampleLineStatus()
{
    // Each counter is compared with the last snapshot, so any increase sets its bit once, however
    // many errors it counted.
    if (!FHaveICount) return;
    serial_icounter_struct ic{};
    if (ioctl(FFd, TIOCGICOUNT, &ic) != 0) return;
    uint16_t err = 0;
    if (ic.frame != FCounts.frame) err |= CE_FRAME;
    if (ic.overrun != FCounts.overrun) err |= CE_OVERRUN;
    if (ic.parity != FCounts.parity) err |= CE_RXPARITY;
    if (ic.buf_overrun != FCounts.buf_overrun) err |= CE_RXOVER;
    if (ic.brk != FCounts.brk) {
        err |= CE_BREAK;
        Event(EV_BREAK);
    }
    FCounts = {ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    if (err) {
        FError |= err;
        Event(EV_ERR);
    }
}

void TCommDevice::PollModemLines()
{
    int lines = 0;
    if (FFd < 0 || ioctl(FFd, TIOCMGET, &lines) != 0) return;
    const int changed = lines ^ FModem;
    if (changed & TIOCM_CTS) Event(EV_CTS);
    if (changed & TIOCM_DSR) Event(EV_DSR);
    if (changed & TIOCM_CAR) Event(EV_RLSD);
    // RING is reported when the indicator goes off, not when it comes on.
    if ((changed & TIOCM_RNG) && !(lines & TIOCM_RNG)) Event(EV_RING);
    FModem = lines;
}

void TCommDevice::UpdateNotifiers()
{
    if (FFd < 0) return;
    // The write notifier runs only while output is pending, so an idle writable descriptor does
    // not keep waking the loop.
    const bool alive = !FDead && !FPeerGone;
    if (FReadNotifier) FReadNotifier->setEnabled(alive && FIn.size() < FInCap);
    if (FWriteNotifier) FWriteNotifier->setEnabled(alive && !FOut.empty());
}

void TCommDevice::Event(uint16_t ev)
{
    // CN_EVENT is posted only when a masked bit is newly set; repeating a pending event posts
    // nothing.
    const uint16_t add = ev & FEventMask & ~FEvents;
    FEvents |= ev & FEventMask;
    if (add) Post(CN_EVENT);
}

void TCommDevice::Post(uint16_t flags)
{
    FPending |= flags;
    // At most one queued call is outstanding, and it takes every flag gathered meanwhile. The
    // callback is copied before the call, so the handler may replace it or close the device.
    if (!FNotify || !FPending || FPosted) return;
    FPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FPosted = false;
            const uint16_t f = std::exchange(FPending, 0);
            if (FFd < 0 || !f || !FNotify) return;
            const Notify notify = FNotify;
            notify(f);
        },
        Qt::QueuedConnection);
}

} // namespace comm

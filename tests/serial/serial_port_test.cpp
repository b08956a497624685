// The serial port component against a real pseudo-terminal peer.
#include <gtest/gtest.h>

#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "ptypeer.h"
#include "serial/termios_line.h"
#include "serial/serial_port.h"
#include "testenv.h"

using namespace std::chrono_literals;

namespace
{

// Error text the tests expect once the peer end has hung up; it is compared with comm.Error after
// Hangup and after a pseudo-terminal peer closes.
const QString Hangup = QStringLiteral("RLSD (receive-line-signal-detect) timeout.");
// Error text expected when the port is held elsewhere; the tests pair it with CommId -2 and with
// OpenErrorText(-2).
const QString AlreadyOpen = QStringLiteral("Device is already open.");

// Builds n repeatable bytes so that order and loss can be checked byte by byte. The i/251 term
// shifts the i*7 sequence, so byte i and byte i+256 always differ: i=1 gives 7, and i=251 gives
// (1757+1)&0xFF = 222 where i*7 alone gives 221.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Greedy scan in which j moves on at each match, so part must appear in whole in order, with gaps
// allowed; an empty part is always found.
bool IsSubsequence(const std::string &part, const std::string &whole)
{
    size_t j = 0;
    for (size_t i = 0; i < whole.size() && j < part.size(); ++i)
        if (whole[i] == part[j]) ++j;
    return j == part.size();
}

// A component on COM3, the slave end of the peer, with its receive event
// collecting bytes and its error event recorded.
struct Line {
    TPtyPeer peer;
    TSerialPort comm;
    std::string received;
    std::vector<uint16_t> errors;
    // Upper bound on each Read in the receive handler; small values force several handler calls
    // per burst, so tests can check that receive is raised again while bytes remain.
    uint16_t readChunk = 1024;

    Line()
    {
        // Register(3) and SetPort(3) must name the same number so that the component opens the
        // peer's slave end.
        peer.Register(3);
        comm.SetPort(3);
        comm.OnReceive = [this](TSerialPort *sender, uint16_t count) {
            uint8_t buf[1024];
            // Reads the smallest of the reported count, readChunk and the 1024-byte buffer; with
            // count 30 and readChunk 10 it reads 10 and leaves 20 queued for the next call.
            const uint16_t n = sender->Read(buf, std::min<uint16_t>({count, readChunk, 1024}));
            received.append(reinterpret_cast<const char *>(buf), n);
        };
        comm.OnError = [this](TSerialPort *, uint16_t word, const QString &) { errors.push_back(word); };
    }
    void Write(const std::string &s)
    {
        comm.Write(reinterpret_cast<const uint8_t *>(s.data()), uint16_t(s.size()));
    }
};

} // namespace

// Each case leaves Error either untouched (port 0 keeps "before") or set to the device text, with
// CommId -1 and no error event.
TEST(SerialPort, OpenFailuresLeaveTheirTextAndRaiseNothing)
{
    const auto regular = testenv::write_file("plain.txt", "not a port");
    struct Case {
        std::string ports; // value of COM5, empty for none
        uint8_t port;
        QString error;
        int16_t id;
    } cases[] = {
        {"", 0, QStringLiteral("before"), -1},
        {"/dev/no-such-port", 5, QStringLiteral("Device identifier is invalid or unsupported"), -1},
        {regular.string(), 5, QStringLiteral("Device identifier is invalid or unsupported"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ports);
        RegisterPort(5, c.ports);
        TSerialPort comm;
        int raised = 0;
        comm.OnError = [&](TSerialPort *, uint16_t, const QString &) { ++raised; };
        // Preset so the test can tell an untouched Error from one that Open overwrote.
        comm.Error = QStringLiteral("before");
        comm.SetPort(c.port);
        EXPECT_FALSE(comm.Open());
        EXPECT_EQ(comm.Error, c.error);
        EXPECT_EQ(comm.CommId(), c.id);
        EXPECT_FALSE(comm.IsOpen());
        // Open failures show only through the return value and Error, never through OnError.
        EXPECT_EQ(raised, 0);
    }
}

// Known codes map to fixed texts, and unknown ones fall back to a numbered form, as -7 and 0x0005
// show; 0xFFFF checks that the full unsigned 16-bit range prints as 65535.
TEST(SerialPort, ErrorTexts)
{
    EXPECT_EQ(OpenErrorText(-2), AlreadyOpen);
    EXPECT_EQ(OpenErrorText(-10), "Hardware not available (locked by another device).");
    EXPECT_EQ(OpenErrorText(-7), "Open error -7");
    EXPECT_EQ(CommErrorText(0x0100), "Transmit buffer overflow.");
    EXPECT_EQ(CommErrorText(0x8000), "Requested mode is not supported");
    EXPECT_EQ(CommErrorText(0x0005), "General error 5");
    EXPECT_EQ(CommErrorText(0xFFFF), "General error 65535");
}

// A second component on the same number fails while the first is open and succeeds after the first
// closes; a separate process holding an exclusive flock on the slave path blocks it too.
TEST(SerialPort, PortHeldByAnotherProgramIsAlreadyOpen)
{
    TPtyPeer peer;
    peer.Register(3);
    TSerialPort first, second;
    first.SetPort(3);
    second.SetPort(3);
    int raised = 0;
    second.OnError = [&](TSerialPort *, uint16_t, const QString &) { ++raised; };

    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open());
    EXPECT_EQ(second.Error, AlreadyOpen);
    EXPECT_EQ(second.CommId(), -2);
    first.Close();
    ASSERT_TRUE(second.Open()) << second.Error.toStdString();
    second.Close();

    // Another process holding the port.
    int ready[2];
    // The pipe lets the child report that it holds the lock, so the parent never tries Open before
    // the lock exists.
    ASSERT_EQ(pipe(ready), 0);
    const std::string path = peer.SlavePath();
    testenv::Child holder([&] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Each non-zero exit code marks the step that failed in the child; LOCK_NB makes a
        // contended lock fail instead of waiting.
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
        if (::write(ready[1], "x", 1) != 1) return 2;
        // The child keeps its descriptor and lock until it is killed.
        for (;;)
            pause();
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_FALSE(second.Open());
    EXPECT_EQ(second.Error, AlreadyOpen);
    // The lock goes away with the killed process's descriptors, and wait reaps it before Open is
    // tried again.
    holder.kill(SIGKILL);
    holder.wait();
    EXPECT_TRUE(second.Open()) << second.Error.toStdString();
    EXPECT_EQ(raised, 0);
    close(ready[0]);
    close(ready[1]);
}

// While the port is closed, setters change only a field; while it is open, they reach the line at
// once, which the test checks through the peer's terminal settings.
TEST(SerialPort, LineSettingsReachTheOpenPort)
{
    TPtyPeer peer;
    peer.Register(3);
    TSerialPort comm;
    comm.SetPort(3);
    const auto line = [&] {
        termios_line::TLine l;
        EXPECT_EQ(termios_line::Query(peer.Fd(), l), 0);
        return l;
    };
    const auto attr = [&] {
        termios t{};
        EXPECT_EQ(tcgetattr(peer.Fd(), &t), 0);
        return t;
    };

    // Closed: only the field; the next open applies it.
    comm.SetBaudRate(br19200);
    ASSERT_TRUE(comm.Open());
    EXPECT_EQ(line().Baud, 19200u);
    // Opening is expected to leave the line raw, with neither canonical input nor echo.
    EXPECT_EQ(attr().c_lflag & (ICANON | ECHO), 0u);

    // Indexed by the TBaudRate ordinal, so the loop relies on br110 being 0 and on the enum
    // running in this order up to br256000.
    const uint32_t rates[] = {110,   300,   600,   1200,  2400,   4800,  9600,
                              14400, 19200, 38400, 56000, 128000, 256000};
    for (int b = br110; b <= br256000; ++b) {
        comm.SetBaudRate(static_cast<TBaudRate>(b));
        EXPECT_EQ(line().Baud, rates[b]) << "ordinal " << b;
    }

    // A pseudo-terminal is always eight bits without parity: the port says
    // so, and keeps the parity kind it was given.
    const TDataBits sizes[] = {dbFive, dbSix, dbSeven};
    for (const TDataBits bits : sizes) {
        comm.Error.clear();
        comm.SetDataBits(bits);
        EXPECT_EQ(comm.DataBits(), bits);
        EXPECT_EQ(comm.Error, "Requested mode is not supported");
    }
    // dbFour is rejected with its own text, not the unsupported-mode one.
    comm.SetDataBits(dbFour);
    EXPECT_EQ(comm.Error, "Specified byte size is invalid.");
    comm.Error.clear();
    comm.SetDataBits(dbEight);
    EXPECT_EQ(comm.Error, "");
    // Once dbEight clears the error, the device's size field reads CS8.
    EXPECT_EQ(attr().c_cflag & CSIZE, tcflag_t(CS8));

    const struct {
        TParityBits parity;
        tcflag_t bits;
    } parities[] = {{pbOdd, PARODD}, {pbEven, 0}, {pbMark, PARODD | CMSPAR}, {pbSpace, CMSPAR}};
    for (const auto &p : parities) {
        comm.Error.clear();
        comm.SetParityBits(p.parity);
        EXPECT_EQ(attr().c_cflag & (PARODD | CMSPAR), p.bits) << int(p.parity);
        EXPECT_EQ(comm.Error, "Requested mode is not supported");
    }
    comm.Error.clear();
    comm.SetParityBits(pbNone);
    // pbNone must clear PARENB as well as both kind bits.
    EXPECT_EQ(attr().c_cflag & (PARENB | PARODD | CMSPAR), 0u);
    EXPECT_EQ(comm.Error, "");

    comm.SetStopBits(sbTwo);
    EXPECT_TRUE(attr().c_cflag & CSTOPB);
    comm.SetStopBits(sbOne);
    EXPECT_FALSE(attr().c_cflag & CSTOPB);

    // RTS/CTS and XON/XOFF exclude each other: setting one clears the other's flags, and fcNone
    // clears both.
    comm.SetFlowControl(fcRTSCTS);
    EXPECT_TRUE(attr().c_cflag & CRTSCTS);
    EXPECT_FALSE(attr().c_iflag & (IXON | IXOFF));
    comm.SetFlowControl(fcXONXOFF);
    EXPECT_FALSE(attr().c_cflag & CRTSCTS);
    EXPECT_EQ(attr().c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    comm.SetFlowControl(fcNone);
    EXPECT_FALSE(attr().c_cflag & CRTSCTS);
    EXPECT_FALSE(attr().c_iflag & (IXON | IXOFF));
}

// Three sends split around the CR LF check that bursts of different sizes, one of them a single
// byte, arrive whole and in order.
TEST(SerialPort, PeerBytesArriveInOrderAcrossBursts)
{
    Line l;
    l.readChunk = 10; // the receive event is raised again until the queue is empty
    ASSERT_TRUE(l.comm.Open());
    const std::string data = Pattern(5000) + "\r\n" + Pattern(9000);
    ASSERT_TRUE(l.peer.Send(data.substr(0, 5000)));
    ASSERT_TRUE(l.peer.Send(data.substr(5000, 1)));
    ASSERT_TRUE(l.peer.Send(data.substr(5001)));
    // Runs the event loop until the condition holds or 30 s pass; 5000+2+9000 = 14002 bytes read
    // ten at a time need many handler rounds.
    ASSERT_TRUE(testenv::pump_until([&] { return l.received.size() >= data.size(); }, 30s));
    EXPECT_EQ(l.received, data);
    EXPECT_TRUE(l.errors.empty());
}

// With a 256-byte transmit buffer, 40000 bytes sent in 10000-byte writes exceed what the line
// holds, so Write must queue the rest and return.
TEST(SerialPort, WriteWaitsForRoomWithoutBlockingAndKeepsOrder)
{
    Line l;
    l.comm.SetTxBufSize(256);
    ASSERT_TRUE(l.comm.Open());
    const std::string data = Pattern(40000);
    for (size_t i = 0; i < data.size(); i += 10000)
        l.Write(data.substr(i, 10000));
    // The peer has not read yet: the line is full and the rest waits.
    EXPECT_GT(l.comm.TxWaiting(), 0u);
    // Reading everything at the peer frees room, and the queued bytes must follow in their
    // original order.
    EXPECT_EQ(l.peer.Receive(data.size()), data);
    // The queue drains only while the event loop runs, hence pump_until.
    EXPECT_TRUE(testenv::pump_until([&] { return l.comm.TxWaiting() == 0; }));
    EXPECT_TRUE(l.errors.empty());
}

// A transmit timeout of 1 lets queued bytes expire while the peer reads nothing.
TEST(SerialPort, BytesNotSentWithinTheTimeoutAreReportedAndTheRestStaysInOrder)
{
    Line l;
    l.comm.SetTxBufSize(256);
    l.comm.SetTxTimeout(1);
    ASSERT_TRUE(l.comm.Open());
    const std::string data = Pattern(40000);
    for (size_t i = 0; i < data.size(); i += 10000)
        l.Write(data.substr(i, 10000));
    // The overflow text and error word 0x0100 match the CommErrorText pairing checked above.
    ASSERT_TRUE(testenv::pump_until([&] { return l.comm.Error == "Transmit buffer overflow."; }, 60s));
    EXPECT_EQ(l.errors.front(), 0x0100);
    l.comm.Close();
    const std::string got = l.peer.Drain();
    EXPECT_LT(got.size(), data.size());
    // Dropped bytes may come from anywhere, so the test checks only that what arrived is shorter
    // and keeps the original order.
    EXPECT_TRUE(IsSubsequence(got, data));
}

// Every byte sent before the hangup must arrive before the hangup error, and that error stays: a
// later Write leaves the same text.
TEST(SerialPort, PeerHangingUpGivesAnErrorAfterEveryEarlierByte)
{
    Line l;
    ASSERT_TRUE(l.comm.Open());
    const std::string data = Pattern(3000);
    ASSERT_TRUE(l.peer.Send(data));
    ASSERT_TRUE(testenv::pump_until([&] { return l.received.size() >= data.size(); }));
    l.peer.Hangup();
    ASSERT_TRUE(testenv::pump_until([&] { return l.comm.Error == Hangup; }));
    EXPECT_EQ(l.received, data);
    ASSERT_FALSE(l.errors.empty());
    // The first error word expected with the hangup text is 0x0080.
    EXPECT_EQ(l.errors.front(), 0x0080);
    l.Write("after");
    EXPECT_EQ(l.comm.Error, Hangup);
    l.comm.Close();
    EXPECT_FALSE(l.comm.IsOpen());
}

// The value "pty" makes the component create its own pseudo-terminal and report the slave path
// through DevicePath; peers open that path.
TEST(SerialPort, PseudoTerminalPortServesPeersThatComeAndGo)
{
    RegisterPort(4, "pty");
    TSerialPort comm;
    comm.SetPort(4);
    std::string received;
    comm.OnReceive = [&](TSerialPort *sender, uint16_t count) {
        uint8_t buf[1024];
        received.append(reinterpret_cast<const char *>(buf),
                        sender->Read(buf, std::min<uint16_t>(count, 1024)));
    };
    ASSERT_TRUE(comm.Open()) << comm.Error.toStdString();
    const std::string path = comm.DevicePath().toStdString();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

    // A peer that writes and leaves at once loses nothing.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string data = Pattern(3000);
    ASSERT_EQ(::write(fd, data.data(), data.size()), ssize_t(data.size()));
    ::close(fd);
    ASSERT_TRUE(testenv::pump_until([&] { return comm.Error == Hangup; }));
    EXPECT_TRUE(testenv::pump_until([&] { return received == data; }));

    // The next peer is heard and answered.
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    received.clear();
    ASSERT_TRUE(testenv::pump_until([&] {
        // Writes "ping" only while nothing has arrived, repeating it because early writes may come
        // before the component hears the new peer.
        if (received.empty() && ::write(fd, "ping", 4) != 4) return false;
        return received.find("ping") != std::string::npos;
    }));
    // Closing and reopening the port keeps its pseudo-terminal and peer.
    comm.Close();
    ASSERT_TRUE(comm.Open());
    EXPECT_EQ(comm.DevicePath().toStdString(), path);
    TSerialPort other;
    other.SetPort(4);
    EXPECT_FALSE(other.Open());
    EXPECT_EQ(other.Error, AlreadyOpen);

    const uint8_t answer[] = {'p', 'o', 'n', 'g'};
    comm.Write(answer, 4);
    std::string got;
    EXPECT_TRUE(testenv::pump_until([&] {
        char buf[16];
        // The non-blocking read returns -1 while empty, so only positive counts are appended.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
        return got == "pong";
    }));
    ::close(fd);
}

// After Close, Write and Read do nothing and leave Error as set; the peer gets nothing, and
// another component can open the port.
TEST(SerialPort, ClosedComponentNeitherWritesNorReads)
{
    Line l;
    ASSERT_TRUE(l.comm.Open());
    l.comm.Close();
    l.comm.Error = QStringLiteral("kept");
    l.Write("lost");
    uint8_t buf[8];
    EXPECT_EQ(l.comm.Read(buf, sizeof buf), 0);
    EXPECT_EQ(l.comm.Error, "kept");
    EXPECT_EQ(l.comm.CommId(), -1);
    // The peer end is free for another program again.
    TSerialPort other;
    other.SetPort(3);
    EXPECT_TRUE(other.Open());
    // Drain returns empty, showing that "lost" never reached the peer.
    EXPECT_EQ(l.peer.Drain(), "");
}

TEST(SerialPort, EventsAndTransmitLowAreRaised)
{
    Line l;
    l.comm.SetTxBufSize(4096);
    l.comm.SetTxLowCount(512);
    TCommEvents seen = 0;
    std::vector<uint16_t> lows;
    l.comm.OnCommEvent = [&](TSerialPort *, TCommEvents ev) { seen |= ev; };
    l.comm.OnTransmitLow = [&](TSerialPort *, uint16_t count) { lows.push_back(count); };
    ASSERT_TRUE(l.comm.Open());
    // SetEvents takes a mask with one bit per event ordinal; events not asked for, such as
    // ceRxFlag, must stay unseen.
    l.comm.SetEvents(1u << ceRxChar | 1u << ceTxEmpty);

    ASSERT_TRUE(l.peer.Send("a"));
    ASSERT_TRUE(testenv::pump_until([&] { return seen & (1u << ceRxChar); }));
    EXPECT_FALSE(seen & (1u << ceRxFlag));

    // More than the line holds: the transmit queue fills, then drains as
    // the peer reads, falling below TxLowCount and then to empty.
    const std::string data = Pattern(60000);
    for (size_t i = 0; i < data.size(); i += 3000)
        l.Write(data.substr(i, 3000));
    // Cleared so that only events after the writes count toward ceTxEmpty.
    seen = 0;
    EXPECT_EQ(l.peer.Receive(data.size()), data);
    ASSERT_TRUE(testenv::pump_until([&] { return !lows.empty() && (seen & (1u << ceTxEmpty)); }));
    EXPECT_LT(lows.back(), 512); // the count when handled: the last one comes with nothing left to refill
}

// Receive is raised with the queued count, then again with ten fewer after each 10-byte read until
// the queue is empty, then transmit low fires once with 0.
TEST(SerialPort, NotificationRaisesReceiveUntilEmptyThenTransmitLow)
{
    Line l;
    TCommEvents seen = 0;
    l.comm.OnCommEvent = [&](TSerialPort *, TCommEvents ev) { seen |= ev; };
    ASSERT_TRUE(l.comm.Open());
    l.comm.SetEvents(1u << ceRxChar);
    // The handler is detached so the 30 bytes stay queued until CommNotify is called by hand.
    auto onReceive = std::move(l.comm.OnReceive);
    l.comm.OnReceive = nullptr;
    ASSERT_TRUE(l.peer.Send(Pattern(30)));
    ASSERT_TRUE(testenv::pump_until([&] { return seen & (1u << ceRxChar); }));

    std::vector<std::string> log;
    l.readChunk = 10;
    l.comm.OnReceive = [&](TSerialPort *sender, uint16_t count) {
        log.push_back("R" + std::to_string(count));
        onReceive(sender, count);
    };
    l.comm.OnTransmitLow = [&](TSerialPort *, uint16_t count) { log.push_back("T" + std::to_string(count)); };
    // Called directly, outside the event loop, so log holds exactly the rounds of this one call.
    l.comm.CommNotify(0x0003);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), "T0");
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        const int count = std::stoi(log[i].substr(1));
        EXPECT_EQ(log[i][0], 'R');
        if (i + 2 < log.size()) {
            // For 30 queued bytes the log reads R30, R20, R10, T0, each round reporting ten fewer
            // than the one before.
            EXPECT_EQ(std::stoi(log[i + 1].substr(1)), count - 10);
        } else {
            EXPECT_LE(count, 10); // the last round empties the queue
        }
    }
    ASSERT_TRUE(testenv::pump_until([&] { return l.received.size() >= 30; }));
    EXPECT_EQ(l.received, Pattern(30));
}

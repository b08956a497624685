// The main window's serial link: out-queue to port or Tx data window, port to
// in-queue, the "Comport" settings and the settings dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "ptypeer.h"
#include "serial/termios_line.h"
#include "serial/serial_link.h"
#include "serial/port_settings_dialog.h"
#include "serial/serial_port.h"
#include "serial/tx_data_window.h"
#include "settings/bag.h"
#include "sigpost.h"
#include "testenv.h"

using namespace std::chrono_literals;

namespace
{

void PutOut(const std::string &bytes)
{
    for (const char c : bytes)
        COMMSGSETOUTVALUE(c);
}

std::string TakeInQueue()
{
    std::string out;
    // Reads until the test macro reports the in-queue empty.
    while (!COMMSGTESTGETINVALUE())
        out += static_cast<char>(COMMSGGETINVALUE());
    return out;
}

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 13 + i / 241) & 0xFF);
    return s;
}

// The main window's part of the link: menu items, bag, component, windows.
struct Link {
    QAction open1{"&Open"};
    QAction close1{"&Close"};
    // The settings go to section Comport of machine.cfg, where the tests below look for keys such
    // as OPEN=1.
    TBag bag{nullptr, "machine.cfg", "Comport"};
    TSerialPort comm;
    // Members are built in declaration order, so the actions, bag and port already exist when the
    // link takes them.
    TSerialLink link{comm, &open1, &close1, bag};
    TTxDataWindow txdata;
    TPortSettingsDialog settings;

    Link()
    {
        COMMSGCREATE();
        // Close starts disabled, matching a closed port.
        close1.setEnabled(false);
        link.SetTxDataWindow(&txdata);
        link.SetSettingsDialog(&settings);

    }

    // Opens COM3 (a test peer registered it) through "&Open".
    bool OpenCom3()
    {
        comm.SetPort(3);
        // Opens through the menu handler, so the menu and the settings follow as they would for
        // the user.
        link.Open1Click();
        return comm.IsOpen();
    }
};

} // namespace

TEST(SerialLink, ClosedPortSendsTheOutQueueToTheTxDataWindow)
{
    Link l;
    PutOut(std::string("AB\r\nCD"));
    l.link.PollComOut();
    EXPECT_EQ(l.txdata.LineBytes(0).toStdString(), "AB\r");
    EXPECT_EQ(l.txdata.LineBytes(1).toStdString(), "CD");
    EXPECT_EQ(l.txdata.CurLine, 1);

    l.link.Testmessage1Click();
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_COM_OUT), 5);
    l.link.PollComOut();
    EXPECT_EQ(l.txdata.LineBytes(1).toStdString(), "CDab");
    EXPECT_EQ(l.txdata.LineBytes(2).toStdString(), "c");
    EXPECT_EQ(l.txdata.CurLine, 3);
}

TEST(SerialLink, OpenPortTakesAHundredBytesPerTickInOrder)
{
    TPtyPeer peer;
    peer.Register(3);
    Link l;
    ASSERT_TRUE(l.OpenCom3()) << l.comm.Error.toStdString();
    EXPECT_FALSE(l.open1.isEnabled());
    EXPECT_TRUE(l.close1.isEnabled());

    const std::string data = Pattern(250);
    PutOut(data);
    std::string got;
    // 250 bytes at 100 per tick leave 150, then 50, then 0 in the queue. Each pass asks the peer
    // only for the bytes sent so far that it has not yet received.
    for (const int left : {150, 50, 0}) {
        l.link.PollComOut();
        EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_COM_OUT), left);
        got += peer.Receive(data.size() - left - got.size());
    }
    EXPECT_EQ(got, data);
    // With the port open, nothing goes to the Tx data window.
    EXPECT_EQ(l.txdata.LineCount(), 0);

    // "Test message": six bytes straight to the port, the rest at the tick.
    l.link.Testmessage1Click();
    l.link.PollComOut();
    // "Messag" goes straight to the port, and "ab\nc\n" follows at the tick.
    EXPECT_EQ(peer.Receive(11), "Messagab\nc\n");
}

TEST(SerialLink, PortThatCannotKeepUpHoldsBackTheOutQueue)
{
    TPtyPeer peer;
    peer.Register(3);
    Link l;
    l.comm.SetPort(3);
    // A 128-byte transmit buffer makes a block wait soon, before the 60,000 bytes are through.
    l.comm.SetTxBufSize(128);
    l.link.Open1Click();
    ASSERT_TRUE(l.comm.IsOpen());

    const std::string data = Pattern(60000);
    PutOut(data);
    // The peer reads nothing: the ticks fill the line until a block waits.
    while (l.comm.TxWaiting() == 0 && sigpost_queue_length(SIGPOST_QUEUE_COM_OUT) > 0)
        l.link.PollComOut();
    ASSERT_GT(l.comm.TxWaiting(), 0u);
    const int held = sigpost_queue_length(SIGPOST_QUEUE_COM_OUT);
    // While a block waits, a tick takes nothing from the out queue.
    l.link.PollComOut();
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_COM_OUT), held);

    // Once the peer reads, everything arrives in order.
    std::string got;
    ASSERT_TRUE(testenv::pump_until(
        [&] {
            got += peer.Drain();
            // Each pass empties the peer's side and ticks again, so held bytes and the rest of the
            // queue flow out.
            l.link.PollComOut();
            return got.size() >= data.size();
        },
        60s));
    EXPECT_EQ(got, data);
}

TEST(SerialLink, PortBytesReachTheInQueueInOrder)
{
    TPtyPeer peer;
    peer.Register(3);
    Link l;
    ASSERT_TRUE(l.OpenCom3());
    // 9000 bytes in two sends check that order holds across separate writes.
    const std::string data = Pattern(6000) + Pattern(3000);
    ASSERT_TRUE(peer.Send(data.substr(0, 6000)));
    ASSERT_TRUE(peer.Send(data.substr(6000)));
    ASSERT_TRUE(
        testenv::pump_until([&] { return sigpost_queue_length(SIGPOST_QUEUE_COM_IN) >= int(data.size()); }));
    EXPECT_EQ(TakeInQueue(), data);
    // Receiving puts nothing into the out queue.
    EXPECT_TRUE(COMMSGTESTGETOUTVALUE());
}

// A peer floods the line while the controller takes nothing: once the
// in-queue is full the link stops taking bytes from the port, the line holds
// the peer back and the status line says why; when the controller catches
// up, every byte arrives, in order.
TEST(SerialLink, AFullInQueueHoldsTheLineBackAndLosesNothing)
{
    TPtyPeer peer;
    peer.Register(3);
    Link l;
    QStringList status;
    QObject::connect(&l.link, &TSerialLink::Status, [&](const QString &text) { status << text; });
    ASSERT_TRUE(l.OpenCom3());
    const std::string data = Pattern(6 << 20); // more than the in-queue holds
    size_t sent = 0;
    const auto send = [&] {
        while (sent < data.size()) {
            // The writes go in 64 KiB chunks on the nonblocking master and stop as soon as the
            // line is full.
            const ssize_t n = ::write(peer.Fd(), data.data() + sent, std::min<size_t>(data.size() - sent, 65536));
            if (n <= 0) return;
            sent += size_t(n);
        }
    };
    // The controller sleeps: the peer gets held back before it is done.
    auto last = std::chrono::steady_clock::now();
    // This phase ends when everything is sent or when no byte has gone out for a second, which
    // means the peer is held back.
    testenv::pump_until(
        [&] {
            const size_t before = sent;
            send();
            if (sent != before) last = std::chrono::steady_clock::now();
            return sent == data.size() || std::chrono::steady_clock::now() - last > 1s;
        },
        60s);
    EXPECT_LT(sent, data.size()) << "the peer was never held back";
    // The "not keeping up" status is reported exactly once, not on every stalled attempt.
    EXPECT_TRUE(status.filter("not keeping up").size() == 1) << status.join('|').toStdString();

    // The controller wakes up and takes everything.
    std::string got;
    last = std::chrono::steady_clock::now();
    // Sending continues while the in-queue is emptied. The phase ends when all bytes have come or
    // when 3 seconds pass with none arriving.
    testenv::pump_until(
        [&] {
            const size_t before = got.size();
            send();
            got += TakeInQueue();
            if (got.size() != before) last = std::chrono::steady_clock::now();
            return got.size() >= data.size() || std::chrono::steady_clock::now() - last > 3s;
        },
        120s);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes out of order";
    // After catching up, the status returns to the port's open message.
    EXPECT_TRUE(testenv::pump_until([&] { return status.last().startsWith("COM3 open on"); }))
        << status.join('|').toStdString();
}

TEST(SerialLink, ComportSectionRoundTrip)
{
    TPtyPeer peer;
    peer.Register(3);
    {
        Link l;
        l.comm.SetPort(3);
        l.comm.SetBaudRate(br56000);
        l.comm.SetParityBits(pbEven);
        l.comm.SetDataBits(dbSeven);
        l.comm.SetStopBits(sbTwo);
        l.comm.SetFlowControl(fcRTSCTS);
        l.link.Open1Click();
        ASSERT_TRUE(l.comm.IsOpen());
    }
    const std::string file = testenv::read_file(testenv::panelsim_home() / "machine.cfg");
    // The values are written as the enums' numbers. For example br19200 appears as BAUDRATE=8
    // later, and Port=0 below comes back with baud 20.
    for (const char *kv :
         {"OPEN=1", "PORT=3", "BAUDRATE=10", "PARITYBITS=2", "DATABITS=3", "STOPBITS=2", "FLOWCONTROL=1"})
        EXPECT_NE(file.find(kv), std::string::npos) << kv << " in " << file;

    Link l;
    l.bag.Load();
    // OPEN=1 in the bag makes the load reopen the port and set the menu items to match.
    l.link.LoadComSettings();
    EXPECT_TRUE(l.close1.isEnabled());
    EXPECT_FALSE(l.open1.isEnabled());
    ASSERT_TRUE(l.comm.IsOpen());
    EXPECT_EQ(l.comm.Port(), 3);
    EXPECT_EQ(l.comm.BaudRate(), br56000);
    EXPECT_EQ(l.comm.ParityBits(), pbEven);
    EXPECT_EQ(l.comm.DataBits(), dbSeven);
    EXPECT_EQ(l.comm.StopBits(), sbTwo);
    EXPECT_EQ(l.comm.FlowControl(), fcRTSCTS);
    termios_line::TLine line;
    // The line settings are read from the master fd, and they show what the component set on the
    // slave.
    ASSERT_EQ(termios_line::Query(peer.Fd(), line), 0);
    EXPECT_EQ(line.Baud, 56000u);
    EXPECT_TRUE(line.TwoStopBits);
    EXPECT_TRUE(line.RtsCts);

    l.link.Close1Click();
    EXPECT_FALSE(l.comm.IsOpen());
    EXPECT_NE(testenv::read_file(testenv::panelsim_home() / "machine.cfg").find("OPEN=0"), std::string::npos);
}

TEST(SerialLink, PortZeroRecordedOpenDropsTransmittedBytes)
{
    // A port 0 recorded as open leaves Close enabled, but nothing is opened. Ticks then take the
    // out queue and drop it, without showing it in the Tx data window.
    testenv::write_file("machine.cfg", "[Comport]\nOpen=1\nPort=0\nBaudRate=20\n");
    Link l;
    l.bag.Load();
    l.link.LoadComSettings();
    EXPECT_TRUE(l.close1.isEnabled());
    EXPECT_FALSE(l.comm.IsOpen());
    EXPECT_EQ(int(l.comm.BaudRate()), 20);
    PutOut("xyz");
    l.link.PollComOut();
    EXPECT_TRUE(COMMSGTESTGETOUTVALUE());
    EXPECT_EQ(l.txdata.LineCount(), 0);
}

TEST(SerialLink, ConfigChangesReachAnOpenPortWhichStaysOpen)
{
    TPtyPeer peer;
    peer.Register(3);
    Link l;
    ASSERT_TRUE(l.OpenCom3());

    bool portListEnabled = true;
    // Config1Click returns only after the dialog closes, so the choices are scheduled with a zero
    // timer to run once the dialog is up.
    QTimer::singleShot(0, &l.settings, [&] {
        portListEnabled = l.settings.cboPort->isEnabled();
        l.settings.cboBaud->setCurrentIndex(br19200);
        l.settings.cboParity->setCurrentIndex(pbOdd);
        l.settings.btnOK->click();
    });
    l.link.Config1Click();
    // The port list is disabled while the port is open.
    EXPECT_FALSE(portListEnabled);
    ASSERT_TRUE(l.comm.IsOpen());
    EXPECT_EQ(l.comm.BaudRate(), br19200);
    termios t{};
    ASSERT_EQ(tcgetattr(peer.Fd(), &t), 0);
    EXPECT_TRUE(t.c_cflag & PARODD); // a pseudo-terminal drops the parity enable itself
    termios_line::TLine line;
    ASSERT_EQ(termios_line::Query(peer.Fd(), line), 0);
    EXPECT_EQ(line.Baud, 19200u);
    EXPECT_NE(testenv::read_file(testenv::panelsim_home() / "machine.cfg").find("BAUDRATE=8"),
              std::string::npos);

    // Closed by the system menu, the selections count too; the port list
    // can be changed now that the port is closed.
    l.link.Close1Click();
    QTimer::singleShot(0, &l.settings, [&] {
        portListEnabled = l.settings.cboPort->isEnabled();
        l.settings.cboPort->setCurrentIndex(7);
        l.settings.cboData->setCurrentIndex(dbSeven);
        // Even though the dialog is rejected, port 7 and seven data bits are taken and the port
        // stays closed.
        l.settings.reject();
    });
    l.link.Config1Click();
    EXPECT_TRUE(portListEnabled);
    EXPECT_EQ(l.comm.Port(), 7);
    EXPECT_EQ(l.comm.DataBits(), dbSeven);
    EXPECT_FALSE(l.comm.IsOpen());
}

TEST(SerialLink, PseudoTerminalPortTellsWhereItsPeerConnects)
{
    // The value "pty" makes the component open a pseudo-terminal of its own, whose path appears in
    // the one status message.
    RegisterPort(2, "pty");
    Link l;
    l.comm.SetPort(2);
    QSignalSpy status(&l.link, &TSerialLink::Status);
    l.link.Open1Click();
    ASSERT_TRUE(l.comm.IsOpen());
    ASSERT_EQ(status.count(), 1);
    EXPECT_TRUE(status.at(0).at(0).toString().startsWith("COM2 open on /dev/pts/"));

    QString shown;
    QTimer::singleShot(0, &l.settings, [&] {
        // The dialog's label named "device" shows the path that the component opened.
        shown = l.settings.findChild<QLabel *>(QStringLiteral("device"))->text();
        l.settings.btnOK->click();
    });
    l.link.Config1Click();
    EXPECT_TRUE(shown.contains(l.comm.DevicePath()));
    EXPECT_TRUE(l.comm.IsOpen());

    // A port that does not open says why.
    RegisterPort(2, "/dev/no-such-port");
    // Closing and reopening makes the component read the new registration, and the failure reason
    // appears in the status.
    l.link.Close1Click();
    l.link.Open1Click();
    EXPECT_EQ(status.last().at(0).toString(), "COM2: Device identifier is invalid or unsupported");
}

/*
 * Provides helpers for the switch tests: it writes and reads back configuration files, runs a
 * watcher process that logs digital-signal messages, and runs code on the controller's side or
 * inside a modal editor. TWatcher opens two pipes, then starts a child through testenv::Child. The
 * child subscribes a window to the requested bits plus Sentinel, writes one byte on FReady, and
 * dispatches messages until the sentinel turns true or 30 seconds pass. The constructor blocks on
 * that ready byte, so a set the test makes afterwards cannot be missed. Finish rings the sentinel,
 * waits for the child and reads its one report line from FReport.
 */
#include "switchenv.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <poll.h>
#include <unistd.h>

#include "panels/switch_editor.h"
#include "settings/bag.h"

namespace switchtest
{

void WriteConfig(const std::string &machine)
{
    testenv::write_file("panelsim.ini", "[ConfigFile]\nFile=machine.cfg\n");
    testenv::write_file("machine.cfg", machine);
}

std::string ReadConfig()
{
    return testenv::read_file(testenv::panelsim_home() / "machine.cfg");
}

QString ConfigValue(const QString &section, const QString &key)
{
    TBag bag(nullptr, "machine.cfg", section);
    bag.Load();
    return bag.GetValue(key);
}

namespace
{

struct TLog {
    std::string Text;
    bool Done = false;
};

intptr_t WatchProc(TWinHand, TMessageMessage *msg, void *ctx)
{
    auto *log = static_cast<TLog *>(ctx);
    // Only UM_DIGITAL_SET matters here; the sentinel index ends recording instead of being logged,
    // so the report holds only the watched bits.
    if (msg->Msg != UM_DIGITAL_SET) return 0;
    if (msg->WParam == TWatcher::Sentinel)
        log->Done = true;
    else
        log->Text += std::to_string(msg->WParam) + "=" + std::to_string(mes_dig_value(msg)) + " ";
    return 0;
}

bool ReadByte(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    // True only when the descriptor becomes readable within timeoutMs and one byte is read; the
    // byte itself is thrown away.
    return poll(&p, 1, timeoutMs) == 1 && read(fd, &c, 1) == 1;
}

} // namespace

TWatcher::TWatcher(std::vector<TObjInx> bits)
{
    EXPECT_EQ(pipe(FReport), 0);
    EXPECT_EQ(pipe(FReady), 0);
    // The sentinel is cleared before the child subscribes, so only the dvTrue set by Finish can
    // end the child's loop.
    DIGMSGSETVALUE(Sentinel, dvFalse);
    FChild = std::make_unique<testenv::Child>([this, bits] {
        TLog log;
        const TWinHand hwnd = sigpost_window_create(&WatchProc, &log);
        // Each failing step gets its own nonzero exit code (2 window, 3 ready byte, 4 report, 1
        // timeout), which the EXPECT_EQ in Finish reports.
        if (hwnd == 0) return 2;
        for (TObjInx bit : bits)
            DIGMSGADDITEM(bit, hwnd);
        DIGMSGADDITEM(Sentinel, hwnd);
        if (write(FReady[1], "r", 1) != 1) return 3;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!log.Done && std::chrono::steady_clock::now() < deadline) {
            sigpost_wait(100);
            sigpost_dispatch();
        }
        // The trailing newline tells Finish where the report ends.
        const std::string report = log.Text + "\n";
        if (write(FReport[1], report.data(), report.size()) != ssize_t(report.size())) return 4;
        return log.Done ? 0 : 1;
    });
    EXPECT_TRUE(ReadByte(FReady[0], 30000)) << "watcher did not start";
}

TWatcher::~TWatcher()
{
    // Ends still at -1 are skipped when pipe failed.
    for (int fd : {FReport[0], FReport[1], FReady[0], FReady[1]})
        if (fd >= 0) close(fd);
}

std::string TWatcher::Finish()
{
    DIGMSGSETVALUE(Sentinel, dvTrue);
    EXPECT_EQ(FChild->wait(), 0);
    std::string report;
    char c;
    pollfd p{FReport[0], POLLIN, 0};
    // Reads byte by byte and stops at the newline, at EOF, or after a second with no data.
    while (poll(&p, 1, 1000) == 1 && read(FReport[0], &c, 1) == 1 && c != '\n')
        report += c;
    return report;
}

void SwitchTest::SetUp()
{
    // The loop puts every bit the tests touch back to false, with its index as its name, so the
    // state left by an earlier test does not leak.
    DIGMSGCREATE(250);
    for (TObjInx bit : {12, 13, 20, 21, 30, 31, 37}) {
        DIGMSGSETVALUE(bit, dvFalse);
        DIGMSGSETNAME(bit, std::to_string(bit).c_str());
    }
}

void InController(const std::function<void()> &fn)
{
    testenv::Child child([&] {
        fn();
        return 0;
    });
    ASSERT_EQ(child.wait(), 0);
}

} // namespace switchtest

void switchtest::WhenModal(std::function<void(TSwitchEditor &)> fn)
{
    // A zero-delay timer fires once an event loop runs, which by then is the modal editor's, so
    // activeModalWidget finds it; a failed ASSERT leaves only this lambda.
    QTimer::singleShot(0, [fn] {
        auto *editor = qobject_cast<TSwitchEditor *>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->isVisible());
        fn(*editor);
    });
}

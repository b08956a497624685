/*
 * Turns SIGINT, SIGTERM and SIGHUP into a close of a window. The handler only requests a stop and
 * writes one byte to a socket pair. A notifier on the other end runs SignalArrived in the event
 * loop, which closes the window, or remembers the signal until SetWindow supplies one. The
 * destructor restores default handling and closes both ends.
 */
#include "signal_close.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "devices/stop_request.h"

namespace
{

constexpr int CloseSignals[] = {SIGINT, SIGTERM, SIGHUP};

int SignalPipe[2] = {-1, -1};
std::atomic<int> SignalsSeen{0};

extern "C" void OnCloseSignal(int sig)
{
    // A second signal exits at once with status 128 plus the signal number, e.g. 130 for SIGINT.
    if (SignalsSeen.fetch_add(1) > 0) _exit(128 + sig);
    RequestStop();
    const char byte = char(sig);
    // write may change errno under the code the signal interrupted.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(SignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TSignalCloser::TSignalCloser(QWidget *window) : FWindow(window)
{
    // If the pair cannot be made, no handler is installed and the signals keep their default
    // action.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalPipe) != 0) return;
    FNotifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TSignalCloser::SignalArrived);
    struct sigaction sa {
    };
    sa.sa_handler = OnCloseSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : CloseSignals)
        sigaction(sig, &sa, nullptr);
}

TSignalCloser::~TSignalCloser()
{
    // From here on the program is ending anyway: a signal ends it at once.
    struct sigaction sa {
    };
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : CloseSignals)
        sigaction(sig, &sa, nullptr);
    delete FNotifier;
    for (int &fd : SignalPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void TSignalCloser::SignalArrived()
{
    char buf[16];
    // Drains every byte written so far, so the notifier does not fire again for signals already
    // handled. The socket is nonblocking, so the loop ends once it is empty.
    while (read(SignalPipe[0], buf, sizeof buf) > 0) {
    }
    if (FWindow)
        FWindow->close();
    else
        FPending = true;
}

void TSignalCloser::SetWindow(QWidget *window)
{
    FWindow = window;
    if (FPending && window) {
        FPending = false;
        // Queued because SetWindow runs before the event loop starts.
        QTimer::singleShot(0, window, &QWidget::close);
    }
}

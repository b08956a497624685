/*
 * Runs store message delivery inside the Qt event loop. A read notifier on the store's descriptor
 * calls Dispatch, and the store calls Proc with the window's handler pointer as ctx. A 100 ms
 * timer compares the store's force count and emits ForcesChanged when it differs.
 */
#include "store_bridge.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

TStoreBridge &TStoreBridge::instance()
{
    static TStoreBridge *bridge = new TStoreBridge; // lives as long as the program
    return *bridge;
}

TStoreBridge::TStoreBridge()
{
    // With a negative descriptor there is no notifier, and messages are handled only when Dispatch
    // is called directly.
    const int fd = sigpost_fd();
    if (fd >= 0) {
        FNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(FNotifier.get(), &QSocketNotifier::activated, this, &TStoreBridge::Dispatch);
        // The doorbell rings only for a process that has found its mailbox
        // empty once: look now, so the first message wakes the event loop.
        Dispatch();
    }
    // Taken before the timer starts, so the first tick emits only for forces made after
    // construction.
    FForceChanges = sigpost_force_changes();
    auto *forces = new QTimer(this);
    connect(forces, &QTimer::timeout, this, &TStoreBridge::CheckForces);
    forces->start(100);
}

void TStoreBridge::CheckForces()
{
    const uint32_t now = sigpost_force_changes();
    if (now == FForceChanges) return;
    FForceChanges = now;
    emit ForcesChanged();
}

int TStoreBridge::Dispatch()
{
    return sigpost_dispatch();
}

TStoreWindow::TStoreWindow(Handler handler) : FHandler(std::make_unique<Handler>(std::move(handler)))
{
    // Makes sure the bridge and its notifier exist before this window can receive messages.
    TStoreBridge::instance();
    FHandle = sigpost_window_create(&TStoreWindow::Proc, FHandler.get());
}

TStoreWindow::~TStoreWindow()
{
    if (FHandle != 0)
        sigpost_window_destroy(FHandle);
}

intptr_t TStoreWindow::Proc(TWinHand, TMessageMessage *msg, void *ctx)
{
    (*static_cast<Handler *>(ctx))(*msg);
    return msg->Result;
}

QString StoreNameText(const TMessageMessage &msg)
{
    const unsigned char *p = mes_name_data(&msg);
    if (!p)
        return {};
    // p[0] is the length, so the bytes "\x03abc" give "abc". No terminator is needed, and a null
    // payload gives an empty string.
    return QString::fromLatin1(reinterpret_cast<const char *>(p + 1), p[0]);
}

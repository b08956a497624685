// The bridge between the signal store and Qt.
//
// TStoreBridge watches sigpost_fd() with one QSocketNotifier on the GUI thread
// and calls sigpost_dispatch(), so every store message reaches its window in
// the program's one event loop.  TStoreWindow gives a Qt object one store
// window handle for as long as it lives and routes the handle's messages to
// the object's handlers, named after the messages:
//
//   void UMDigitalSet(TMessageMessage &msg);   // UM_DIGITAL_SET
//   void UMPositionSet(TMessageMessage &msg);  // UM_POSITION_SET
//   void UMLCDSet(TMessageMessage &msg);       // UM_LCD_SET
//   void UMAnalogSet(TMessageMessage &msg);    // UM_ANALOG_SET
//   void UMNameSet(TMessageMessage &msg);      // UM_NAME_SET
//   void UMUltrSet(TMessageMessage &msg);      // UM_ULTR_SET
//
// An object declares only the handlers it needs; other messages are ignored.
//
// Forcing a signal tells its subscribers only when the value readers get
// changes; the bridge looks at the store's count of forces every 100 ms and
// emits ForcesChanged when it moved, so forced marks follow a force set by
// any program.
// Destroying the TStoreWindow ends the handle, which withdraws every
// subscription made with it, so no message reaches a destroyed control.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

#include "sigpost.h"

class TStoreBridge : public QObject {
    Q_OBJECT
public:
    // The program's bridge, made on first use (a QCoreApplication must exist).
    static TStoreBridge &instance();
    // Handles every waiting store message now; returns how many.
    int Dispatch();

signals:
    // A signal was forced or unforced somewhere in the store.
    void ForcesChanged();

private:
    TStoreBridge();
    void CheckForces();
    std::unique_ptr<QSocketNotifier> FNotifier;
    uint32_t FForceChanges = 0;
};

class TStoreWindow {
public:
    using Handler = std::function<void(TMessageMessage &)>;

    explicit TStoreWindow(Handler handler);

    template <class T>
    explicit TStoreWindow(T *owner) : TStoreWindow(Handler([owner](TMessageMessage &m) { Route(owner, m); }))
    {
    }

    ~TStoreWindow();
    TStoreWindow(const TStoreWindow &) = delete;
    TStoreWindow &operator=(const TStoreWindow &) = delete;

    TWinHand Handle() const { return FHandle; }

    template <class T>
    static void Route(T *o, TMessageMessage &m)
    {
        switch (m.Msg) {
        case UM_DIGITAL_SET:
            if constexpr (requires { o->UMDigitalSet(m); }) o->UMDigitalSet(m);
            break;
        case UM_POSITION_SET:
            if constexpr (requires { o->UMPositionSet(m); }) o->UMPositionSet(m);
            break;
        case UM_LCD_SET:
            if constexpr (requires { o->UMLCDSet(m); }) o->UMLCDSet(m);
            break;
        case UM_ANALOG_SET:
            if constexpr (requires { o->UMAnalogSet(m); }) o->UMAnalogSet(m);
            break;
        case UM_NAME_SET:
            if constexpr (requires { o->UMNameSet(m); }) o->UMNameSet(m);
            break;
        case UM_ULTR_SET:
            if constexpr (requires { o->UMUltrSet(m); }) o->UMUltrSet(m);
            break;
        default:
            break;
        }
    }

private:
    static intptr_t Proc(TWinHand hwnd, TMessageMessage *msg, void *ctx);
    std::unique_ptr<Handler> FHandler; // stable address for the store's ctx pointer
    TWinHand FHandle = 0;
};

// The text of a UM_NAME_SET payload (length byte, then the characters).
QString StoreNameText(const TMessageMessage &msg);

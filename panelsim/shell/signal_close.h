// Ctrl+C, SIGTERM and SIGHUP (the terminal or session went away) close the
// main window the normal way, so every window stores its settings as on a
// close from the window manager.  One that comes during start-up also cuts
// the start short.  A second signal ends the program at once.
#pragma once

#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QWidget;

class TSignalCloser : public QObject
{
    Q_OBJECT
  public:
    // Catches SIGINT, SIGTERM and SIGHUP while it lives; the first closes
    // window.
    explicit TSignalCloser(QWidget *window = nullptr);
    // A signal that came before the window was known closes it as soon as
    // the event loop runs.
    void SetWindow(QWidget *window);
    ~TSignalCloser() override;

  private:
    void SignalArrived();
    QPointer<QWidget> FWindow;
    QSocketNotifier *FNotifier = nullptr;
    bool FPending = false;
};

// The program: its start-up order, its windows and its end.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QStringList>

#include <memory>

class TAboutBox;
class TMainWindow;
class TKeyMatrix;
class TLcdWindow;

// The application: an error that escapes a handler is reported in a message
// box and the action abandoned, and the program goes on.
class TApplication : public QApplication
{
  public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The windows of one run, made in start-up order.  Destroying it destroys the
// main window first (which stores its settings and its children's), then
// the windows the application owns.
class TProgram
{
  public:
    // params: the command-line parameters left after Qt's own.
    explicit TProgram(const QStringList &params);
    ~TProgram();
    TProgram(const TProgram &) = delete;
    TProgram &operator=(const TProgram &) = delete;

    TMainWindow *MainWindow() const { return FMainWindow.get(); }

  private:
    std::unique_ptr<TMainWindow> FMainWindow;
    std::unique_ptr<TAboutBox> FAbout;
    QPointer<TLcdWindow> FLCD;
    QPointer<TKeyMatrix> FKeys;
};

// Why the signal store is not attached, as the user is told; empty when it is.
QString NoStoreText();

// Runs the program: start-up, message loop, end.  Returns the exit code: 2
// when the signal store is not attached (told on the screen and stderr).
int RunPanelsim(QApplication &app);

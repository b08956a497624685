// Windows that take one of three styles: a child of the main window's MDI
// area, a normal floating window, or a floating window that stays on top.
#pragma once

#include <QWidget>

class QMdiArea;
class QMdiSubWindow;

enum TWindowStyle { wsFloating, wsMdiChild, wsStayOnTop };


class TStyledWindow : public QWidget
{
    Q_OBJECT
  public:
    explicit TStyledWindow(QWidget *parent = nullptr);
    ~TStyledWindow() override;

    TWindowStyle WindowStyle() const { return FStyle; }
    // Moves the form into the home MDI area or out of it, keeping its place
    // on screen.  Without a home area an MDI child stays a plain top-level
    // window.
    void SetWindowStyle(TWindowStyle style);

    // The window that frames the form: its MDI sub-window, or the form.
    QWidget *Frame() const;
    QMdiSubWindow *SubWindow() const { return FSub; }

    // Sets the client size and fits the frame around it.  The user cannot
    // resize these windows; code does.
    void SetClientSize(QSize size);
    // Lifts the size limits until the next SetClientSize (before a stored
    // placement is applied).
    void FreeClientSize();
    // The client size as the frame's current geometry gives it.
    QSize FrameClientSize() const;

    void BringToFront();

    // The MDI area that MDI children join: the main window's, set by it for
    // as long as it lives (null before and after).
    static void SetHomeArea(QMdiArea *area);
    static QMdiArea *HomeArea();

  protected:
    // These windows have no close box: the user cannot close them.
    void closeEvent(QCloseEvent *event) override;

  private:
    TWindowStyle FStyle = wsFloating;
    QMdiSubWindow *FSub = nullptr;
};

// Windows that take one of three styles: a child of the main window's MDI
// area, a normal floating window, or a floating window that stays on top.
#pragma once

#include <QWidget>

class QMdiSubWindow;

enum TFormStyle { fsNormal, fsMDIChild, fsStayOnTop };

class TStyledForm : public QWidget
{
    Q_OBJECT
  public:
    explicit TStyledForm(QWidget *parent = nullptr);
    ~TStyledForm() override;

    TFormStyle FormStyle() const { return FStyle; }
    // Moves the form into the main window's MDI area or out of it, keeping
    // its place on screen.  Without a main window an MDI child stays a plain
    // top-level window.
    void SetFormStyle(TFormStyle style);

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

  protected:
    // These windows have no close box: the user cannot close them.
    void closeEvent(QCloseEvent *event) override;

  private:
    TFormStyle FStyle = fsNormal;
    QMdiSubWindow *FSub = nullptr;
};

// The small-caption window: a window base whose caption bar, about half as
// high as the desktop's, is drawn and handled by the window itself.
//
// The form is frameless (a top-level window or the widget of a frameless MDI
// sub-window); its own bar shows the window title, moves the window when
// dragged, and carries a system-menu box and minimize and maximize buttons
// when the form's border icons ask for them.  Content goes into Client(),
// the area below the bar.  The geometry is in the pure functions below.
#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class QMenu;
class QAction;

// What the bar and its frame look like (the style bits the window keeps).
struct TSmallStyle {
    bool SmallCaption = true;
    bool SysMenu = false;
    bool MinimizeBox = false;
    bool MaximizeBox = false;
    bool ThickFrame = false; // sizing frame
    bool DlgFrame = false;   // dialog (modal) frame
    bool Border = false;     // thin border
};

// Frame sizes of the desktop, in pixels.
struct TFrameMetrics {
    int Frame = 4;    // sizing frame
    int Border = 1;   // thin border
    int DlgFrame = 3; // dialog frame, inside the border
};

enum class TSmallHit { Nowhere, Client, Caption, SysMenu, Reduce, Zoom, Frame };

// Bar height from the desktop's caption height: half of it, plus one.
int SmallCaptionHeight(int systemCaptionHeight);
// Character height and weight of the bar's text.
int SmallCaptionFontHeight(int captionHeight);
bool SmallCaptionBold(int captionHeight);

// How far the frame insets the bar and the client area on each side.
int SmallFrameInset(const TSmallStyle &style, const TFrameMetrics &metrics);
// The bar within the window rectangle; empty without a small caption.
QRect SmallCaptionRect(QRect window, const TSmallStyle &style, const TFrameMetrics &metrics,
                       int captionHeight);
// The system-menu box at the bar's left end, CaptionHeight wide and one pixel
// less high; the buttons at its right end, maximize rightmost.  Each is empty
// when the style lacks it.
QRect SmallSysMenuRect(QRect caption, const TSmallStyle &style, int captionHeight);
QRect SmallMaximizeRect(QRect caption, const TSmallStyle &style, int captionHeight);
QRect SmallMinimizeRect(QRect caption, const TSmallStyle &style, int captionHeight);
// The bar less the box and the buttons: where the title is written.
QRect SmallCaptionTextRect(QRect caption, const TSmallStyle &style, int captionHeight);
// The client area: the window inside the frame, below the bar.
QRect SmallClientRect(QRect window, const TSmallStyle &style, const TFrameMetrics &metrics, int captionHeight,
                      bool minimized = false);
// What a point of the window is over (Frame only for a sizing frame).
TSmallHit SmallHitTest(QPoint p, QRect window, const TSmallStyle &style, const TFrameMetrics &metrics,
                       int captionHeight, bool minimized = false);
// Which edges a point of a sizing frame grabs.
Qt::Edges SmallFrameEdges(QPoint p, QRect window, const TFrameMetrics &metrics);
// The smallest size a window with a sizing frame may be given; (0, 0) without one.
QSize SmallMinTrackSize(const TSmallStyle &style, const TFrameMetrics &metrics, int captionHeight);
// A window rectangle dragged by delta at the given edges, kept at least minimum.
QRect SmallResizedRect(QRect start, Qt::Edges edges, QPoint delta, QSize minimum);

class TSmallCaptionWindow : public QWidget
{
    Q_OBJECT
  public:
    enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
    struct TBorderIcons {
        bool SystemMenu = false;
        bool Minimize = false;
        bool Maximize = false;
    };

    explicit TSmallCaptionWindow(QWidget *parent = nullptr);

    // The form as designed: no border, no border icons, caption "Formsmall".
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle style);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons icons);
    TSmallStyle Style() const;
    TFrameMetrics Metrics() const { return FMetrics; }

    bool MenuShown() const { return FMenuShown; }
    int CaptionHeight() const { return FCaptionHeight; }
    // The bar's font, and the narrowest window whose bar shows the whole title.
    QFont CaptionFont() const;
    int TitleFitWidth() const;

    // The area below the bar that holds the form's content.
    QWidget *Client() const { return FClient; }
    QSize ClientSize() const;
    void SetClientSize(int width, int height);
    // Resizes the window (its frame and the form together, so the form need
    // not wait for the frame's layout).
    void SetFrameSize(QSize size);

    // The window that moves and closes: the MDI sub-window holding the form,
    // else the form itself.
    QWidget *Host() const;
    bool IsActive() const;
    bool IsHostMinimized() const;
    bool IsHostMaximized() const;

    QMenu *SystemMenu() const { return FSystemMenu; }
    // Enables or grays the system menu's items for the window's state and
    // style, then shows it below the bar's left end (as Alt+Space does).
    void OpenSystemMenu();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    enum class TDrag { None, Move, Size, Button, Follow };

    TSmallHit HitAt(QPoint p) const;
    QRect CaptionRect() const;
    QRect ButtonRect(TSmallHit button) const;
    void LayoutClient();
    void ApplyMinimumSize();
    void WatchHost();
    void PressButton(TSmallHit button, bool pressed);
    void ButtonReleased(TSmallHit button);
    void CloseHost();
    void StartFollow(TDrag mode);

    TFormBorderStyle FBorderStyle = bsNone;
    TBorderIcons FBorderIcons;
    TFrameMetrics FMetrics;
    int FCaptionHeight = 0;
    bool FMenuShown = false;
    bool FMenuOpening = false; // the box is drawn inverted
    QElapsedTimer FMenuOpenedAt;
    QWidget *FClient = nullptr;
    QMenu *FSystemMenu = nullptr;
    QAction *FRestore = nullptr;
    QAction *FMove = nullptr;
    QAction *FSize = nullptr;
    QAction *FMinimize = nullptr;
    QAction *FMaximize = nullptr;
    QAction *FClose = nullptr;
    QWidget *FWatchedHost = nullptr;

    TDrag FDrag = TDrag::None;
    TSmallHit FTracked = TSmallHit::Nowhere; // the button being tracked
    bool FTrackedPressed = false;
    Qt::Edges FEdges;
    QPoint FPressGlobal;
    QRect FHostStart;
};

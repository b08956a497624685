/*
 * Lays out and paints a small custom caption bar with system-menu, minimize and maximize boxes,
 * and turns mouse and key input on it into moving, sizing and window commands. Pure functions
 * compute every rectangle and hit from a TSmallStyle, the frame metrics and the caption height.
 * TSmallCaptionWindow derives the style from its border settings and calls these functions to
 * paint, hit-test and place its client widget. Commands go to the host: the enclosing
 * QMdiSubWindow when there is one, otherwise the window itself. A drag state set on press decides
 * what later moves and releases do.
 */
#include "small_caption.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyle>

#include <algorithm>

namespace
{

// Fixed colours for the frame line and the button boxes; the caption bar itself takes its colours
// from the palette.
const QColor FrameColour(0, 0, 0);
const QColor Face(0xC0, 0xC0, 0xC0);
const QColor Shadow(0x80, 0x80, 0x80);
const QColor Highlight(0xFF, 0xFF, 0xFF);

} // namespace

int SmallCaptionHeight(int systemCaptionHeight)
{
    // A system caption of 24 pixels gives 13.
    return systemCaptionHeight / 2 + 1;
}

int SmallCaptionFontHeight(int captionHeight)
{
    // Three pixels less than the bar: a 13-pixel bar gives a 10-pixel font.
    return std::max(1, captionHeight - 3);
}

bool SmallCaptionBold(int captionHeight)
{
    return captionHeight >= 20;
}

int SmallFrameInset(const TSmallStyle &style, const TFrameMetrics &metrics)
{
    // A thick frame wins over a dialog frame, which wins over a plain border.
    if (style.ThickFrame) return metrics.Frame;
    if (style.DlgFrame) return metrics.Border + metrics.DlgFrame;
    if (style.Border) return metrics.Border;
    return 0;
}

QRect SmallCaptionRect(QRect window, const TSmallStyle &style, const TFrameMetrics &metrics,
                       int captionHeight)
{
    if (!style.SmallCaption) return {};
    const int inset = SmallFrameInset(style, metrics);
    QRect r = window.adjusted(inset, inset, -inset, -inset);
    // The bar spans the inner width directly below the frame inset.
    r.setHeight(captionHeight);
    return r;
}

QRect SmallSysMenuRect(QRect caption, const TSmallStyle &style, int captionHeight)
{
    if (!style.SysMenu || caption.isEmpty()) return {};
    // One pixel shorter than the bar, so the bar's bottom frame line stays visible.
    return {caption.left(), caption.top(), captionHeight, captionHeight - 1};
}

QRect SmallMaximizeRect(QRect caption, const TSmallStyle &style, int captionHeight)
{
    if (!style.MaximizeBox || caption.isEmpty()) return {};
    // right() + 1 is the bar's outer right edge: a bar spanning 0..199 at height 13 puts the box
    // at x 187.
    return {caption.right() + 1 - captionHeight, caption.top(), captionHeight, captionHeight - 1};
}

QRect SmallMinimizeRect(QRect caption, const TSmallStyle &style, int captionHeight)
{
    if (!style.MinimizeBox || caption.isEmpty()) return {};
    // Minimize sits to the left of maximize when there is one, at x 174 in the same example.
    const int right = style.MaximizeBox ? caption.right() + 1 - captionHeight : caption.right() + 1;
    return {right - captionHeight, caption.top(), captionHeight, captionHeight - 1};
}

QRect SmallCaptionTextRect(QRect caption, const TSmallStyle &style, int captionHeight)
{
    if (caption.isEmpty()) return {};
    QRect r = caption;
    r.setBottom(caption.bottom() - 1); // the frame line along the bottom
    if (style.SysMenu) r.setLeft(caption.left() + captionHeight);
    int right = caption.right() + 1;
    if (style.MaximizeBox) right -= captionHeight;
    if (style.MinimizeBox) right -= captionHeight;
    // The title area lies between the boxes: in the example with all three boxes it runs from x 13
    // to 173.
    r.setRight(right - 1);
    return r;
}

QRect SmallClientRect(QRect window, const TSmallStyle &style, const TFrameMetrics &metrics, int captionHeight,
                      bool minimized)
{
    const int inset = SmallFrameInset(style, metrics);
    QRect r = window.adjusted(inset, inset, -inset, -inset);
    // A minimized host gives the caption's height back to the client area.
    if (style.SmallCaption && !minimized) r.setTop(r.top() + captionHeight);
    return r;
}

TSmallHit SmallHitTest(QPoint p, QRect window, const TSmallStyle &style, const TFrameMetrics &metrics,
                       int captionHeight, bool minimized)
{
    if (!window.contains(p)) return TSmallHit::Nowhere;
    // The resize band is tested first, so on a thick frame it wins over the caption and its boxes.
    if (style.ThickFrame &&
        !window.adjusted(metrics.Frame, metrics.Frame, -metrics.Frame, -metrics.Frame).contains(p))
        return TSmallHit::Frame;
    if (style.SmallCaption && !minimized) {
        const QRect caption = SmallCaptionRect(window, style, metrics, captionHeight);
        if (caption.contains(p)) {
            if (SmallSysMenuRect(caption, style, captionHeight).contains(p)) return TSmallHit::SysMenu;
            if (SmallMinimizeRect(caption, style, captionHeight).contains(p)) return TSmallHit::Reduce;
            if (SmallMaximizeRect(caption, style, captionHeight).contains(p)) return TSmallHit::Zoom;
            // A point in the bar outside every box counts as caption.
            return TSmallHit::Caption;
        }
    }
    // Points inside the frame inset of a non-sizeable window reach here and hit nothing.
    if (SmallClientRect(window, style, metrics, captionHeight, minimized).contains(p))
        return TSmallHit::Client;
    return TSmallHit::Nowhere;
}

Qt::Edges SmallFrameEdges(QPoint p, QRect window, const TFrameMetrics &metrics)
{
    // Corners grab both edges over a caption-sized stretch, as desktop frames do.
    const int corner = std::max(metrics.Frame, 8);
    Qt::Edges edges;
    if (p.x() < window.left() + corner)
        edges |= Qt::LeftEdge;
    else if (p.x() > window.right() - corner)
        edges |= Qt::RightEdge;
    if (p.y() < window.top() + corner)
        edges |= Qt::TopEdge;
    else if (p.y() > window.bottom() - corner)
        edges |= Qt::BottomEdge;
    // Along a side only the side itself counts.
    const QRect inner = window.adjusted(metrics.Frame, metrics.Frame, -metrics.Frame, -metrics.Frame);
    // Only the Frame x Frame corner squares keep two edges: with Frame 4, (5, 2) keeps TopEdge
    // alone, (2, 5) keeps LeftEdge alone, and (2, 2) keeps both.
    if (p.x() >= inner.left() && p.x() <= inner.right() && (edges & (Qt::TopEdge | Qt::BottomEdge)))
        edges &= ~(Qt::LeftEdge | Qt::RightEdge);
    if (p.y() >= inner.top() && p.y() <= inner.bottom() && (edges & (Qt::LeftEdge | Qt::RightEdge)))
        edges &= ~(Qt::TopEdge | Qt::BottomEdge);
    return edges;
}

QSize SmallMinTrackSize(const TSmallStyle &style, const TFrameMetrics &metrics, int captionHeight)
{
    // Only a sizeable window with a small caption gets a minimum track size.
    if (!style.SmallCaption || !style.ThickFrame) return {0, 0};
    const QRect caption(0, 0, 1000, captionHeight);
    // Leaves room for two caption heights of title plus each box: height 13 with all three boxes
    // gives 26 + 39 = 65.
    const int width = 2 * captionHeight + SmallSysMenuRect(caption, style, captionHeight).width() +
                      SmallMinimizeRect(caption, style, captionHeight).width() +
                      SmallMaximizeRect(caption, style, captionHeight).width();
    // Tall enough for the top and bottom frame and the bar without its frame line.
    return {width, 2 * metrics.Frame + captionHeight - 1};
}

QRect SmallResizedRect(QRect start, Qt::Edges edges, QPoint delta, QSize minimum)
{
    QRect r = start;
    if (edges & Qt::LeftEdge)
        r.setLeft(std::min(start.left() + delta.x(), start.right() + 1 - minimum.width()));
    if (edges & Qt::RightEdge)
        r.setRight(std::max(start.right() + delta.x(), start.left() + minimum.width() - 1));
    if (edges & Qt::TopEdge)
        r.setTop(std::min(start.top() + delta.y(), start.bottom() + 1 - minimum.height()));
    if (edges & Qt::BottomEdge)
        r.setBottom(std::max(start.bottom() + delta.y(), start.top() + minimum.height() - 1));
    return r;
}

// ---- the window ----

namespace
{

void DrawButtonFace(QPainter &p, QRect r, int captionHeight, bool pressed)
{
    // Frame line on the left, then the face with its bevel.
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), FrameColour);
    const QRect face = r.adjusted(1, 0, 0, 0);
    p.fillRect(face, Face);
    // Highlight bevels become two pixels wide from a caption height of 20, but the dark shadow
    // only above 20.
    const int bevel = captionHeight < 20 ? 1 : 2;
    // A pressed box shows one shadow line along its top and left, with no highlight.
    if (pressed) {
        p.fillRect(QRect(face.left(), face.top(), face.width(), 1), Shadow);
        p.fillRect(QRect(face.left(), face.top(), 1, face.height()), Shadow);
        return;
    }
    const int shadow = captionHeight > 20 ? 2 : 1;
    p.fillRect(QRect(face.left(), face.top(), face.width(), bevel), Highlight);
    p.fillRect(QRect(face.left(), face.top(), bevel, face.height()), Highlight);
    p.fillRect(QRect(face.right() + 1 - shadow, face.top(), shadow, face.height()), Shadow);
    p.fillRect(QRect(face.left(), face.bottom() + 1 - shadow, face.width(), shadow), Shadow);
}

void DrawTriangle(QPainter &p, QPoint centre, int half, bool up)
{
    // A filled triangle half pixels each side of centre, pointing up or down.
    const int h = std::max(1, half);
    const int dy = up ? -1 : 1;
    QPolygon tri;
    // The base lies half the height on one side of the centre and the apex the rest on the other:
    // h 3 pointing up puts the base at y + 1 and the apex at y - 2.
    tri << QPoint(centre.x() - h, centre.y() - dy * h / 2) << QPoint(centre.x() + h, centre.y() - dy * h / 2)
        << QPoint(centre.x(), centre.y() + dy * (h - h / 2));
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    p.drawPolygon(tri);
}

void DrawButton(QPainter &p, QRect r, int captionHeight, bool pressed, bool minimize, bool maximized)
{
    DrawButtonFace(p, r, captionHeight, pressed);
    const int bevel = captionHeight < 20 ? 1 : 2;
    // A pressed glyph shifts down and right by twice the bevel.
    const QPoint offset = pressed ? QPoint(2 * bevel, 2 * bevel) : QPoint(0, 0);
    const QPoint c = r.adjusted(1, 0, 0, 0).center() + offset;
    const int half = std::max(1, (captionHeight - 4) / 4);
    if (minimize) {
        DrawTriangle(p, c, half, false);
    } else if (maximized) {
        // The maximized glyph stacks an up triangle above the centre and a down triangle below it.
        DrawTriangle(p, c - QPoint(0, half + 1), half, true);
        DrawTriangle(p, c + QPoint(0, half + 1), half, false);
    } else {
        DrawTriangle(p, c, half, true);
    }
}

void DrawSysMenuBox(QPainter &p, QRect r, int captionHeight, bool inverted)
{
    p.fillRect(r, Face);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), FrameColour);
    if (captionHeight > 4) {
        // A three-pixel bar centred vertically: shadow first, then a black bar one pixel up and
        // left over it, then a one-pixel highlight line inside the black.
        const int top = r.top() + (captionHeight - 1) / 2;
        const int left = r.left() + 3;
        const int right = r.right() - 1;
        const QRect bar(left, top, right - left, 3);
        p.fillRect(bar, Shadow);
        const QRect black = bar.translated(-1, -1);
        p.fillRect(black, Qt::black);
        p.fillRect(black.adjusted(1, 1, -1, -1), Highlight);
    }
    if (inverted) {
        p.save();
        // NotDestination inverts the box's pixels; the fill colour itself plays no part.
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
        p.fillRect(r, Qt::black);
        p.restore();
    }
}

} // namespace

TSmallCaptionWindow::TSmallCaptionWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Formsmall"));
    // Tracking delivers moves without a button held, which the frame cursors need.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // The system frame is dropped only when the widget is top-level, since it draws its own frame
    // and caption.
    if (isWindow()) setWindowFlag(Qt::FramelessWindowHint);
    FMetrics.Frame = std::max(1, style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this));
    FCaptionHeight = SmallCaptionHeight(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    FClient = new QWidget(this);

    FSystemMenu = new QMenu(this);
    // The actions work on the host, so inside an MDI subwindow they restore, move, minimize,
    // maximize or close the subwindow.
    FRestore = FSystemMenu->addAction(tr("&Restore"), this, [this] { Host()->showNormal(); });
    FMove = FSystemMenu->addAction(tr("&Move"), this, [this] { StartFollow(TDrag::Move); });
    FSize = FSystemMenu->addAction(tr("&Size"), this, [this] { StartFollow(TDrag::Size); });
    FMinimize = FSystemMenu->addAction(tr("Mi&nimize"), this, [this] { Host()->showMinimized(); });
    FMaximize = FSystemMenu->addAction(tr("Ma&ximize"), this, [this] { Host()->showMaximized(); });
    FSystemMenu->addSeparator();
    FClose = FSystemMenu->addAction(tr("&Close"), this, [this] { CloseHost(); });
    // Closing the menu clears the box's inverted state and repaints just that box.
    connect(FSystemMenu, &QMenu::aboutToHide, this, [this] {
        FMenuOpening = false;
        update(SmallSysMenuRect(CaptionRect(), Style(), FCaptionHeight));
    });
    LayoutClient();
}

void TSmallCaptionWindow::SetBorderStyle(TFormBorderStyle style)
{
    FBorderStyle = style;
    ApplyMinimumSize();
    LayoutClient();
    update();
}

void TSmallCaptionWindow::SetBorderIcons(TBorderIcons icons)
{
    FBorderIcons = icons;
    // The icons do not change the client rect, so unlike SetBorderStyle this needs no relayout.
    ApplyMinimumSize();
    update();
}

TSmallStyle TSmallCaptionWindow::Style() const
{
    TSmallStyle s;
    s.SysMenu = FBorderIcons.SystemMenu;
    s.MinimizeBox = FBorderIcons.Minimize;
    s.MaximizeBox = FBorderIcons.Maximize;
    s.ThickFrame = FBorderStyle == bsSizeable;
    s.DlgFrame = FBorderStyle == bsDialog;
    // Every style except bsNone sets Border, so a dialog frame or a thick frame also has it.
    s.Border = FBorderStyle != bsNone;
    return s;
}

QSize TSmallCaptionWindow::ClientSize() const
{
    return FClient->size();
}

QFont TSmallCaptionWindow::CaptionFont() const
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(SmallCaptionFontHeight(FCaptionHeight));
    font.setBold(SmallCaptionBold(FCaptionHeight));
    return font;
}

int TSmallCaptionWindow::TitleFitWidth() const
{
    const QRect window(0, 0, 1000, 1000);
    const QRect text =
        SmallCaptionTextRect(SmallCaptionRect(window, Style(), FMetrics, FCaptionHeight), Style(), FCaptionHeight);
    // Measured on a scratch 1000 x 1000 window: the bar's width outside the title area, plus the
    // title's advance, plus 4 pixels of margin.
    return window.width() - text.width() + QFontMetrics(CaptionFont()).horizontalAdvance(windowTitle()) + 4;
}

void TSmallCaptionWindow::SetClientSize(int width, int height)
{
    const QRect client = SmallClientRect(QRect(0, 0, 1000, 1000), Style(), FMetrics, FCaptionHeight);
    // The frame and caption overhead, measured on a scratch window, is added to the wanted client
    // size.
    const QSize extra(1000 - client.width(), 1000 - client.height());
    SetFrameSize(QSize(width + extra.width(), height + extra.height()));
}

void TSmallCaptionWindow::SetFrameSize(QSize size)
{
    if (QWidget *host = Host(); host != this) host->resize(size);
    resize(size);
}

QWidget *TSmallCaptionWindow::Host() const
{
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget())) return sub;
    return const_cast<TSmallCaptionWindow *>(this);
}

bool TSmallCaptionWindow::IsActive() const
{
    // A subwindow is active when its area reports it as the active subwindow; one without an area
    // never is.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        return sub->mdiArea() != nullptr && sub->mdiArea()->activeSubWindow() == sub;
    return isActiveWindow();
}

bool TSmallCaptionWindow::IsHostMinimized() const
{
    return Host()->isMinimized();
}

bool TSmallCaptionWindow::IsHostMaximized() const
{
    return Host()->isMaximized();
}

QRect TSmallCaptionWindow::CaptionRect() const
{
    return SmallCaptionRect(rect(), Style(), FMetrics, FCaptionHeight);
}

TSmallHit TSmallCaptionWindow::HitAt(QPoint p) const
{
    return SmallHitTest(p, rect(), Style(), FMetrics, FCaptionHeight, IsHostMinimized());
}

QRect TSmallCaptionWindow::ButtonRect(TSmallHit button) const
{
    const QRect caption = CaptionRect();
    if (button == TSmallHit::Reduce) return SmallMinimizeRect(caption, Style(), FCaptionHeight);
    if (button == TSmallHit::Zoom) return SmallMaximizeRect(caption, Style(), FCaptionHeight);
    return {};
}

void TSmallCaptionWindow::LayoutClient()
{
    FClient->setGeometry(SmallClientRect(rect(), Style(), FMetrics, FCaptionHeight, IsHostMinimized()));
}

void TSmallCaptionWindow::ApplyMinimumSize()
{
    setMinimumSize(SmallMinTrackSize(Style(), FMetrics, FCaptionHeight));
}

void TSmallCaptionWindow::WatchHost()
{
    QWidget *host = Host();
    // Called again on every show and reparent; only a new host moves the filter.
    if (host == FWatchedHost) return;
    if (FWatchedHost) FWatchedHost->removeEventFilter(this);
    FWatchedHost = host;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(host)) {
        sub->installEventFilter(this);
        // A change in the subwindow's state relays out the client, just as a state change of this
        // widget does.
        connect(sub, &QMdiSubWindow::windowStateChanged, this, [this] {
            LayoutClient();
            update();
        });
    }
}

bool TSmallCaptionWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The host's activation changes the caption colours, so the bar is repainted.
    if (watched == FWatchedHost &&
        (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate))
        update();
    return QWidget::eventFilter(watched, event);
}

bool TSmallCaptionWindow::event(QEvent *event)
{
    switch (event->type()) {
    // Showing or reparenting can change the host, so it is looked up again.
    case QEvent::ParentChange:
    case QEvent::Show:
        WatchHost();
        break;
    case QEvent::WindowTitleChange:
    case QEvent::ActivationChange:
        update();
        break;
    case QEvent::WindowStateChange:
        LayoutClient();
        update();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TSmallCaptionWindow::resizeEvent(QResizeEvent *event)
{
    LayoutClient();
    QWidget::resizeEvent(event);
}

void TSmallCaptionWindow::paintEvent(QPaintEvent *)
{
    // Nothing is painted while the host is minimized or when there is no caption.
    if (IsHostMinimized()) return;
    const TSmallStyle s = Style();
    const QRect caption = CaptionRect();
    if (caption.isEmpty()) return;
    QPainter p(this);
    const int inset = SmallFrameInset(s, FMetrics);
    // With any border, the outline is drawn and the window background is filled inside it.
    if (inset > 0) {
        p.setPen(FrameColour);
        p.setBrush(palette().color(QPalette::Window));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    // The bar's bottom row is the frame line that the boxes and the title area stop short of.
    p.fillRect(QRect(caption.left(), caption.bottom(), caption.width(), 1), FrameColour);

    const bool active = IsActive();
    const QRect text = SmallCaptionTextRect(caption, s, FCaptionHeight);
    const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
    p.fillRect(text,
               active ? palette().color(group, QPalette::Highlight) : palette().color(group, QPalette::Mid));
    const QFont font = CaptionFont();
    p.setFont(font);
    p.setPen(active ? palette().color(group, QPalette::HighlightedText)
                    : palette().color(group, QPalette::WindowText));
    p.save();
    p.setClipRect(text);
    // Centred, but never starting left of the text area.
    const int width = QFontMetrics(font).horizontalAdvance(windowTitle());
    QRect textBox = text;
    // A title wider than its area starts at the area's left edge and is clipped on the right; a
    // narrower one is centred.
    if (width > text.width()) textBox.setWidth(width);
    p.drawText(textBox, Qt::AlignVCenter | (width > text.width() ? Qt::AlignLeft : Qt::AlignHCenter),
               windowTitle());
    p.restore();

    if (s.SysMenu)
        DrawSysMenuBox(p, SmallSysMenuRect(caption, s, FCaptionHeight), FCaptionHeight, FMenuOpening);
    if (s.MinimizeBox)
        DrawButton(p, SmallMinimizeRect(caption, s, FCaptionHeight), FCaptionHeight,
                   FTracked == TSmallHit::Reduce && FTrackedPressed, true, false);
    if (s.MaximizeBox)
        DrawButton(p, SmallMaximizeRect(caption, s, FCaptionHeight), FCaptionHeight,
                   FTracked == TSmallHit::Zoom && FTrackedPressed, false, IsHostMaximized());
}

void TSmallCaptionWindow::mousePressEvent(QMouseEvent *event)
{
    // Follow mode keeps the mouse grabbed, so a click anywhere ends it and the click itself is
    // consumed.
    if (FDrag == TDrag::Follow) {
        // A click ends a move or size begun from the system menu.
        FDrag = TDrag::None;
        releaseMouse();
        releaseKeyboard();
        return;
    }
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPoint pos = event->position().toPoint();
    const TSmallHit hit = HitAt(pos);
    // Leaving the menu box resets the toggle, so the next press there opens the menu again.
    if (hit != TSmallHit::SysMenu) FMenuShown = false;
    FPressGlobal = event->globalPosition().toPoint();
    // The press point and the host's geometry are the base that every later drag step is measured
    // from.
    FHostStart = Host()->geometry();
    switch (hit) {
    case TSmallHit::SysMenu:
        // The first press opens the menu; a second press within the double-click interval closes
        // the host; a later one only resets the toggle, so the press after that opens the menu
        // again.
        if (!FMenuShown) {
            FMenuShown = true;
            FMenuOpenedAt.start();
            OpenSystemMenu();
        } else if (FMenuOpenedAt.isValid() && FMenuOpenedAt.elapsed() < QApplication::doubleClickInterval()) {
            // The second press of a double-click, after the first opened the menu.
            FMenuShown = false;
            FSystemMenu->hide();
            CloseHost();
        } else {
            FMenuShown = false;
        }
        break;
    case TSmallHit::Reduce:
    case TSmallHit::Zoom:
        FDrag = TDrag::Button;
        FTracked = hit;
        PressButton(hit, true);
        break;
    case TSmallHit::Caption:
        // A maximized host is neither moved nor sized.
        if (!IsHostMaximized()) FDrag = TDrag::Move;
        break;
    case TSmallHit::Frame:
        if (!IsHostMaximized()) {
            FDrag = TDrag::Size;
            FEdges = SmallFrameEdges(pos, rect(), FMetrics);
        }
        break;
    default:
        QWidget::mousePressEvent(event);
        break;
    }
}

void TSmallCaptionWindow::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // Measured in global coordinates from the press, so moving the host under the pointer does not
    // feed back into delta.
    const QPoint delta = event->globalPosition().toPoint() - FPressGlobal;
    switch (FDrag) {
    case TDrag::None: {
        const TSmallHit hit = HitAt(pos);
        if (hit != TSmallHit::SysMenu) FMenuShown = false;
        if (hit == TSmallHit::Frame) {
            const Qt::Edges e = SmallFrameEdges(pos, rect(), FMetrics);
            const bool diag = (e & (Qt::LeftEdge | Qt::RightEdge)) && (e & (Qt::TopEdge | Qt::BottomEdge));
            // The top-left and bottom-right corners take the falling diagonal cursor; the other
            // two take the rising one.
            const bool fdiag = (e == (Qt::LeftEdge | Qt::TopEdge)) || (e == (Qt::RightEdge | Qt::BottomEdge));
            setCursor(diag ? (fdiag ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
                      : (e & (Qt::LeftEdge | Qt::RightEdge)) ? Qt::SizeHorCursor
                                                             : Qt::SizeVerCursor);
        } else {
            unsetCursor();
        }
        return QWidget::mouseMoveEvent(event);
    }
    case TDrag::Move:
        Host()->move(FHostStart.topLeft() + delta);
        return;
    case TDrag::Size:
        // This widget's minimum size, set by ApplyMinimumSize, limits the drag.
        Host()->setGeometry(SmallResizedRect(FHostStart, FEdges, delta, minimumSize()));
        return;
    case TDrag::Follow:
        // StartFollow sets the edges; no edges means a move.
        if (FEdges)
            Host()->setGeometry(SmallResizedRect(FHostStart, FEdges, delta, minimumSize()));
        else
            Host()->move(FHostStart.topLeft() + delta);
        return;
    case TDrag::Button:
        // The button looks pressed only while the pointer is over it.
        PressButton(FTracked, ButtonRect(FTracked).contains(pos));
        return;
    }
}

void TSmallCaptionWindow::mouseReleaseEvent(QMouseEvent *event)
{
    // Follow mode ends on a press, not on a release.
    if (event->button() != Qt::LeftButton || FDrag == TDrag::None || FDrag == TDrag::Follow)
        return QWidget::mouseReleaseEvent(event);
    const TDrag drag = FDrag;
    FDrag = TDrag::None;
    if (drag == TDrag::Button) {
        const TSmallHit button = FTracked;
        const bool inside = ButtonRect(button).contains(event->position().toPoint());
        PressButton(button, false);
        FTracked = TSmallHit::Nowhere;
        // The command runs only when the button is released over the box that was pressed.
        if (inside) ButtonReleased(button);
    }
}

void TSmallCaptionWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double-click on the menu box closes the host and hides the menu if it is open.
    if (event->button() == Qt::LeftButton && HitAt(event->position().toPoint()) == TSmallHit::SysMenu) {
        FMenuShown = false;
        FSystemMenu->hide();
        CloseHost();
        return;
    }
    // Any other double-click acts as a second press.
    mousePressEvent(event);
}

void TSmallCaptionWindow::keyPressEvent(QKeyEvent *event)
{
    if (FDrag == TDrag::Follow) {
        // Escape puts the host back where Follow began; Return and Enter keep the new place.
        if (event->key() == Qt::Key_Escape) Host()->setGeometry(FHostStart);
        if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
            event->key() == Qt::Key_Enter) {
            FDrag = TDrag::None;
            releaseMouse();
            releaseKeyboard();
        }
        return;
    }
    // Alt+Space opens the system menu only when the style has a small caption.
    if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::AltModifier) && Style().SmallCaption) {
        OpenSystemMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TSmallCaptionWindow::PressButton(TSmallHit button, bool pressed)
{
    // Skips the repaint when the state is unchanged, which is the case for most moves during a
    // button drag.
    if (FTrackedPressed == pressed && FTracked == button) return;
    FTracked = button;
    FTrackedPressed = pressed;
    update(ButtonRect(button));
}

void TSmallCaptionWindow::ButtonReleased(TSmallHit button)
{
    QWidget *host = Host();
    // The minimize box minimizes the host; the maximize box toggles between maximized and normal.
    if (button == TSmallHit::Reduce)
        host->showMinimized();
    else if (host->isMaximized())
        host->showNormal();
    else
        host->showMaximized();
}

void TSmallCaptionWindow::CloseHost()
{
    Host()->close();
}

void TSmallCaptionWindow::OpenSystemMenu()
{
    const TSmallStyle s = Style();
    const bool minimized = IsHostMinimized();
    const bool maximized = IsHostMaximized();
    const bool normal = !minimized && !maximized;
    // Move needs a normal host with a border, and Size a normal sizeable one. Maximize is also
    // offered to a minimized host, and Restore only to a maximized one.
    FMove->setEnabled(normal && (s.Border || s.DlgFrame));
    FSize->setEnabled(normal && s.ThickFrame);
    FMinimize->setEnabled(s.MinimizeBox);
    FMaximize->setEnabled(s.MaximizeBox || minimized);
    FRestore->setEnabled(maximized);
    FMenuOpening = true;
    const QRect box = SmallSysMenuRect(CaptionRect(), s, FCaptionHeight);
    // repaint paints at once, so the box already shows inverted when the popup opens.
    repaint(box);
    // Client point (0, -1): the left end of the bar's lower edge.
    const QPoint at = mapToGlobal(FClient->geometry().topLeft() + QPoint(0, -1));
    FSystemMenu->popup(at);
}

void TSmallCaptionWindow::StartFollow(TDrag mode)
{
    FDrag = TDrag::Follow;
    // Size drags the right and bottom edges; Move uses no edges.
    FEdges = mode == TDrag::Size ? (Qt::RightEdge | Qt::BottomEdge) : Qt::Edges();
    // The current cursor position is the base, so plain pointer moves drag the host until a click
    // or a key ends the mode.
    FPressGlobal = QCursor::pos();
    FHostStart = Host()->geometry();
    // Grabbing sends every mouse and key event here until Follow ends.
    grabMouse();
    grabKeyboard();
}

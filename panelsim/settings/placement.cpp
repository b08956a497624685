#include "settings/placement.h"

#include <QEvent>
#include <QMdiSubWindow>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace
{

constexpr Qt::WindowStates MinMax = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

int16_t Coordinate(int v)
{
    return int16_t(
        std::clamp(v, int(std::numeric_limits<int16_t>::min()), int(std::numeric_limits<int16_t>::max())));
}

Qt::WindowStates StateOf(const TWindowPlacement &p)
{
    switch (p.ShowCmd) {
    case SwShowMinimized:
    case 6: // minimise
    case 7: // minimised, not activated
        return (p.Flags & WpfRestoreToMaximized) ? Qt::WindowMinimized | Qt::WindowMaximized
                                                 : Qt::WindowStates(Qt::WindowMinimized);
    case SwShowMaximized:
        return Qt::WindowMaximized;
    default:
        return Qt::WindowNoState;
    }
}

QRect NormalRect(const TWindowPlacement &p)
{
    return QRect(p.Left, p.Top, p.Right - p.Left, std::max(0, p.Bottom - p.Top));
}

// Rides on a form (as its child object) and follows the MDI sub-window that
// holds it.  Qt does not tell the normal geometry of a maximised or minimised
// sub-window, so the tracker remembers the sub-window's last geometry while it
// was normal.  It also knows the sub-window while that is being destroyed
// (when it no longer is a QMdiSubWindow to qobject_cast), so a form that
// writes its placement from its destructor still gets the right one.  Last,
// it keeps a placement read before the form was put into a sub-window until
// the sub-window is shown.
class TPlacementTracker : public QObject
{
  public:
    static TPlacementTracker *Of(QWidget *form)
    {
        for (QObject *child : form->children())
            if (auto *t = dynamic_cast<TPlacementTracker *>(child)) return t;
        return new TPlacementTracker(form);
    }

    // The sub-window holding the form (or the form, itself a sub-window).
    QWidget *Frame()
    {
        if (FFrame && (FFrame == FForm || FFrame == FForm->parentWidget())) return FFrame;
        Follow(LiveFrame());
        return FFrame;
    }

    // The frame's normal geometry, if known.
    QRect NormalGeometry() const { return FNormal; }

    // Places the sub-window holding the form.
    void ApplyToFrame(const QRect &rect, Qt::WindowStates state)
    {
        FNormal = rect;
        if (!FFrame->isVisible()) {
            // A sub-window turns visible when its state changes: keep the
            // state until it is shown.
            FPending = Pending{rect, state};
            FFrame->setGeometry(rect);
            return;
        }
        FPending.reset();
        ApplyNow(FFrame, rect, state);
    }

    // Places the form as a window of its own.  A hidden one gets its state
    // when it is shown: setting it now would make a native window for a form
    // that its owner may still put into a sub-window.
    void ApplyToWindow(const QRect &rect, Qt::WindowStates state)
    {
        if (FForm->isVisible()) {
            FPending.reset();
            ApplyNow(FForm, rect, state);
        } else {
            FPending = Pending{rect, state};
            FForm->setGeometry(rect);
        }
    }

    // A placement read but not yet shown is what the window will look like.
    bool PendingPlacement(QRect &rect, Qt::WindowStates &state) const
    {
        if (!FPending) return false;
        rect = FPending->Rect;
        state = FPending->State;
        return true;
    }

    static void ApplyNow(QWidget *w, const QRect &rect, Qt::WindowStates state)
    {
        // Leave minimised or maximised first, so that the rectangle becomes
        // the normal geometry.
        const Qt::WindowStates rest = w->windowState() & ~MinMax;
        if (w->windowState() & MinMax) w->setWindowState(rest);
        w->setGeometry(rect);
        if (state & MinMax) w->setWindowState(rest | state);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == FForm && FForm != FFrame) {
            if (event->type() == QEvent::ParentChange)
                Follow(LiveFrame());
            else if (event->type() == QEvent::Show && FForm->isWindow() && FPending)
                ApplyPending(FForm);
        } else if (watched == FFrame) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                if (!(FFrame->windowState() & MinMax)) FNormal = FFrame->geometry();
                break;
            case QEvent::Show:
                if (FPending) ApplyPending(FFrame);
                break;
            default:
                break;
            }
        }
        return false;
    }

  private:
    struct Pending {
        QRect Rect;
        Qt::WindowStates State;
    };

    explicit TPlacementTracker(QWidget *form) : QObject(form), FForm(form)
    {
        form->installEventFilter(this);
        Follow(LiveFrame());
    }

    QWidget *LiveFrame() const
    {
        if (auto *sub = qobject_cast<QMdiSubWindow *>(FForm)) return sub;
        return qobject_cast<QMdiSubWindow *>(FForm->parentWidget());
    }

    void Follow(QWidget *frame)
    {
        if (frame == FFrame) return;
        if (FFrame && FFrame != FForm) FFrame->removeEventFilter(this);
        FFrame = frame;
        FNormal = QRect();
        if (!frame) return;
        if (frame != FForm) frame->installEventFilter(this);
        if (!(frame->windowState() & MinMax)) FNormal = frame->geometry();
        if (FPending) {
            // The form, placed as a window of its own, is now inside a
            // sub-window: it is the sub-window that takes the placement.
            FNormal = FPending->Rect;
            if (frame->isVisible())
                ApplyPending(frame);
            else
                frame->setGeometry(FPending->Rect);
        }
    }

    void ApplyPending(QWidget *w)
    {
        const Pending p = *FPending;
        FPending.reset();
        ApplyNow(w, p.Rect, p.State);
        if (w == FFrame) FNormal = p.Rect;
    }

    QWidget *FForm;
    QPointer<QWidget> FFrame;
    QRect FNormal;
    std::optional<Pending> FPending;
};

} // namespace

std::optional<int32_t> ParseInt32(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == n) return std::nullopt;
    int64_t v = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        v = v * 10 + (c - u'0');
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    v = negative ? -v : v;
    if (v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return int32_t(v);
}

std::optional<TWindowPlacement> ParsePlacement(const QString &text)
{
    QString s = (text + u',').left(99);
    int32_t n[10];
    for (int32_t &field : n) {
        const qsizetype comma = s.indexOf(u',');
        if (comma < 1) return std::nullopt;
        const auto v = ParseInt32(QStringView(s).left(comma));
        if (!v) return std::nullopt;
        field = *v;
        s = s.mid(comma + 1);
    }
    TWindowPlacement p;
    p.Flags = uint16_t(n[0]);
    p.ShowCmd = uint16_t(n[1]);
    p.MinX = int16_t(n[2]);
    p.MinY = int16_t(n[3]);
    p.MaxX = int16_t(n[4]);
    p.MaxY = int16_t(n[5]);
    p.Left = int16_t(n[6]);
    p.Top = int16_t(n[7]);
    p.Right = int16_t(n[8]);
    p.Bottom = int16_t(n[9]);
    if (p.Right <= p.Left) return std::nullopt;
    return p;
}

QString FormatPlacement(const TWindowPlacement &p)
{
    const QList<int> fields{p.Flags, p.ShowCmd, p.MinX, p.MinY,  p.MaxX,
                            p.MaxY,  p.Left,    p.Top,  p.Right, p.Bottom};
    QStringList parts;
    for (int v : fields)
        parts << QString::number(v);
    return parts.join(u',');
}

TWindowPlacement GetWindowPlacement(QWidget *form)
{
    TPlacementTracker *tracker = TPlacementTracker::Of(form);
    QRect normal;
    Qt::WindowStates state;
    if (tracker->PendingPlacement(normal, state)) {
        // placed while hidden, not shown since
    } else if (QWidget *frame = tracker->Frame()) {
        state = frame->windowState();
        normal = (state & MinMax) && tracker->NormalGeometry().isValid() ? tracker->NormalGeometry()
                                                                         : frame->geometry();
    } else {
        state = form->isWindow() ? form->windowState() : Qt::WindowNoState;
        normal = form->isWindow() ? form->normalGeometry() : form->geometry();
    }
    TWindowPlacement p;
    if (state & Qt::WindowMinimized) {
        p.ShowCmd = SwShowMinimized;
        if (state & Qt::WindowMaximized) p.Flags = WpfRestoreToMaximized;
    } else if (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        p.ShowCmd = SwShowMaximized;
    }
    p.Left = Coordinate(normal.left());
    p.Top = Coordinate(normal.top());
    p.Right = Coordinate(normal.left() + normal.width());
    p.Bottom = Coordinate(normal.top() + normal.height());
    return p;
}

void SetWindowPlacement(QWidget *form, const TWindowPlacement &placement)
{
    TPlacementTracker *tracker = TPlacementTracker::Of(form);
    const QRect rect = NormalRect(placement);
    const Qt::WindowStates state = StateOf(placement);
    if (tracker->Frame()) {
        tracker->ApplyToFrame(rect, state);
    } else if (form->isWindow()) {
        tracker->ApplyToWindow(rect, state);
    } else {
        form->setGeometry(rect); // a plain child: only its rectangle
    }
}
